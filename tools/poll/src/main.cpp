// modbus-ascii-poll: a Modbus ASCII master for the command line. It sends one
// request (a read, or a write of the values after the target) to a station
// over a serial line or TCP, once or at an interval, and prints what the
// station answered or what went wrong, with an exit status for each kind of
// failure (poll_status.h).
#include "conformance.h"

#include "common/frame_capture.h"
#include "csv_file.h"
#include "monitor.h"

#include "common/text.h"
#include "poll_options.h"
#include "poll_output.h"
#include "poll_status.h"
#include "poll_values.h"
#include "reply_parser.h"
#include "request_frame.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cmath>
#include <csignal>
#include <cstdio>

namespace {

// Written by the signal handler alone and read by the loops between their waits: 0 while running,
// 1 after the first stop signal, 2 from the second on.
volatile std::sig_atomic_t interrupted = 0;

// Counts the stop signals (two at most): a conformance run restores what it
// wrote after the first and gives the restore up at the second.
void onSignal(int) { interrupted = interrupted < 2 ? interrupted + 1 : 2; }

// The sleep between polls is cut into slices so that Ctrl-C is heard within one.
constexpr int SLICE_MS = 50;

// Turns one poll into a PollResult: sends the request, retries where that can help and decodes the
// reply. The request frame is built once, in the constructor, and goes out unchanged for every
// poll and every retry.
class Poller {
public:
    // The options, line and output are used by reference and must outlive the Poller. The trace
    // callback holds this, so a Poller must stay where it was built. Without tracing an empty
    // function is handed on, and the exchange then skips its trace texts.
    Poller(const PollOptions &options, Line &line, PollOutput &output,
           FrameExchange::FrameHook frames)
        : options_(options), output_(output), request_(requestFrame(options)),
          exchange_(line, options.timeoutSeconds, interrupted,
                    options.trace ? std::function<void(const QString &)>(
                        [this](const QString &text) { trace(text); })
                                  : std::function<void(const QString &)>())
    {
        WordsFormat words;
        words.format = options.format;
        words.lowWordFirst = options.lowWordFirst;
        exchange_.setWordsFormat(words);
        exchange_.setFrameHook(std::move(frames));
    }

    // One poll, retries included.
    PollResult poll(int number)
    {
        PollResult result;
        result.poll = number;
        // Two retries make three attempts at most, numbered 0 to 2; the trace announces "retry 1
        // of 2" after the first and "retry 2 of 2" after the second. A stop signal prevents any
        // further attempt.
        for (int attempt = 0; attempt <= options_.retries && !interrupted; ++attempt) {
            // Taken anew for each attempt, so the time shown and the time in the CSV rows are
            // those of the last attempt and not of the poll's start.
            result.sentAt = QDateTime::currentDateTime();
            result.time = timeText(result.sentAt);
            Reply reply = exchange(&result.roundTripMs);
            result.status = reply.status;
            result.message = reply.message;
            if (reply.status == EXIT_OK) {
                // For a write, the values shown are the ones from the command line that were sent;
                // only a read takes its values from the reply.
                result.values = options_.isWrite() ? writtenValues()
                    : options_.readsBits()         ? shownBits(reply.bits, options_)
                                                   : shownRegisters(reply.words, options_);
                break;
            }
            // The result already carries this attempt's status and message, so leaving the loop
            // here reports the failure as it stands.
            if (!isWorthRetrying(reply.status))
                break;
            if (attempt < options_.retries)
                trace(QStringLiteral("retry %1 of %2 after: %3")
                          .arg(attempt + 1)
                          .arg(options_.retries)
                          .arg(reply.message));
        }
        return result;
    }

private:
    // These are failures of the transmission, which another try may get past. Any other failure
    // ends the poll at once.
    static bool isWorthRetrying(int status)
    {
        return status == EXIT_TIMEOUT || status == EXIT_BAD_LRC || status == EXIT_TRUNCATED
            || status == EXIT_LINE_LOST;
    }

    QVector<ShownValue> writtenValues() const
    {
        return options_.type == DataType::Coils ? shownBits(options_.bits, options_)
                                                : shownRegisters(options_.words, options_);
    }

    void trace(const QString &text) const
    {
        if (options_.trace)
            writeText(output_.sideStream(),
                      traceStamp() + QLatin1Char(' ') + text + QLatin1Char('\n'));
    }

    Reply failure(int status, const QString &message) const
    {
        Reply reply;
        reply.status = status;
        reply.message = message;
        return reply;
    }

    // The order of the checks matters: a failure of the line comes first, since nothing else in
    // the result counts then, and a broadcast must return before the checks for a reply, because
    // no station answers one.
    Reply exchange(double *roundTripMs)
    {
        const Exchanged x = exchange_.exchange(request_, !options_.isBroadcast());
        *roundTripMs = x.roundTripMs;
        if (x.failure != ExchangeFailure::None)
            return failure(exitStatusOf(x.failure), x.error);
        if (options_.isBroadcast())
            return Reply();
        // The timeout status would normally allow a retry, but the stop signal has also ended the
        // loop in poll(), and main() drops the result.
        if (x.interrupted)
            return failure(EXIT_TIMEOUT, QStringLiteral("interrupted while waiting for the reply"));
        // The quiet time is measured in milliseconds and handed over in seconds: 1500 becomes 1.5.
        if (!x.replied())
            return replyAfterSilence(options_, x.assembler, x.closed, x.quietMs / 1000);
        return parseReply(options_, x.assembler.frame());
    }

    const PollOptions &options_;
    PollOutput &output_;
    const QByteArray request_;
    FrameExchange exchange_;
};

void sleepInterruptibly(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!interrupted && clock.elapsed() < ms)
        QThread::msleep(
            static_cast<unsigned long>(std::min<qint64>(SLICE_MS, ms - clock.elapsed())));
}

}  // namespace

// Runs in a fixed order: options, signal handlers, capture, then one of three modes, which are
// monitoring, a conformance run or polling. Whatever cannot be opened ends the program with a
// message on stderr and an exit status before the first request is sent.
int main(int argc, char **argv)
{
    // Must exist before any socket, port or event loop is used, and it also supplies the arguments
    // parsed below.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("modbus-ascii-poll"));
    QCoreApplication::setApplicationVersion(latin1(MAS_POLL_VERSION));

    PollOptions options;
    QString error;
    if (!parsePollOptions(QCoreApplication::arguments(), &options, &error)) {
        writeText(
            stderr,
            QStringLiteral("modbus-ascii-poll: %1\nTry modbus-ascii-poll --help.\n").arg(error));
        return EXIT_BAD_OPTIONS;
    }
    // Help and version are answered before any device or file is touched.
    if (options.help) {
        writeText(stdout, pollHelpText());
        return EXIT_OK;
    }
    if (options.version) {
        writeText(stdout, QStringLiteral("modbus-ascii-poll %1\n").arg(latin1(MAS_POLL_VERSION)));
        return EXIT_OK;
    }

    // With the flags left at zero the handler stays installed after the first signal, so a second
    // one is counted too and does not kill the process.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // --capture: every frame, as Wireshark opens it.
    FrameCapture capture(options.monitor ? CaptureSide::Monitor : CaptureSide::Master);
    // Stays empty without a capture path. The lambda refers to capture, which is declared before
    // everything that calls the hook and so outlives it.
    FrameExchange::FrameHook frames;
    if (!options.capturePath.isEmpty()) {
        if (!capture.open(options.capturePath,
                          QStringLiteral("modbus-ascii-poll %1").arg(latin1(MAS_POLL_VERSION)),
                          &error)) {
            writeText(stderr, QStringLiteral("modbus-ascii-poll: %1\n").arg(error));
            return EXIT_CANNOT_OPEN;
        }
        frames = [&capture](FrameDirection direction, const QByteArray &frame,
                            const QString &linkName) {
            // A failed write is only reported: the capture is an extra, and polling goes on
            // without it.
            if (capture.isOpen()
                && !capture.write(direction, FrameCapture::nowUs(), frame, linkName))
                writeText(stderr,
                          QStringLiteral("modbus-ascii-poll: %1; the capture ends here\n")
                              .arg(capture.error()));
        };
    }
    // The monitor opens the device or the listening port itself, so it branches off before a Line
    // is made. Its tap differs from the hook above in taking the time from the caller.
    if (options.monitor) {
        MonitorFrameTap tap;
        if (capture.isOpen())
            tap = [&capture](FrameDirection direction, qint64 timeUs, const QByteArray &frame,
                             const QString &link) {
                if (capture.isOpen() && !capture.write(direction, timeUs, frame, link))
                    writeText(stderr,
                              QStringLiteral("modbus-ascii-poll: %1; the capture ends here\n")
                                  .arg(capture.error()));
            };
        return runMonitor(options, interrupted, tap);
    }

    Line line(options.target, options.timeoutSeconds);
    OpenFailure failure = OpenFailure::CannotOpen;
    // Opened ahead of the first poll, so a wrong device or host ends the program at once. A device
    // in use has its own exit status, so that a script can tell the two apart.
    if (!line.open(&failure, &error)) {
        writeText(stderr, QStringLiteral("modbus-ascii-poll: %1\n").arg(error));
        return failure == OpenFailure::InUse ? EXIT_IN_USE : EXIT_CANNOT_OPEN;
    }
    // The line works, though not quite as asked, so this is a warning and the run continues.
    if (!line.notice().isEmpty())
        writeText(
            stderr,
            QStringLiteral("modbus-ascii-poll: warning: %1: %2\n").arg(line.name(), line.notice()));
    // Returns before the CSV file is opened; a conformance run adds no rows to it.
    if (options.conformance.enabled)
        return runConformance(options, line, interrupted, frames);
    CsvFile csv;
    if (!options.csvPath.isEmpty() && !csv.open(options.csvPath, &error)) {
        writeText(stderr, QStringLiteral("modbus-ascii-poll: %1\n").arg(error));
        return EXIT_CANNOT_OPEN;
    }
    PollOutput output(options);
    Poller poller(options, line, output, frames);
    int lastFailure = EXIT_OK;
    // A count of 0 polls until a stop signal; a count of 3 runs polls 1, 2 and 3.
    for (int number = 1; !interrupted && (options.polls == 0 || number <= options.polls);
         ++number) {
        // The interval runs from the end of one poll to the start of the next: with 1000 ms
        // between polls that take 200 ms, a request goes out about every 1200 ms.
        if (number > 1)
            sleepInterruptibly(options.intervalMs);
        if (interrupted)
            break;
        const PollResult result = poller.poll(number);
        // A poll that succeeded although the signal came meanwhile is still printed and counted.
        if (interrupted && result.status != EXIT_OK)
            break;  // a poll cut short by Ctrl-C is no failure of the station's
        writeText(stdout, output.pollText(result));
        // Only successful polls give rows. A row that cannot be written is reported but does not
        // change the exit status.
        if (csv.isOpen() && result.status == EXIT_OK
            && !csv.write(pollRows(result.sentAt, options, result.values), &error))
            writeText(stderr, QStringLiteral("modbus-ascii-poll: %1\n").arg(error));
        writeText(stderr, output.errorText(result));
        // A later success does not clear this: a timeout followed by two good polls still ends
        // with the timeout's status. A later failure replaces an earlier one.
        if (result.status != EXIT_OK)
            lastFailure = result.status;
    }
    writeText(output.sideStream(), output.summaryText());
    return lastFailure;
}
