// modbus-ascii-panel: a stand-in for the operator-panel runtime that loads the
// Modbus ASCII slave driver. It loads the library with dlopen, owns LB, LW and
// their mutex, assembles frames from TCP clients and a serial line, hands each
// frame to the driver and sends back the reply, as the panel does; and it
// shows a person what happens: the trace, the value changes, the counters.
#include "counters.h"

#include "common/text.h"
#include "driver_loader.h"
#include "memory_image.h"
#include "options.h"
#include "panel.h"
#include "serial_transport.h"
#include "signal_watcher.h"
#include "state_file.h"
#include "state_keeper.h"
#include "tcp_transport.h"
#include "trace.h"
#include "web/web_page.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

bool findDefaultDriver(QString *path, QString *error)
{
    const QStringList candidates =
        DriverLibrary::defaultLocations(QCoreApplication::applicationDirPath());
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).exists()) {
            *path = candidate;
            return true;
        }
    }
    *error = latin1("no driver library found: looked for %1; name one with --driver PATH")
                 .arg(candidates.join(latin1(" and ")));
    return false;
}

// Whatever way main returns, the output queued by then gets a second to be
// written; a reader that does not take it in that time does not hold the
// exit up.
struct OutputFlushAtExit {
    ~OutputFlushAtExit() { flushOutput(1000); }
};

}  // namespace

int main(int argc, char **argv)
{
    // Before the first line is written: a log pipe whose reader is already
    // gone must not kill the program while it sets up.
    SignalWatcher::ignoreBrokenPipes();
    const OutputFlushAtExit flushAtExit;
    // Qt's own event loop rather than GLib's: every turn of it serves the
    // masters, and GLib's costs a request more than the driver does.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(latin1("modbus-ascii-panel"));
    QCoreApplication::setApplicationVersion(latin1(MAS_VERSION));
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    Options options;
    QString error;
    CommandLine commandLine;
    switch (commandLine.parse(app.arguments(), &options, &error)) {
    case CommandLine::Refused:
        printError(error + latin1("\nTry 'modbus-ascii-panel --help'."));
        return EXIT_USAGE;
    case CommandLine::ShowHelp:
        std::fputs(commandLine.helpText().toLocal8Bit().constData(), stdout);
        return EXIT_OK;
    case CommandLine::ShowHelpAll:
        commandLine.showHelpAll(app.arguments());
    case CommandLine::ShowVersion:
        std::printf("modbus-ascii-panel %s\n", MAS_VERSION);
        return EXIT_OK;
    case CommandLine::Run:
        break;
    }
    // The page asks no password: writes are taken only where no other
    // machine reaches the page.
    if (options.httpWrites && !WebPage::isLoopback(options.httpHost)) {
        printError(latin1("--http-writes needs a loopback --http address, not %1: the page asks "
                          "no password, and whoever reaches it could write LB and LW. Serve it on "
                          "127.0.0.1 and reach it from another machine through an SSH tunnel: "
                          "ssh -L %2:127.0.0.1:%2 HOST")
                       .arg(options.httpHost)
                       .arg(options.httpPort > 0 ? options.httpPort : 8080));
        return EXIT_USAGE;
    }

    QString driverPath = options.driverPath;
    if (driverPath.isEmpty() && !findDefaultDriver(&driverPath, &error)) {
        printError(error);
        return EXIT_FAILED;
    }
    DriverLibrary library;
    if (!library.load(driverPath, &error)) {
        printError(error);
        return EXIT_FAILED;
    }

    Trace trace(options.trace, options.timestamps);
    // The settings in force, printed once everything is open.
    QStringList banner(latin1("modbus-ascii-panel %1").arg(latin1(MAS_VERSION)));
    if (!options.configPath.isEmpty())
        banner << latin1("options from %1 and the command line").arg(options.configPath);
    MemoryImage memory;
    QString stateLine = latin1("no state file (--state): LB and LW start zeroed and are not kept");
    if (!options.statePath.isEmpty()) {
        const stateFile::LoadResult loaded = stateFile::load(options.statePath, memory, &error);
        if (loaded == stateFile::Refused) {
            printError(latin1("refusing the state file %1: %2; it is left as it is")
                           .arg(options.statePath, error));
            return EXIT_FAILED;
        }
        // The image is saved all through the session: a folder that cannot
        // take it is told now, not after the session's work.
        if (!stateFile::checkWritable(options.statePath, &error)) {
            printError(latin1("cannot keep the state file %1: %2").arg(options.statePath, error));
            return EXIT_FAILED;
        }
        for (const QString &stale : stateFile::removeStaleTemporaries(options.statePath))
            trace.event(latin1("removed %1, left by a save that was cut off").arg(stale));
        stateLine = loaded == stateFile::Loaded
            ? latin1("LB and LW loaded from %1").arg(options.statePath)
            : latin1("no state file %1 yet: LB and LW start zeroed").arg(options.statePath);
        stateLine += latin1("; a change is saved within %1 ms").arg(options.stateDelayMs);
    }

    Counters counters;
    Panel panel(library.api(), memory, counters, trace, !options.quiet);
    panel.configure(options.property);
    std::unique_ptr<StateKeeper> keeper;
    if (!options.statePath.isEmpty()) {
        keeper.reset(new StateKeeper(options.statePath, memory, trace, options.stateDelayMs));
        panel.setChangeListener([&keeper]() { keeper->changed(); });
    }
    const DriverDefaults defaults = parseDriverParameter(panel.driverParameter());
    banner << latin1("driver %1 loaded, property text \"%2\": station %3")
                  .arg(driverPath, QString::fromLatin1(options.property))
                  .arg(options.station)
           << stateLine;

    WebPage web(panel, memory, counters, trace);
    if (!options.httpHost.isEmpty()) {
        if (!web.start(options.httpHost, options.httpPort, options.httpWrites, &error)) {
            printError(error);
            return EXIT_FAILED;
        }
        if (!WebPage::isLoopback(options.httpHost))
            printError(latin1("warning: the web page on %1 is open to other machines: whoever "
                              "reaches it sees LB and LW")
                           .arg(web.url()));
        banner << latin1("web page on %1, writes from the page %2")
                      .arg(web.url(), latin1(options.httpWrites ? "on" : "off"));
    }

    SignalWatcher signalWatcher;
    if (!signalWatcher.install(&error)) {
        printError(error);
        return EXIT_FAILED;
    }

    QElapsedTimer clock;
    clock.start();
    FramingLimits limits;
    limits.maxGapMs = options.frameGapMs;
    limits.maxLength = options.maxFrameLength;

    const LinkContext context{panel, counters, trace, limits, clock};
    TcpTransport tcp(
        context, TcpLimits{options.maxConnections, options.idleTimeoutS, options.displaceAfterS});
    SerialTransport serial(context);
    if (options.servesTcp()) {
        QList<ListenAddress> addresses = options.listen;
        if (addresses.isEmpty())
            addresses.append(ListenAddress{latin1(DEFAULT_LISTEN_HOST), defaults.port});
        for (const ListenAddress &address : addresses) {
            if (!tcp.listen(address.host, address.port, &error)) {
                printError(error);
                return EXIT_FAILED;
            }
        }
        for (const QString &name : tcp.localNames())
            banner << latin1("listening on tcp %1").arg(name);
        banner << latin1("at most %1 TCP clients at once; %2; a new one beyond that takes the "
                         "place of one with no complete frame for %3 s, or is closed")
                      .arg(options.maxConnections)
                      .arg(options.idleTimeoutS > 0
                               ? latin1("one with no complete frame for %1 s is closed")
                                     .arg(options.idleTimeoutS)
                               : latin1("no idle timeout"))
                      .arg(options.displaceAfterS);
    }
    if (!options.serialDevice.isEmpty()) {
        const LineSettings line = withDefaults(options.line, defaults.line);
        if (!serial.open(options.serialDevice, line, options.rs485, &error)) {
            printError(error);
            return EXIT_FAILED;
        }
        banner
            << latin1("serving serial %1 at %2").arg(options.serialDevice, serial.settingsText());
    }
    banner << latin1("ready: trace %1, value changes %2; SIGINT or SIGTERM stops, SIGUSR1 "
                     "prints the counters%3")
                  .arg(latin1(options.trace ? "on" : "off"),
                       latin1(options.quiet ? "not shown" : "shown"),
                       latin1(keeper ? ", SIGHUP saves the state file" : ""));
    trace.event(banner.join(QLatin1Char('\n')));

    int exitCode = EXIT_OK;
    QObject::connect(&signalWatcher, &SignalWatcher::stopRequested, [&](const QString &name) {
        trace.event(latin1("stopping on %1").arg(name));
        app.quit();
    });
    QObject::connect(&signalWatcher, &SignalWatcher::countersRequested,
                     [&]() { trace.event(counters.report()); });
    QObject::connect(&signalWatcher, &SignalWatcher::saveRequested, [&]() {
        if (!keeper) {
            trace.event(latin1("SIGHUP: no state file to save (no --state)"));
            return;
        }
        if (keeper->saveNow(&error))
            trace.event(latin1("SIGHUP: LB and LW saved to %1").arg(options.statePath));
        else
            printError(latin1("SIGHUP: cannot save LB and LW: %1").arg(error));
    });

    app.exec();

    web.stop();
    tcp.closeAll();
    serial.close();
    trace.event(counters.report());
    if (keeper) {
        if (keeper->saveNow(&error)) {
            trace.event(latin1("LB and LW saved to %1").arg(options.statePath));
        } else {
            printError(latin1("cannot save LB and LW: %1").arg(error));
            exitCode = EXIT_FAILED;
        }
    }
    return exitCode;
}
