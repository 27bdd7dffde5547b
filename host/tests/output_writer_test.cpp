// The output writer against a pipe whose reader stalls or goes away: writing
// never waits, what cannot be written is dropped and counted, and the count
// is told once the reader takes output again.
#include "output_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

class Pipe {
public:
    Pipe()
    {
        EXPECT_EQ(::pipe(fds_), 0);
        ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }
    ~Pipe()
    {
        closeReader();
        ::close(fds_[1]);
    }
    int writer() const { return fds_[1]; }
    void closeReader()
    {
        if (fds_[0] >= 0)
            ::close(fds_[0]);
        fds_[0] = -1;
    }
    // Everything in the pipe now.
    std::string drain()
    {
        std::string out;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<size_t>(n));
        return out;
    }

private:
    int fds_[2] = {-1, -1};
};

const QByteArray LINE(100, 'x');

QByteArray line() { return LINE + '\n'; }

// `count` lines in one write, as a block of the counters is written.
QByteArray lines(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += line();
    return out;
}

// Lines per write: what is dropped and told is counted in lines, whatever
// the writes that carried them.
class OutputWriterLines : public testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(PerWrite, OutputWriterLines, testing::Values(1, 3, 7));

TEST_P(OutputWriterLines, AStalledReaderCostsTheWriterNothingAndDropsAreTold)
{
    const int perWrite = GetParam();
    std::signal(SIGPIPE, SIG_IGN);  // as the program does
    Pipe pipe;
    OutputWriter writer(pipe.writer());
    // Gone before the writer: should an assertion end the test while the pipe
    // is full, the writer's thread then gets EPIPE instead of blocking its
    // destructor for ever.
    struct ReaderClosedFirst {
        Pipe &pipe;
        ~ReaderClosedFirst() { pipe.closeReader(); }
    } readerClosedFirst{pipe};
    // Far more than the pipe and the queue hold together.
    const QByteArray block = lines(perWrite);
    const int writes = 3 * static_cast<int>(OutputWriter::MAX_QUEUED) / block.size();
    int accepted = 0;
    for (int i = 0; i < writes; ++i)
        accepted += writer.write(block, "stamp ") ? 1 : 0;
    EXPECT_LT(accepted, writes);
    EXPECT_EQ(writer.dropped(), static_cast<quint64>((writes - accepted) * perWrite));
    EXPECT_FALSE(writer.flush(50));

    // The reader comes back: the queue drains, and the next line that fits
    // is preceded by the count of those lost since the last such line.
    std::string seen;
    for (int i = 0; i < 3000 && !writer.flush(10); ++i)  // 30 s at most, on a loaded machine
        seen += pipe.drain();
    ASSERT_TRUE(writer.write("after\n", "stamp "));
    ASSERT_TRUE(writer.flush(5000));
    seen += pipe.drain();

    const std::string notice = " lines of output were dropped: nobody read them in time";
    int written = 0;
    quint64 told = 0;
    std::string last;
    size_t at = 0;
    while (at < seen.size()) {
        const size_t end = seen.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        last = seen.substr(at, end - at);
        at = end + 1;
        if (last == LINE.toStdString()) {
            ++written;
        } else if (last != "after") {
            ASSERT_EQ(last.rfind("stamp ", 0), 0u) << last;
            ASSERT_EQ(last.substr(last.size() - notice.size()), notice) << last;
            told += std::stoull(last.substr(6));
        }
    }
    EXPECT_EQ(written, accepted * perWrite);
    EXPECT_EQ(told, writer.dropped());
    EXPECT_EQ(last, "after");
}

TEST_P(OutputWriterLines, AReaderThatIsGoneMakesEveryLineDropped)
{
    const int perWrite = GetParam();
    std::signal(SIGPIPE, SIG_IGN);  // as the program does
    Pipe pipe;
    pipe.closeReader();
    OutputWriter writer(pipe.writer());
    EXPECT_TRUE(writer.write(lines(perWrite)));  // queued; its write fails
    EXPECT_FALSE(writer.flush(5000));
    EXPECT_FALSE(writer.write(lines(perWrite)));
    EXPECT_FALSE(writer.write(line()));
    EXPECT_EQ(writer.dropped(), static_cast<quint64>(2 * perWrite + 1));
}

}  // namespace
