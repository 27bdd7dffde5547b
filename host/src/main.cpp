// modbus-ascii-panel: a stand-in for the operator-panel runtime that loads the
// Modbus ASCII slave driver. It loads the library with dlopen, owns LB, LW and
// their mutex, assembles frames from TCP clients and a serial line, hands each
// frame to the driver and sends back the reply, as the panel does; and it
// shows a person what happens: the trace, the value changes, the counters.
#include "counters.h"

#include "common/epoll_dispatcher.h"
#include "common/frame_capture.h"
#include "common/signal_watcher.h"
#include "common/text.h"
#include "descriptors.h"
#include "driver_loader.h"
#include "memory_image.h"
#include "options.h"
#include "panel.h"
#include "serial_transport.h"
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
#include <optional>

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
    *error = QStringLiteral("no driver library found: looked for %1; name one with --driver PATH")
                 .arg(candidates.join(QStringLiteral(" and ")));
    return false;
}

// Whatever way main returns, the output queued by then gets a second to be
// written; a reader that does not take it in that time does not hold the
// exit up.
struct OutputFlushAtExit {
    ~OutputFlushAtExit() { flushOutput(1000); }
};

// The program's life: started in steps (the driver, the state, the panel,
// the web page, the signals, the transports), run until a stop signal, and
// shut down. Its members are declared in the order they come to life, so
// that each goes before what it refers to: the panel before the state keeper
// its change listener calls, the web page and the transports before the
// panel, the memory and the trace they serve.
class Program {
public:
    Program(QCoreApplication &app, const Options &options)
        : app_(app), options_(options), trace_(options.trace, options.timestamps)
    {
    }

    // Every step of the start, in order; false, with error() saying why,
    // at the first that fails.
    bool start()
    {
        return holdDescriptors() && loadDriver() && loadState() && startPanel() && startWebPage()
            && watchSignals() && startTransports();
    }
    const QString &error() const { return error_; }

    // Prints the settings in force and serves until a stop signal.
    void run();
    // Closes what serves, prints the counters and saves the state file;
    // returns the exit status.
    int shutdown();

private:
    bool holdDescriptors();
    bool loadDriver();
    bool loadState();
    bool startPanel();
    bool startWebPage();
    bool watchSignals();
    bool startTransports();
    bool fail(const QString &error)
    {
        error_ = error;
        return false;
    }

    QCoreApplication &app_;
    const Options &options_;
    QString error_;
    // The settings in force, printed once everything is open.
    QStringList banner_;
    QString stateLine_;

    QString driverPath_;
    DriverLibrary library_;
    Trace trace_;
    MemoryImage memory_;
    Counters counters_;
    std::optional<StateKeeper> keeper_;  // with --state
    std::optional<Panel> panel_;
    DriverDefaults defaults_;
    std::optional<WebPage> web_;  // with --http
    SignalWatcher signalWatcher_;
    QElapsedTimer clock_;
    FrameCapture capture_{CaptureSide::Slave};  // with --capture
    std::unique_ptr<LinkContext> context_;
    std::optional<TcpTransport> tcp_;
    std::optional<SerialTransport> serial_;
};

// Every client allowed is a descriptor: the open-file limit is raised to
// hold them all, the page's connections too, as far as the hard limit lets
// it. A --max-connections it cannot hold is refused; the page's connections
// beyond it wait (see descriptors.h).
bool Program::holdDescriptors()
{
    const long modbus = descriptors::RESERVED + options_.maxConnections;
    const long page = options_.httpHost.isEmpty() ? 0 : WebPage::descriptorsAtMost();
    long hard = 0;
    const long soft = descriptors::raiseTo(modbus + page, &hard);
    if (soft < 0 || soft >= modbus + page)
        return true;
    if (soft < modbus)
        return fail(QStringLiteral("--max-connections %1 needs %2 open files, and this process "
                                   "may open %3 (its open-file limit, RLIMIT_NOFILE, hard %4): "
                                   "lower --max-connections, or raise the limit (LimitNOFILE= "
                                   "in a systemd unit, ulimit -n in a shell)")
                        .arg(options_.maxConnections)
                        .arg(modbus)
                        .arg(soft)
                        .arg(hard));
    printError(QStringLiteral("warning: the open-file limit (RLIMIT_NOFILE) is %1: it leaves %2 "
                              "of the %3 descriptors the web page's connections may take; "
                              "beyond that the page waits for free ones")
                   .arg(soft)
                   .arg(soft - modbus)
                   .arg(page));
    return true;
}

bool Program::loadDriver()
{
    banner_ << QStringLiteral("modbus-ascii-panel %1").arg(latin1(MAS_VERSION));
    if (!options_.configPath.isEmpty())
        banner_ << QStringLiteral("options from %1 and the command line").arg(options_.configPath);
    driverPath_ = options_.driverPath;
    if (driverPath_.isEmpty() && !findDefaultDriver(&driverPath_, &error_))
        return false;
    return library_.load(driverPath_, &error_);
}

bool Program::loadState()
{
    stateLine_ = QStringLiteral("no state file (--state): LB and LW start zeroed and are not kept");
    if (options_.statePath.isEmpty())
        return true;
    const QString &path = options_.statePath;
    const stateFile::LoadResult loaded = stateFile::load(path, memory_, &error_);
    if (loaded == stateFile::Refused)
        return fail(QStringLiteral("refusing the state file %1: %2; it is left as it is")
                        .arg(path, error_));
    // The image is saved all through the session: a folder that cannot take
    // it is told now, not after the session's work.
    if (!stateFile::checkWritable(path, &error_))
        return fail(QStringLiteral("cannot keep the state file %1: %2").arg(path, error_));
    for (const QString &stale : stateFile::removeStaleTemporaries(path))
        trace_.event(QStringLiteral("removed %1, left by a save that was cut off").arg(stale));
    stateLine_ = loaded == stateFile::Loaded
        ? QStringLiteral("LB and LW loaded from %1").arg(path)
        : QStringLiteral("no state file %1 yet: LB and LW start zeroed").arg(path);
    stateLine_ += QStringLiteral("; a change is saved within %1 ms").arg(options_.stateDelayMs);
    keeper_.emplace(path, memory_, trace_, options_.stateDelayMs);
    return true;
}

bool Program::startPanel()
{
    panel_.emplace(library_.api(), memory_, counters_, trace_, !options_.quiet);
    panel_->configure(options_.property);
    if (keeper_)
        panel_->setChangeListener([this]() { keeper_->changed(); });
    defaults_ = parseDriverParameter(panel_->driverParameter());
    banner_ << QStringLiteral("driver %1 loaded, property text \"%2\": station %3")
                   .arg(driverPath_, QString::fromLatin1(options_.property))
                   .arg(options_.station)
            << stateLine_;
    return true;
}

bool Program::startWebPage()
{
    if (options_.httpHost.isEmpty())
        return true;
    web_.emplace(*panel_, memory_, counters_, trace_);
    if (!web_->start(options_.httpHost, options_.httpPort, options_.httpWrites, &error_))
        return false;
    if (!WebPage::isLoopback(options_.httpHost))
        printError(QStringLiteral("warning: the web page on %1 is open to other machines: whoever "
                                  "reaches it sees LB and LW")
                       .arg(web_->url()));
    banner_ << QStringLiteral("web page on %1, writes from the page %2")
                   .arg(web_->url(), latin1(options_.httpWrites ? "on" : "off"));
    return true;
}

bool Program::watchSignals()
{
    if (!signalWatcher_.install(&error_))
        return false;
    QObject::connect(&signalWatcher_, &SignalWatcher::stopRequested, [this](const QString &name) {
        trace_.event(QStringLiteral("stopping on %1").arg(name));
        app_.quit();
    });
    QObject::connect(&signalWatcher_, &SignalWatcher::countersRequested,
                     [this]() { trace_.event(counters_.report()); });
    QObject::connect(&signalWatcher_, &SignalWatcher::saveRequested, [this]() {
        if (!keeper_) {
            trace_.event(QStringLiteral("SIGHUP: no state file to save (no --state)"));
            return;
        }
        QString error;
        if (keeper_->saveNow(&error))
            trace_.event(QStringLiteral("SIGHUP: LB and LW saved to %1").arg(options_.statePath));
        else
            printError(QStringLiteral("SIGHUP: cannot save LB and LW: %1").arg(error));
    });
    return true;
}

bool Program::startTransports()
{
    clock_.start();
    FramingLimits limits;
    limits.maxGapMs = options_.frameGapMs;
    limits.maxLength = options_.maxFrameLength;
    FrameCapture *capture = nullptr;
    if (!options_.capturePath.isEmpty()) {
        if (!capture_.open(options_.capturePath,
                           QStringLiteral("modbus-ascii-panel %1").arg(latin1(MAS_VERSION)),
                           &error_))
            return false;
        capture = &capture_;
        banner_ << QStringLiteral("capturing the frames to %1").arg(options_.capturePath);
    }
    context_.reset(new LinkContext{*panel_, counters_, trace_, limits, clock_, capture});
    tcp_.emplace(*context_,
                 TcpLimits{options_.maxConnections, options_.idleTimeoutS, options_.displaceAfterS,
                           options_.silentGraceMs});
    serial_.emplace(*context_);
    if (web_)
        tcp_->setOwnPort(web_->port(),
                         QStringLiteral("%1 for the web page (--http)").arg(web_->url()));
    if (options_.servesTcp()) {
        QList<ListenAddress> addresses = options_.listen;
        if (addresses.isEmpty())
            addresses.append(ListenAddress{latin1(DEFAULT_LISTEN_HOST), defaults_.port});
        for (const ListenAddress &address : addresses) {
            if (!tcp_->listen(address.host, address.port, &error_))
                return false;
        }
        for (const QString &name : tcp_->localNames())
            banner_ << QStringLiteral("listening on tcp %1").arg(name);
        banner_ << QStringLiteral(
                       "at most %1 TCP clients at once; %2; a new one beyond that takes the "
                       "place of one with no complete frame for %3 s, or is closed")
                       .arg(options_.maxConnections)
                       .arg(options_.idleTimeoutS > 0
                                ? QStringLiteral("one with no complete frame for %1 s is closed")
                                      .arg(options_.idleTimeoutS)
                                : QStringLiteral("no idle timeout"))
                       .arg(options_.displaceAfterS);
    }
    if (!options_.serialDevice.isEmpty()) {
        const LineSettings line = withDefaults(options_.line, defaults_.line);
        if (!serial_->open(options_.serialDevice, line, options_.rs485, &error_))
            return false;
        banner_ << QStringLiteral("serving serial %1 at %2")
                       .arg(options_.serialDevice, serial_->settingsText());
        if (!serial_->startNotice().isEmpty())
            banner_ << serial_->startNotice();
    }
    return true;
}

void Program::run()
{
    banner_ << QStringLiteral("ready: trace %1, value changes %2; SIGINT or SIGTERM stops, SIGUSR1 "
                              "prints the counters%3")
                   .arg(latin1(options_.trace ? "on" : "off"),
                        latin1(options_.quiet ? "not shown" : "shown"),
                        latin1(keeper_ ? ", SIGHUP saves the state file" : ""));
    trace_.event(banner_.join(QLatin1Char('\n')));
    app_.exec();
}

int Program::shutdown()
{
    if (web_)
        web_->stop();
    tcp_->closeAll();
    serial_->close();
    trace_.event(counters_.report());
    if (!keeper_)
        return EXIT_OK;
    QString error;
    if (!keeper_->saveNow(&error)) {
        printError(QStringLiteral("cannot save LB and LW: %1").arg(error));
        return EXIT_FAILED;
    }
    trace_.event(QStringLiteral("LB and LW saved to %1").arg(options_.statePath));
    return EXIT_OK;
}

}  // namespace

int main(int argc, char **argv)
{
    // Before the first line is written: a log pipe whose reader is already
    // gone must not kill the program while it sets up.
    SignalWatcher::ignoreBrokenPipes();
    const OutputFlushAtExit flushAtExit;
    // The program's own event loop: every turn of it serves the masters,
    // and GLib's costs a request more than the driver does, Qt's own a
    // poll of every descriptor and a time-out.
    EpollDispatcher::installForMainThread();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("modbus-ascii-panel"));
    QCoreApplication::setApplicationVersion(latin1(MAS_VERSION));
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    Options options;
    QString error;
    QList<QByteArray> rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QByteArray(argv[i]);
    if (!argumentsKeepTheirBytes(rawArguments, &error)) {
        printError(error + QStringLiteral("\nTry 'modbus-ascii-panel --help'."));
        return EXIT_USAGE;
    }
    CommandLine commandLine;
    switch (commandLine.parse(app.arguments(), &options, &error)) {
    case CommandLine::Refused:
        printError(error + QStringLiteral("\nTry 'modbus-ascii-panel --help'."));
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
    Program program(app, options);
    if (!program.start()) {
        printError(program.error());
        return EXIT_FAILED;
    }
    program.run();
    return program.shutdown();
}
