// A TCP connection's stream on a socketpair, and a link serving a master
// through it: what the system takes is sent at once and the rest kept in
// order, a send the system refuses is told as failed (never as sent), and a
// reply that could not be sent is neither counted nor traced as sent.
#include "counters.h"
#include "link.h"
#include "memory_image.h"
#include "panel.h"
#include "tcp_stream.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The near end goes to a TcpStream; the test plays the client at the far end.
class Pair {
public:
    Pair()
    {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        ::fcntl(fds_[1], F_SETFL, ::fcntl(fds_[1], F_GETFL) | O_NONBLOCK);
    }
    ~Pair() { closeFar(); }
    int takeNear() { return fds_[0]; }
    void closeFar()
    {
        if (fds_[1] >= 0)
            ::close(fds_[1]);
        fds_[1] = -1;
    }
    void sendFromFar(const std::string &bytes)
    {
        EXPECT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Everything that has arrived at the far end so far.
    std::string drainFar()
    {
        std::string got;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds_[1], buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<size_t>(n));
        return got;
    }

private:
    int fds_[2] = {-1, -1};
};

// Fills the system's buffer of the near end until it takes no more: what
// was written there.
std::string fillNear(int near)
{
    const std::string block(1024, 'f');
    std::string written;
    for (;;) {
        const ssize_t n = ::send(near, block.data(), block.size(), MSG_DONTWAIT);
        if (n <= 0)
            break;
        written.append(block, 0, static_cast<size_t>(n));
    }
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    return written;
}

std::string bytesOf(char first, size_t size)
{
    std::string bytes(size, first);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(first + static_cast<char>(i % 26));
    return bytes;
}

// The far end reads while the stream is flushed, until nothing is kept.
std::string drainWhileFlushing(Pair &pair, TcpStream &stream)
{
    std::string got;
    for (int turn = 0; turn < 10000 && (stream.unsentBytes() > 0 || turn == 0); ++turn) {
        got += pair.drainFar();
        stream.flushUnsent();
    }
    return got + pair.drainFar();
}

struct SendCase {
    const char *name;
    int sendBuffer;       // SO_SNDBUF of the near end, 0: the system's
    bool fullBeforehand;  // the system's buffer is full before the sends
    size_t first;         // bytes of the first send
    size_t second;        // and of the second, right after it
    bool keptAfterFirst;  // some of the first send waits in the stream
};

const SendCase SEND_CASES[] = {
    {"all taken at once", 0, false, 19, 19, false},
    {"the system takes part of a send", 4096, false, 256 * 1024, 19, true},
    {"the system takes nothing (EAGAIN)", 0, true, 19, 19, true},
};

TEST(TcpStream, SendsAllInOrderWhateverTheSystemTakesAtOnce)
{
    for (const SendCase &c : SEND_CASES) {
        SCOPED_TRACE(c.name);
        Pair pair;
        const int near = pair.takeNear();
        if (c.sendBuffer > 0) {
            ASSERT_EQ(::setsockopt(near, SOL_SOCKET, SO_SNDBUF, &c.sendBuffer, sizeof c.sendBuffer),
                      0);
        }
        const std::string filler = c.fullBeforehand ? fillNear(near) : std::string();
        TcpStream stream(near);
        const std::string first = bytesOf('a', c.first);
        const std::string second = bytesOf('A', c.second);

        EXPECT_EQ(stream.send(first.data(), static_cast<qint64>(first.size())),
                  static_cast<qint64>(first.size()));
        EXPECT_EQ(stream.unsentBytes() > 0, c.keptAfterFirst);
        const qint64 keptBefore = stream.unsentBytes();
        EXPECT_EQ(stream.send(second.data(), static_cast<qint64>(second.size())),
                  static_cast<qint64>(second.size()));
        // Behind kept bytes, nothing goes straight to the system.
        if (c.keptAfterFirst) {
            EXPECT_EQ(stream.unsentBytes(), keptBefore + static_cast<qint64>(second.size()));
        }

        EXPECT_EQ(drainWhileFlushing(pair, stream), filler + first + second);
        EXPECT_EQ(stream.unsentBytes(), 0);
        EXPECT_TRUE(stream.isConnected());
    }
}

TEST(TcpStream, ASendToAClosedPeerFailsAndTellsTheConnectionLost)
{
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "bytes were kept unsent" : "nothing was kept");
        Pair pair;
        const int near = pair.takeNear();
        if (kept)
            fillNear(near);
        TcpStream stream(near);
        int disconnected = 0;
        QObject::connect(&stream, &TcpStream::disconnected, [&]() { ++disconnected; });
        const std::string reply = ":010304000A000BE3\r\n";  // 19 bytes
        if (kept) {
            ASSERT_EQ(stream.send(reply.data(), 19), 19);
        }
        pair.closeFar();

        if (kept) {
            // The kept bytes find the peer gone when the system has room.
            stream.flushUnsent();
        } else {
            EXPECT_EQ(stream.send(reply.data(), 19), -1);
        }
        EXPECT_EQ(stream.errorText(), QString::fromLocal8Bit(std::strerror(EPIPE)));
        EXPECT_EQ(disconnected, 1);
        EXPECT_FALSE(stream.isConnected());
        EXPECT_EQ(stream.unsentBytes(), 0);
        // And every send after it.
        EXPECT_EQ(stream.send(reply.data(), 19), -1);
        EXPECT_EQ(disconnected, 1);
    }
}

TEST(TcpStream, ReadsWhatCameAndTellsAClosedPeerOnce)
{
    Pair pair;
    TcpStream stream(pair.takeNear());
    std::string read;
    stream.setReadHandler([&]() {
        char buffer[8];
        qint64 n;
        while ((n = stream.readSome(buffer, sizeof buffer)) > 0)
            read.append(buffer, static_cast<size_t>(n));
    });
    int disconnected = 0;
    QObject::connect(&stream, &TcpStream::disconnected, [&]() { ++disconnected; });

    pair.sendFromFar(":0103000000");
    pair.sendFromFar("02FA\r\n");
    EXPECT_FALSE(stream.peerHasClosed());
    pair.closeFar();
    // What the peer sent before it closed is still there to read.
    EXPECT_FALSE(stream.peerHasClosed());
    stream.readNow();
    EXPECT_EQ(read, ":010300000002FA\r\n");
    EXPECT_EQ(disconnected, 1);
    EXPECT_TRUE(stream.peerHasClosed());
    stream.readNow();
    EXPECT_EQ(disconnected, 1);
}

// A driver that answers every frame with the same reply.
const char REPLY[] = ":010304000A000BE3\r\n";

int answerEveryFrame(const QByteArray *, QString *) { return INTF_REPLY_QUEUED; }

int giveTheReply(FRAME_PRO *frame)
{
    frame->frameLen = static_cast<int>(std::strlen(REPLY));
    std::memcpy(frame->frameData, REPLY, std::strlen(REPLY));
    return 1;
}

struct LinkCase {
    const char *name;
    bool peerCloses;  // right after its request, before the reply is sent
    bool traced;
    quint64 repliesSent;
    std::string received;  // by the peer
};

const LinkCase LINK_CASES[] = {
    {"the peer takes its reply, traced", false, true, 1, REPLY},
    {"the peer takes its reply", false, false, 1, REPLY},
    {"the peer is gone before the reply, traced", true, true, 0, ""},
    {"the peer is gone before the reply", true, false, 0, ""},
};

TEST(LinkOverTcpStream, CountsAndTracesAsSentOnlyRepliesTheSystemTook)
{
    for (const LinkCase &c : LINK_CASES) {
        SCOPED_TRACE(c.name);
        DriverApi api = {};
        api.dealRcvFrame = answerEveryFrame;
        api.getSendFrame = giveTheReply;
        MemoryImage memory;
        Counters counters;
        Trace trace(c.traced, false);
        std::vector<std::string> lines;
        trace.setListener([&](const QString &line) { lines.push_back(line.toStdString()); });
        Panel panel(api, memory, counters, trace, false);
        QElapsedTimer clock;
        clock.start();
        const LinkContext context{panel, counters, trace, FramingLimits(), clock};

        Pair pair;
        TcpStream *stream = new TcpStream(pair.takeNear());
        QObject::connect(stream, &TcpStream::disconnected,
                         [&]() { lines.push_back("disconnected"); });
        {
            Link link(*stream, QStringLiteral("tcp peer"), context);
            stream->setParent(&link);
            pair.sendFromFar(":010300000002FA\r\n");
            if (c.peerCloses)
                pair.closeFar();
            stream->readNow();
            EXPECT_EQ(counters.repliesSent, c.repliesSent);
            EXPECT_EQ(pair.drainFar(), c.received);
        }
        bool gone = false;
        for (const std::string &line : lines) {
            SCOPED_TRACE(line);
            if (line == "disconnected")
                gone = true;
            EXPECT_FALSE(gone && line.find(" tx ") != std::string::npos)
                << "a reply traced as sent after the peer was gone";
        }
        EXPECT_EQ(gone, c.peerCloses);
        const bool told = std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
            return line.find("cannot send the reply") != std::string::npos;
        });
        EXPECT_EQ(told, c.peerCloses);
    }
}

}  // namespace
