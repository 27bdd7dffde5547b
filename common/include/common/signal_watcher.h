// Turns SIGINT, SIGTERM, SIGUSR1 and SIGHUP into Qt signals on the event-loop
// thread: a handler only marks its signal as pending and wakes the loop
// through a socket pair, and everything else happens in the event loop. A
// mark is never lost, however many signals come: a flood of SIGUSR1 fills the
// socket pair with wake-ups, never the place of a SIGTERM, and a stop is
// acted on before anything else that is pending. SIGPIPE is ignored (from the
// start of main): a write to a reader that has gone fails instead of killing
// the program.
#ifndef MAS_COMMON_SIGNAL_WATCHER_H
#define MAS_COMMON_SIGNAL_WATCHER_H

#include <QObject>
#include <QString>

class QSocketNotifier;

class SignalWatcher : public QObject {
    Q_OBJECT

public:
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

    // SIGPIPE ignored, for the whole program: called first thing in main.
    static void ignoreBrokenPipes();

    // Installs the handlers; false with a message when the system refuses.
    bool install(QString *error);

signals:
    void stopRequested(const QString &signalName);
    void countersRequested();
    // SIGHUP: save the state file now, and go on serving.
    void saveRequested();

private:
    void readSignal();

    QSocketNotifier *notifier_ = nullptr;
};

#endif  // MAS_COMMON_SIGNAL_WATCHER_H
