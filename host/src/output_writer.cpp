/*
 * Callers queue text under mutex_, and one worker thread takes it off in order and writes it to
 * the descriptor with the lock released, so a slow reader holds up the worker and not the callers.
 * wake_ tells the worker of new text or a stop; idle_ tells flush() that nothing is left. A failed
 * write sets broken_ for good, after which write() refuses everything.
 */
#include "output_writer.h"

#include <cerrno>
#include <chrono>

#include <unistd.h>

// run() starts at once and uses the other members, so thread_ has to stay the last one declared.
OutputWriter::OutputWriter(int fd) : fd_(fd), thread_([this] { run(); }) {}

OutputWriter::~OutputWriter()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

bool OutputWriter::write(const QByteArray &lines, const QByteArray &prefix)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t size = static_cast<std::size_t>(lines.size());
        // With 1048000 bytes queued, 576 more still fit and 577 are dropped whole.
        if (broken_ || queued_ + size > MAX_QUEUED) {
            dropped_ += static_cast<quint64>(lines.count('\n'));
            return false;
        }
        // The notice goes in ahead of the new lines, where the gap is: 7 dropped with 4 already
        // reported gives "3".
        if (dropped_ > droppedReported_) {
            const QByteArray notice = prefix + QByteArray::number(dropped_ - droppedReported_)
                + " lines of output were dropped: nobody read them in time\n";
            queue_.push_back(notice);
            queued_ += static_cast<std::size_t>(notice.size());
            droppedReported_ = dropped_;
        }
        queue_.push_back(lines);
        queued_ += size;
    }
    wake_.notify_one();
    return true;
}

quint64 OutputWriter::dropped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

bool OutputWriter::flush(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // queued_ still counts the chunk being written, which an empty queue_ would miss.
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return queued_ == 0 || broken_;
    }) && !broken_;
}

void OutputWriter::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_)
            return;
        const QByteArray bytes = queue_.front();
        queue_.pop_front();
        lock.unlock();
        const char *at = bytes.constData();
        qint64 left = bytes.size();
        bool failed = false;
        while (left > 0) {
            const ssize_t n = ::write(fd_, at, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failed = true;
                break;
            }
            at += n;
            left -= n;
        }
        lock.lock();
        queued_ -= static_cast<std::size_t>(bytes.size());
        if (failed) {
            // The reader is gone: what is queued is lost with it.
            broken_ = true;
            dropped_ += static_cast<quint64>(bytes.count('\n'));
            for (const QByteArray &line : queue_)
                dropped_ += static_cast<quint64>(line.count('\n'));
            queue_.clear();
            queued_ = 0;
        }
        if (queued_ == 0)
            idle_.notify_all();
    }
}
