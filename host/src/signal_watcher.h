// Turns SIGINT, SIGTERM, SIGUSR1 and SIGHUP into Qt signals on the event-loop
// thread: the handlers only write the signal's number into a socket pair,
// and everything else happens in the event loop.
#ifndef MAS_HOST_SIGNAL_WATCHER_H
#define MAS_HOST_SIGNAL_WATCHER_H

#include <QObject>
#include <QString>

class QSocketNotifier;

class SignalWatcher : public QObject {
    Q_OBJECT

public:
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

    // Installs the handlers; false with a message when the system refuses.
    bool install(QString *error);

signals:
    void stopRequested(const QString &signalName);
    void countersRequested();
    // SIGHUP: save the state file now, and go on serving.
    void saveRequested();

private slots:
    void readSignal();

private:
    QSocketNotifier *notifier_ = nullptr;
};

#endif  // MAS_HOST_SIGNAL_WATCHER_H
