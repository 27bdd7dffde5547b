// The program's output: time-stamped lines on standard output. Events (the
// port in use, value changes, refused clients, counters) are always printed;
// frames, results, info texts and replies only with --trace. Errors go to
// standard error through printError.
#ifndef MAS_HOST_TRACE_H
#define MAS_HOST_TRACE_H

#include <QByteArray>
#include <QString>

#include <functional>

class Trace {
public:
    explicit Trace(bool enabled) : enabled_(enabled) {}

    bool enabled() const { return enabled_; }
    void event(const QString &text) const;
    void trace(const QString &text) const
    {
        if (enabled_)
            event(text);
    }

    // A frame as readable text in quotes: printable characters as they are,
    // CR and LF as \r and \n, other bytes as \xHH.
    static QString quoted(const QByteArray &bytes);

    // Also hands every line printed, with its time stamp, to listener (the
    // web page's trace view). Called on the event-loop thread.
    void setListener(std::function<void(const QString &line)> listener)
    {
        listener_ = std::move(listener);
    }

private:
    bool enabled_;
    std::function<void(const QString &line)> listener_;
};

void printError(const QString &text);

#endif  // MAS_HOST_TRACE_H
