// Writes the program's output to a file descriptor from a thread of its own,
// so that the event loop never waits for the reader: a log pipe nobody reads,
// a terminal on hold or a reader that has gone away costs the service
// nothing. What the reader does not take is queued up to MAX_QUEUED bytes;
// beyond that, text is dropped and its lines counted, and when there is room
// again a line says how many were lost.
//
// A writer that finds the reader gone (EPIPE, or any other error) drops all
// further text the same way. The program ignores SIGPIPE, so that such a
// write fails instead of killing it.
#ifndef MAS_HOST_OUTPUT_WRITER_H
#define MAS_HOST_OUTPUT_WRITER_H

#include <QByteArray>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

class OutputWriter {
public:
    static constexpr std::size_t MAX_QUEUED = 1024 * 1024;

    explicit OutputWriter(int fd);
    // Waits for the write in progress, if any; the rest is not written.
    ~OutputWriter();
    OutputWriter(const OutputWriter &) = delete;
    OutputWriter &operator=(const OutputWriter &) = delete;

    // Queues lines (each ending in "\n") and returns at once; false when they
    // were dropped. `prefix` starts the line that reports earlier drops.
    bool write(const QByteArray &lines, const QByteArray &prefix = QByteArray());

    // Lines dropped since the start.
    quint64 dropped() const;

    // Waits at most timeoutMs for the queue to be written; true when it was.
    bool flush(int timeoutMs);

private:
    void run();

    const int fd_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<QByteArray> queue_;
    std::size_t queued_ = 0;  // bytes queued or being written
    quint64 dropped_ = 0;
    quint64 droppedReported_ = 0;
    bool broken_ = false;
    bool stop_ = false;
    std::thread thread_;
};

#endif  // MAS_HOST_OUTPUT_WRITER_H
