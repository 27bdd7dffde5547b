// The program's output: lines on standard output, each with the same time
// stamp (or none, with --timestamps off, for a journal that adds its own).
// Events (the settings in force, value changes, refused clients, counters)
// are always printed; frames, results, info texts and replies only with
// --trace. Errors go to standard error through printError. Neither ever
// waits for its reader (see OutputWriter).
#ifndef MAS_HOST_TRACE_H
#define MAS_HOST_TRACE_H

#include <QByteArray>
#include <QString>

#include <functional>

class Trace {
public:
    explicit Trace(bool enabled, bool timestamps = true)
        : enabled_(enabled), timestamps_(timestamps)
    {
    }

    bool enabled() const { return enabled_; }
    // Prints text; every line of it gets the time stamp.
    void event(const QString &text) const;
    void trace(const QString &text) const
    {
        if (enabled_)
            event(text);
    }

    // Also hands every line printed, with its time stamp, to listener (the
    // web page's trace view). Called on the event-loop thread.
    void setListener(std::function<void(const QString &line)> listener)
    {
        listener_ = std::move(listener);
    }

private:
    bool enabled_;
    bool timestamps_;
    std::function<void(const QString &line)> listener_;
};

// "modbus-ascii-panel: " and text on standard error, each of its lines.
void printError(const QString &text);

// Lines of output that no reader took in time and were dropped.
quint64 outputLinesDropped();

// Waits at most timeoutMs for each stream to write what is queued.
void flushOutput(int timeoutMs);

#endif  // MAS_HOST_TRACE_H
