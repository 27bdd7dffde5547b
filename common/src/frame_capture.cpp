/*
 * Writes Modbus ASCII frames to a pcapng file, one enhanced packet block for each frame. open()
 * starts the file with the section header and the single interface that the packets refer to, and
 * write() then puts a short header before each frame and appends the two as one packet. Both build
 * their blocks in memory with Block and hand the finished bytes to writeBlock(). A failed or short
 * write closes the file, so write() returns false from then on until open() succeeds again.
 */
#include "common/frame_capture.h"

#include <QtEndian>

#include <chrono>

namespace {

// pcapng block types and option codes, little-endian throughout (the byte
// order mark tells readers so).
constexpr quint32 BLOCK_SECTION_HEADER = 0x0A0D0D0A;
constexpr quint32 BLOCK_INTERFACE = 0x00000001;
constexpr quint32 BLOCK_ENHANCED_PACKET = 0x00000006;
constexpr quint32 BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr quint16 OPT_END = 0;
constexpr quint16 OPT_SHB_USERAPPL = 4;
constexpr quint16 OPT_IF_NAME = 2;
constexpr quint16 OPT_EPB_FLAGS = 2;
constexpr quint32 EPB_INBOUND = 1;
constexpr quint32 EPB_OUTBOUND = 2;

// A block built in memory and written in one go.
class Block {
public:
    explicit Block(quint32 type)
    {
        u32(type);
        u32(0);  // the total length, set by bytes()
    }
    void u16(quint16 v)
    {
        char b[2];
        qToLittleEndian(v, b);
        data_.append(b, 2);
    }
    void u32(quint32 v)
    {
        char b[4];
        qToLittleEndian(v, b);
        data_.append(b, 4);
    }
    void raw(const QByteArray &bytes)
    {
        data_.append(bytes);
        pad();
    }
    // The length written is that of the value without its padding: a value of 5 bytes is given as
    // 5 and takes up 8. It has to fit in 16 bits.
    void option(quint16 code, const QByteArray &value)
    {
        u16(code);
        u16(static_cast<quint16>(value.size()));
        raw(value);
    }
    // Ends the options and puts the total length both last and at offset 4, as pcapng wants it.
    // The 4 added is the closing length itself: 28 bytes so far make a block of 32. It appends to
    // data_, so it is called once for a block.
    QByteArray bytes()
    {
        u16(OPT_END);
        u16(0);
        const quint32 total = static_cast<quint32>(data_.size() + 4);
        u32(total);
        qToLittleEndian(total, data_.data() + 4);
        return data_;
    }

private:
    void pad()
    {
        while (data_.size() % 4 != 0)
            data_.append('\0');
    }
    QByteArray data_;
};

}  // namespace

qint64 FrameCapture::nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Ends any capture still open and empties the file at path. error is written only on failure and
// must not be null then.
bool FrameCapture::open(const QString &path, const QString &application, QString *error)
{
    file_.close();
    error_.clear();
    file_.setFileName(path);
    // Unbuffered: every block goes to the file with the write that makes it.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        *error = QStringLiteral("cannot write the capture %1: %2").arg(path, file_.errorString());
        return false;
    }
    Block section(BLOCK_SECTION_HEADER);
    section.u32(BYTE_ORDER_MAGIC);
    section.u16(1);  // version 1.0
    section.u16(0);
    section.u32(0xFFFFFFFF);  // section length not given
    section.u32(0xFFFFFFFF);
    section.option(OPT_SHB_USERAPPL, application.toUtf8());
    Block interface(BLOCK_INTERFACE);
    interface.u16(LINKTYPE_USER0);
    interface.u16(0);
    interface.u32(0);  // no snapshot length: frames are whole
    interface.option(OPT_IF_NAME, QByteArrayLiteral("modbus-ascii"));
    if (!writeBlock(section.bytes() + interface.bytes())) {
        *error = error_;
        return false;
    }
    return true;
}

bool FrameCapture::write(FrameDirection direction, qint64 timeUs, const QByteArray &frame,
                         const QString &linkName)
{
    if (!file_.isOpen())
        return false;
    // The cut counts UTF-8 bytes, not characters. The length goes into one byte ahead of the name,
    // which tells a reader where the frame begins, so MAX_LINK_NAME must not exceed 255.
    QByteArray name = linkName.toUtf8().left(MAX_LINK_NAME);
    QByteArray data;
    data.reserve(HEADER_BYTES + name.size() + frame.size());
    data.append("MA", 2);
    data.append(static_cast<char>(FORMAT_VERSION));
    data.append(static_cast<char>(side_));
    data.append(static_cast<char>(direction));
    data.append(static_cast<char>(name.size()));
    data.append(name);
    data.append(frame);

    quint32 flags = 0;
    if (side_ != CaptureSide::Monitor) {
        // The two comparisons agree when the frame travels towards this side: a slave and ToSlave
        // (true, true), or the other end and ToMaster (false, false). A monitor is neither end and
        // leaves the flags at 0.
        const bool toMe = (side_ == CaptureSide::Slave) == (direction == FrameDirection::ToSlave);
        flags = toMe ? EPB_INBOUND : EPB_OUTBOUND;
    }
    const quint64 time = static_cast<quint64>(timeUs);
    Block packet(BLOCK_ENHANCED_PACKET);
    packet.u32(0);  // the one interface
    // The high half of the time goes first. The interface states no resolution, so readers take
    // the pcapng default of microseconds.
    packet.u32(static_cast<quint32>(time >> 32));
    packet.u32(static_cast<quint32>(time & 0xFFFFFFFFu));
    // Captured and original length are equal because frames are never cut; neither counts the
    // padding raw() adds.
    packet.u32(static_cast<quint32>(data.size()));
    packet.u32(static_cast<quint32>(data.size()));
    packet.raw(data);
    char flagBytes[4];
    qToLittleEndian(flags, flagBytes);
    packet.option(OPT_EPB_FLAGS, QByteArray(flagBytes, 4));
    return writeBlock(packet.bytes());
}

bool FrameCapture::writeBlock(const QByteArray &block)
{
    if (file_.write(block) == block.size())
        return true;
    // The text is formed before close(), which can reset the file's error string.
    error_ = QStringLiteral("cannot write the capture %1: %2")
                 .arg(file_.fileName(), file_.errorString());
    // A block cut short would end what a reader can open: nothing more.
    file_.close();
    return false;
}
