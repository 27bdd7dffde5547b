// The capture's file, read back block by block by a reader of the test's
// own: the blocks a pcapng reader expects, our packet header, the time, and
// the direction flags for each program and direction.
#include "common/frame_capture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The body leaves out the 8 bytes of type and length in front and the 4 of the repeated length
// behind, so an offset in it is 8 less than the offset in the block.
struct Block {
    quint32 type = 0;
    QByteArray body;  // between the length fields
};

// The position need not be aligned. There is no bounds check here, so a caller has to know that
// four bytes are there.
quint32 u32(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(bytes.constData() + at));
}
quint16 u16(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(bytes.constData() + at));
}

// Every block of the file; a length that does not add up fails the test.
std::vector<Block> readBlocks(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    std::vector<Block> blocks;
    int at = 0;
    // Type, length and repeated length make 12 bytes, the smallest block there can be. A shorter
    // rest ends the loop and shows up in the size check after it.
    while (at + 12 <= all.size()) {
        const quint32 length = u32(all, at + 4);
        EXPECT_EQ(0u, length % 4);
        EXPECT_LE(at + static_cast<int>(length), all.size());
        EXPECT_EQ(length, u32(all, at + static_cast<int>(length) - 4)) << "trailing length";
        blocks.push_back({u32(all, at), all.mid(at + 8, static_cast<int>(length) - 12)});
        at += static_cast<int>(length);
    }
    EXPECT_EQ(all.size(), at) << "bytes after the last block";
    return blocks;
}

// An enhanced packet's data and its flags option.
struct Packet {
    quint64 timeUs = 0;
    QByteArray data;
    quint32 flags = 0;
    bool hasFlags = false;
};

Packet readPacket(const Block &block)
{
    Packet p;
    // The time is split into two 32-bit halves, the high one first, each little-endian by itself;
    // reading the eight bytes as one little-endian number would swap the halves.
    p.timeUs = (static_cast<quint64>(u32(block.body, 4)) << 32) | u32(block.body, 8);
    const int captured = static_cast<int>(u32(block.body, 12));
    EXPECT_EQ(u32(block.body, 16), static_cast<quint32>(captured));
    p.data = block.body.mid(20, captured);
    // Options start after the data padded to a multiple of 4: the 41 bytes the first test writes
    // take 44, so its first option is at 20 + 44 = 64.
    int at = 20 + (captured + 3) / 4 * 4;
    while (at + 4 <= block.body.size()) {
        const quint16 code = u16(block.body, at), size = u16(block.body, at + 2);
        if (code == 0)
            break;
        if (code == 2 && size == 4) {
            p.flags = u32(block.body, at + 4);
            p.hasFlags = true;
        }
        // An option's size counts neither its 4 bytes of head nor its padding; both are added here
        // to reach the next option, whether or not this one was used.
        at += 4 + (size + 3) / 4 * 4;
    }
    return p;
}

TEST(FrameCapture, WritesTheBlocksAndOurHeaderWithTheDirectionOfEachProgram)
{
    const struct {
        CaptureSide side;
        FrameDirection direction;
        quint32 flags;  // 1 inbound, 2 outbound, 0 not said
    } cases[] = {
        {CaptureSide::Slave, FrameDirection::ToSlave, 1},
        {CaptureSide::Slave, FrameDirection::ToMaster, 2},
        {CaptureSide::Master, FrameDirection::ToSlave, 2},
        {CaptureSide::Master, FrameDirection::ToMaster, 1},
        {CaptureSide::Monitor, FrameDirection::ToSlave, 0},
        {CaptureSide::Monitor, FrameDirection::ToMaster, 0},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray frame(":010300000001FB\r\n");
    // The high half is 418885 and the low one 1889532396, so a half lost or swapped would show in
    // the time read back.
    const qint64 time = 1799099265317356;  // beyond 32 bits of microseconds
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.side) * 10 + static_cast<int>(c.direction));
        // The same file serves each case, so finding three blocks again also shows that open()
        // starts it anew rather than adding to it.
        const QString path = folder.filePath(QStringLiteral("frames.pcapng"));
        FrameCapture capture(c.side);
        QString error;
        ASSERT_TRUE(capture.open(path, QStringLiteral("test 1.0"), &error)) << error.toStdString();
        ASSERT_TRUE(capture.write(c.direction, time, frame, QStringLiteral("tcp 127.0.0.1:5020")));
        // On disk already, before the capture is closed.
        const std::vector<Block> blocks = readBlocks(path);
        ASSERT_EQ(3u, blocks.size());
        EXPECT_EQ(0x0A0D0D0Au, blocks[0].type);
        // The byte order mark gives this value only if the file is little-endian; the block type
        // checked before it is the same number in either order.
        EXPECT_EQ(0x1A2B3C4Du, u32(blocks[0].body, 0));
        EXPECT_TRUE(blocks[0].body.contains("test 1.0"));
        EXPECT_EQ(1u, blocks[1].type);
        EXPECT_EQ(147, u16(blocks[1].body, 0));
        EXPECT_EQ(6u, blocks[2].type);
        const Packet p = readPacket(blocks[2]);
        EXPECT_EQ(static_cast<quint64>(time), p.timeUs);
        QByteArray header("MA\x01", 3);
        header += static_cast<char>(c.side);
        header += static_cast<char>(c.direction);
        header += static_cast<char>(18);
        EXPECT_EQ(header + "tcp 127.0.0.1:5020" + frame, p.data);
        // Even where the direction is not said the option has to be there, holding 0.
        EXPECT_TRUE(p.hasFlags);
        EXPECT_EQ(c.flags, p.flags);
    }
}

TEST(FrameCapture, KeepsTheFirst255BytesOfALinkName)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("long.pcapng"));
    FrameCapture capture(CaptureSide::Slave);
    QString error;
    ASSERT_TRUE(capture.open(path, QStringLiteral("test"), &error));
    // 12 characters and 300 more make 312 bytes, over the 255 that the header's one length byte
    // can count.
    const QString name = QStringLiteral("serial /dev/") + QString(300, QLatin1Char('x'));
    ASSERT_TRUE(capture.write(FrameDirection::ToSlave, 0, QByteArray(":0103\r\n"), name));
    capture.close();
    const std::vector<Block> blocks = readBlocks(path);
    ASSERT_EQ(3u, blocks.size());
    const Packet p = readPacket(blocks[2]);
    EXPECT_EQ(255, static_cast<uchar>(p.data.at(5)));
    EXPECT_EQ(name.toUtf8().left(255), p.data.mid(6, 255));
    EXPECT_EQ(QByteArray(":0103\r\n"), p.data.mid(6 + 255));
}

TEST(FrameCapture, AFileThatTakesNothingIsRefusedAndWritesNoMore)
{
    FrameCapture capture(CaptureSide::Master);
    QString error;
    // /dev/full opens, and fails every write.
    EXPECT_FALSE(capture.open(QStringLiteral("/dev/full"), QStringLiteral("test"), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("cannot write the capture /dev/full: ")))
        << error.toStdString();
    EXPECT_FALSE(capture.isOpen());
    EXPECT_FALSE(
        capture.write(FrameDirection::ToSlave, 0, QByteArray(":0103\r\n"), QStringLiteral("tcp")));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString missing = folder.filePath(QStringLiteral("no-such-folder/frames.pcapng"));
    // The object refused once is used again: a second open() has to fail for its own reason and
    // put the new path into the error.
    EXPECT_FALSE(capture.open(missing, QStringLiteral("test"), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("cannot write the capture %1: ").arg(missing)));
}

}  // namespace
