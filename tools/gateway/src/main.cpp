// modbus-ascii-gateway: Modbus TCP masters served through a Modbus ASCII
// line. The command line is read (gateway_options), the TCP side listens,
// the line is opened, and the event loop serves both until SIGINT or
// SIGTERM; SIGUSR1 prints the counters.
#include "gateway.h"
#include "gateway_options.h"

#include "common/epoll_dispatcher.h"
#include "common/signal_watcher.h"
#include "common/text.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

constexpr int EXIT_BAD_OPTIONS = 2;
constexpr int EXIT_CANNOT_LISTEN = 3;

// Text and newline go out in one fwrite, and the flush makes the line appear at once even when
// stdout is a pipe or a file, which stdio would otherwise buffer in blocks.
void writeLine(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace

int main(int argc, char *argv[])
{
    SignalWatcher::ignoreBrokenPipes();
    // The host program's event loop: a request costs one wait for each of
    // its two hops and arms no timer.
    EpollDispatcher::installForMainThread();
    // Built after the dispatcher is installed: QCoreApplication creates one of its own if none is
    // set by then.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("modbus-ascii-gateway"));
    QCoreApplication::setApplicationVersion(latin1(MAS_VERSION));

    GatewayOptions options;
    QString error;
    QString help;
    // arguments() needs the application object, so the parse cannot come earlier. Help and version
    // go to stdout with status 0, a refusal to stderr with status 2.
    switch (parseGatewayOptions(QCoreApplication::arguments(), &options, &error, &help)) {
    case ParseOutcome::ShowHelp:
        writeLine(stdout, help.trimmed());
        return 0;
    case ParseOutcome::ShowVersion:
        writeLine(stdout, QStringLiteral("modbus-ascii-gateway %1").arg(latin1(MAS_VERSION)));
        return 0;
    case ParseOutcome::Refused:
        writeLine(stderr,
                  QStringLiteral("modbus-ascii-gateway: %1\nTry 'modbus-ascii-gateway "
                                 "--help'.")
                      .arg(error));
        return EXIT_BAD_OPTIONS;
    case ParseOutcome::Run:
        break;
    }

    const bool timestamps = options.timestamps;
    auto print = [timestamps](const QString &text) {
        writeLine(stdout, timestamps ? timeText() + QLatin1Char(' ') + text : text);
    };
    SignalWatcher watcher;
    if (!watcher.install(&error)) {
        writeLine(stderr, QStringLiteral("modbus-ascii-gateway: %1").arg(error));
        return 1;
    }
    Gateway gateway(options, print);
    // Listening comes before start(), so an address that cannot be had ends the program before the
    // line is opened.
    if (!gateway.listen(&error)) {
        writeLine(stderr, QStringLiteral("modbus-ascii-gateway: %1").arg(error));
        return EXIT_CANNOT_LISTEN;
    }
    // Used on SIGUSR1 and once more after the event loop has ended, so a stop by signal leaves the
    // final counts in the output.
    auto printCounters = [&]() {
        for (const QString &line : gateway.countersReport())
            print(line);
    };
    // quit() only makes exec() return; the last counters are printed after that, below the
    // "stopping" line.
    QObject::connect(&watcher, &SignalWatcher::stopRequested, [&](const QString &name) {
        print(QStringLiteral("stopping on %1").arg(name));
        app.quit();
    });
    QObject::connect(&watcher, &SignalWatcher::countersRequested, [&]() { printCounters(); });

    print(QStringLiteral("modbus-ascii-gateway %1").arg(latin1(MAS_VERSION)));
    if (!options.configPath.isEmpty())
        print(QStringLiteral("options from %1 and the command line").arg(options.configPath));
    // Asked only after listen() has succeeded, because a port given as 0 appears here as the port
    // really in use.
    for (const QString &name : gateway.localNames())
        print(QStringLiteral("listening on tcp %1").arg(name));
    // The word's ending follows the count: 1 gives "1 retry", 0 gives "0 retries".
    print(QStringLiteral("ready: Modbus TCP to Modbus ASCII on %1, reply timeout %2 ms, %3 "
                         "retr%4, trace %5; SIGINT or SIGTERM stops, SIGUSR1 prints the counters")
              .arg(options.target.name())
              .arg(options.timeoutMs)
              .arg(options.retries)
              .arg(options.retries == 1 ? QStringLiteral("y") : QStringLiteral("ies"))
              .arg(options.trace ? QStringLiteral("on") : QStringLiteral("off")));
    // Comes last, when the signals are connected and the ready line is out.
    gateway.start();
    const int status = app.exec();
    printCounters();
    return status;
}
