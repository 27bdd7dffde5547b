// One connection to a master: a TCP client or the serial line. Bytes read
// from it go through its own frame assembler; each complete frame is served
// by the panel and its reply written back to this connection.
#ifndef MAS_HOST_LINK_H
#define MAS_HOST_LINK_H

#include "frame_assembler.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

class QElapsedTimer;
class QIODevice;
class Panel;
class Trace;
struct Counters;

struct FramingLimits {
    int maxGapMs = FrameAssembler::DEFAULT_MAX_GAP_MS;
    int maxLength = FrameAssembler::DEFAULT_MAX_LENGTH;
};

class Link : public QObject {
    Q_OBJECT

public:
    Link(QIODevice *device, const QString &name, Panel &panel, Counters &counters,
         const Trace &trace, const FramingLimits &limits, const QElapsedTimer &clock,
         QObject *parent = nullptr);
    ~Link() override;

    const QString &name() const { return name_; }
    // The connection is going away: a partial frame is dropped and counted.
    void finish();

private slots:
    void readAvailable();
    void gapExpired();

private:
    void handle(const std::vector<AssemblyEvent> &events);
    void armGapTimer();
    void sendNow();

    QIODevice *device_;
    const QString name_;
    Panel &panel_;
    Counters &counters_;
    const Trace &trace_;
    const QElapsedTimer &clock_;
    FrameAssembler assembler_;
    QTimer gapTimer_;
};

#endif  // MAS_HOST_LINK_H
