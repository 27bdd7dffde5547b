// The host's side of the driver interface: configures the driver with the
// panel's memory areas, mutex and property text, takes each assembled frame
// through intf_dealRcvFrame and intf_getSendFrame, and receives the value
// changes. Counts and traces what it sees; decides nothing of the protocol.
//
// The entry points are called one at a time, from the event-loop thread.
#ifndef MAS_HOST_PANEL_H
#define MAS_HOST_PANEL_H

#include "driver_loader.h"

#include <QByteArray>
#include <QString>

#include <functional>

class MemoryImage;
class Trace;
struct Counters;

// Told what the masters do, for a live view (the web page): a connection
// opened or closed, a frame served. Called on the event-loop thread.
class PanelWatcher {
public:
    virtual ~PanelWatcher() = default;
    virtual void linkOpened(const QString &name) = 0;
    virtual void linkClosed(const QString &name) = 0;
    // exceptionCode: that of the reply sent, 0 for a normal reply or none.
    virtual void frameServed(const QString &name, int exceptionCode) = 0;
};

class Panel {
public:
    Panel(const DriverApi &api, MemoryImage &memory, Counters &counters, const Trace &trace,
          bool showValueChanges);
    ~Panel();
    Panel(const Panel &) = delete;
    Panel &operator=(const Panel &) = delete;

    // Registers the value-change function and hands the areas, the mutex and
    // the property text to the driver.
    void configure(const QByteArray &property);

    // The driver's default parameter text (intf_getDriverParameter).
    QString driverParameter() const;

    // Hands one frame, received from `peer`, to the driver. Appends the reply
    // to send back on the same connection to `replies` and returns its
    // length, 0 when there is none.
    int serve(const QByteArray &frame, const QString &peer, QByteArray &replies);

    // The reply has been written to `peer`.
    void replySent(const QByteArray &reply, const QString &peer);
    // So many replies went out together, with the trace off.
    void repliesSent(int count);

    // Called on every value change that the driver reports, with the memory
    // mutex held: it must not lock the mutex or wait.
    void setChangeListener(std::function<void()> listener)
    {
        changeListener_ = std::move(listener);
    }

    // A value the host itself stored (the web page's writes), reported as a
    // master's write is: the caller holds the memory mutex, as the driver
    // does when it calls the value-change function.
    void hostChanged(const QString &area, int address) { valueChanged(0, 0, area, address); }

    void setWatcher(PanelWatcher *watcher) { watcher_ = watcher; }
    void linkOpened(const QString &name) const
    {
        if (watcher_ != nullptr)
            watcher_->linkOpened(name);
    }
    void linkClosed(const QString &name) const
    {
        if (watcher_ != nullptr)
            watcher_->linkClosed(name);
    }

private:
    // The driver calls this while it holds the memory mutex: it reads the
    // area without locking, since QMutex is not recursive.
    static int valueChanged(int, int, QString area, int address);
    void reportChange(const QString &area, int address) const;

    // The one place the program keeps a static: the driver's value-change
    // function is a plain function of (int, int, QString, int) and carries no
    // pointer back to its host, so valueChanged finds the panel here. There
    // is one driver per process (the library's global `driver`), so one
    // panel.
    static Panel *current_;

    const DriverApi &api_;
    MemoryImage &memory_;
    Counters &counters_;
    const Trace &trace_;
    const bool showValueChanges_;
    std::function<void()> changeListener_;
    PanelWatcher *watcher_ = nullptr;
    FRAME_PRO record_;  // each reply is copied into it
    QString info_;      // the driver's info text, its room kept from frame to frame
};

#endif  // MAS_HOST_PANEL_H
