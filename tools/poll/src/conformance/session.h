// One conformance run against one station: sends the frames of a check and
// judges what comes back (the expectations), keeps the check's verdict,
// finds it scratch addresses and their first values (the ledger), and
// restores them.
#ifndef MAS_POLL_CONFORMANCE_SESSION_H
#define MAS_POLL_CONFORMANCE_SESSION_H

#include "frames.h"
#include "ledger.h"
#include "report.h"

#include "common/frame_exchange.h"
#include "poll_options.h"

#include <QStringList>

#include <modbus_ascii_slave/intf.h>

#include <csignal>

// This driver's address limits: the single writes reach INTF_MAX_ADDRESS,
// every run of addresses ends below it.
constexpr int LAST_SINGLE_ADDRESS = INTF_MAX_ADDRESS;
constexpr int LAST_RUN_ADDRESS = INTF_MAX_ADDRESS - 1;

// The scratch addresses a check was given and what they held just before.
struct Taken {
    int start = 0;
    QVector<quint16> current;
};

class Session {
public:
    Session(const PollOptions &options, FrameExchange &exchange,
            const volatile std::sig_atomic_t &stop);

    bool driver() const;
    bool stopped() const { return stop_ != 0; }
    const PollOptions &options() const { return options_; }
    const ScratchLedger &ledger() const { return ledger_; }

    // --- the verdict of the check under way -------------------------------

    void begin(CheckResult *result);
    void end();
    void fail(const QString &reason);
    void skip(const QString &reason);
    bool ok() const;
    // The slave stopped answering after a damaged frame: the damaged frames
    // after it are skipped.
    void markStuck() { stuck_ = true; }
    bool stuck() const { return stuck_; }

    // --- frames -----------------------------------------------------------

    // Sends a frame and waits for the reply; recorded for the check's report.
    // After a stop signal nothing more is sent but for the restore, which a
    // second stop signal ends, and so does a slave that no longer answers.
    Exchanged send(const QByteArray &frame, bool awaitReply = true);
    Exchanged ask(const QByteArray &bytes) { return send(frameOf(bytes)); }
    // What came back, in words.
    QString described(const Exchanged &x) const;

    // --- what a reply must be ---------------------------------------------

    // Nothing at all within the timeout.
    bool expectSilence(const Exchanged &x, const QString &why);
    // Exception code for function.
    bool expectException(const Exchanged &x, int function, int code);
    // Exactly these reply bytes.
    bool expectBytes(const Exchanged &x, const QByteArray &expected, const QString &what);
    // Functions 5 and 6 are answered with the request: in this driver the
    // very characters (lowercase digits and extra characters included), in
    // the standard the same bytes.
    bool expectEcho(const Exchanged &x, const QByteArray &request);
    // A read reply of function carrying byteCount data bytes.
    bool expectRead(const Exchanged &x, int function, int byteCount, QByteArray *data = nullptr);
    // A read of count coils or inputs whose last data byte's unused bits
    // are zero.
    bool expectZeroPadding(const QByteArray &data, int count, int function);

    // --- the scratch ranges -----------------------------------------------

    // count scratch addresses of area below 60,000, their first values in the
    // ledger and what they hold now; false (the check skipped or failed) if
    // there are none, or if a first value is uncertain.
    bool take(Area area, int count, Taken *taken);
    // The same at the addresses from start, which must lie in the scratch
    // ranges.
    bool takeAt(Area area, int start, int count, Taken *taken);
    // The scratch ranges cover from to to; the check skipped if not.
    bool scratchCovering(Area area, int from, int to);
    // A write that may change these addresses is about to be sent.
    void writing(Area area, int start, int count) { ledger_.written(area, start, count); }

    // Reads registers (function 3) or coils (function 1) in requests the
    // standard allows.
    bool readValues(Area area, int start, int count, QVector<quint16> *values);
    // The values read back must be these.
    bool expectValues(Area area, int start, const QVector<quint16> &expected, const QString &what);

    // --- the restore --------------------------------------------------------

    // Writes every address written since its last confirmed restore back to
    // its first value, then reads them all back; the ledger keeps what the
    // read-back did not confirm. Returns why the restore was given up, if it
    // was.
    QString restore();

    const int station;
    const int other;  // a station that is not the one checked

private:
    bool replyBytes(const Exchanged &x, const QString &expected, QByteArray *bytes);
    bool expectCapitals(const Exchanged &x);
    void amendFailure(const QString &prefix);
    bool prepare(Area area, int start, int count, Taken *taken);
    bool writeMany(Area area, int start, const QVector<quint16> &values);
    bool writeOne(Area area, int address, quint16 value);

    const PollOptions &options_;
    const ConformanceOptions &conformance_;
    FrameExchange &exchange_;
    const volatile std::sig_atomic_t &stop_;
    CheckResult *current_ = nullptr;
    bool interruptedDuring_ = false;
    bool restoring_ = false;
    int silentInRestore_ = 0;  // requests of the restore in a row without a reply
    bool stuck_ = false;
    ScratchLedger ledger_;
};

#endif  // MAS_POLL_CONFORMANCE_SESSION_H
