// Frames in words, as every trace and the monitor show them: each function
// code in both directions, replies read beside their request and without it,
// the values in each register format, and each reason a frame is refused. A
// golden file pins the traced form of a set of frames character for
// character.
#include "common/frame_words.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <QFile>

#include <string>
#include <vector>

using frames::frame;
using frames::frameWithLrc;

namespace {

constexpr FrameDirection TO = FrameDirection::ToSlave;
constexpr FrameDirection FROM = FrameDirection::ToMaster;

QByteArray bytes(const std::string &text) { return QByteArray(text.data(), int(text.size())); }

struct Case {
    const char *name;
    FrameDirection direction;
    std::string frame;
    std::string request;  // the request a reply answers, or empty
    RegisterFormat format;
    FrameFault fault;
    int station;
    const char *words;
};

const Case CASES[] = {
    // Requests, one a function code.
    {"read holding registers", TO, frame("01030000000A"), "", RegisterFormat::Unsigned,
     FrameFault::None, 1, "station 1: read 10 holding registers from 0"},
    {"read one input register", TO, frame("110400640001"), "", RegisterFormat::Unsigned,
     FrameFault::None, 17, "station 17: read 1 input register from 100"},
    {"read coils", TO, frame("01010011000D"), "", RegisterFormat::Unsigned, FrameFault::None, 1,
     "station 1: read 13 coils from 17"},
    {"read discrete inputs", TO, frame("010200000001"), "", RegisterFormat::Unsigned,
     FrameFault::None, 1, "station 1: read 1 discrete input from 0"},
    {"read with bytes after its fields", TO, frame("0103000000010000"), "",
     RegisterFormat::Unsigned, FrameFault::None, 1,
     "station 1: read 1 holding register from 0 (and 2 more bytes)"},
    {"write coil on", TO, frame("01050011FF00"), "", RegisterFormat::Unsigned, FrameFault::None, 1,
     "station 1: write coil 17 on"},
    {"write coil off", TO, frame("010500110000"), "", RegisterFormat::Unsigned, FrameFault::None, 1,
     "station 1: write coil 17 off"},
    {"write coil neither on nor off", TO, frame("010500111234"), "", RegisterFormat::Unsigned,
     FrameFault::None, 1, "station 1: write coil 17 0x1234 (neither on nor off)"},
    {"write register", TO, frame("01060064FFFF"), "", RegisterFormat::Unsigned, FrameFault::None, 1,
     "station 1: write register 100: 65535"},
    {"write register, signed", TO, frame("01060064FFFF"), "", RegisterFormat::Signed,
     FrameFault::None, 1, "station 1: write register 100: -1"},
    {"write register, a 32-bit format shows it unsigned", TO, frame("01060064FFFF"), "",
     RegisterFormat::Float32, FrameFault::None, 1, "station 1: write register 100: 65535"},
    {"write registers", TO, frame("011000640003060001000200 03"), "", RegisterFormat::Unsigned,
     FrameFault::None, 1, "station 1: write 3 registers at 100: 1, 2, 3"},
    {"write registers, hexadecimal", TO, frame("01100064000204ABCD0001"), "", RegisterFormat::Hex,
     FrameFault::None, 1, "station 1: write 2 registers at 100: 0xABCD, 0x0001"},
    {"write registers, a float", TO, frame("011000000002043FC00000"), "", RegisterFormat::Float32,
     FrameFault::None, 1, "station 1: write 2 registers at 0: 1.5"},
    {"write registers short of data", TO, frame("01100064000306000100"), "",
     RegisterFormat::Unsigned, FrameFault::None, 1,
     "station 1: write 3 registers at 100: 1 (3 data bytes where 6 are due)"},
    {"write coils", TO, frame("010F0011000A02CD01"), "", RegisterFormat::Unsigned, FrameFault::None,
     1, "station 1: write 10 coils at 17: on, off, on, on, off, off, on, on, on, off"},
    {"broadcast write", TO, frame("00060005000A"), "", RegisterFormat::Unsigned, FrameFault::None,
     0, "station 0: write register 5: 10"},
    {"unknown function", TO, frame("010700000000"), "", RegisterFormat::Unsigned, FrameFault::None,
     1, "station 1: function 7 (unknown function): 00 00 00 00"},

    // Replies, beside their request and alone.
    {"registers read", FROM, frame("0103060001000200 03"), frame("010300640003"),
     RegisterFormat::Unsigned, FrameFault::None, 1,
     "station 1: 3 holding registers from 100: 1, 2, 3"},
    {"registers read, no request", FROM, frame("010306000100020003"), "", RegisterFormat::Unsigned,
     FrameFault::None, 1, "station 1: 3 holding registers: 1, 2, 3"},
    {"registers read as 32-bit integers, low word first", FROM, frame("030404FFFEFFFF"),
     frame("030400000002"), RegisterFormat::Int32, FrameFault::None, 3,
     "station 3: 2 input registers from 0: -2"},
    {"registers read short of the request", FROM, frame("0103020001"), frame("010300000002"),
     RegisterFormat::Unsigned, FrameFault::None, 1,
     "station 1: 2 holding registers from 0: 1 (2 data bytes where 4 are due)"},
    {"byte count unlike the data", FROM, frame("0103040001"), "", RegisterFormat::Unsigned,
     FrameFault::None, 1, "station 1: 1 holding register: 1 (byte count 4, 2 data bytes)"},
    {"coils read", FROM, frame("010102CD01"), frame("01010011000A"), RegisterFormat::Unsigned,
     FrameFault::None, 1,
     "station 1: 10 coils from 17: on, off, on, on, off, off, on, on, on, off"},
    {"inputs read, no request: every bit of the bytes", FROM, frame("01020105"), "",
     RegisterFormat::Unsigned, FrameFault::None, 1,
     "station 1: 8 discrete inputs (1 byte): on, off, on, off, off, off, off, off"},
    {"a reply for another function than the request's is read alone", FROM, frame("01040100"),
     frame("010300000001"), RegisterFormat::Unsigned, FrameFault::None, 1,
     "station 1: 0 input registers (and a byte more)"},
    {"no coils read", FROM, frame("010100"), frame("010100000000"), RegisterFormat::Unsigned,
     FrameFault::None, 1, "station 1: 0 coils from 0"},
    {"coil written", FROM, frame("01050011FF00"), "", RegisterFormat::Unsigned, FrameFault::None, 1,
     "station 1: wrote coil 17 on"},
    {"register written", FROM, frame("010600640005"), "", RegisterFormat::Unsigned,
     FrameFault::None, 1, "station 1: wrote register 100: 5"},
    {"registers written", FROM, frame("011000640003"), "", RegisterFormat::Unsigned,
     FrameFault::None, 1, "station 1: wrote 3 registers at 100"},
    {"coils written", FROM, frame("010F0011000A"), "", RegisterFormat::Unsigned, FrameFault::None,
     1, "station 1: wrote 10 coils at 17"},
    {"exception", FROM, frame("018302"), "", RegisterFormat::Unsigned, FrameFault::None, 1,
     "station 1: exception 2 (illegal data address) to read holding registers"},
    {"exception to an unknown function", FROM, frame("018701"), "", RegisterFormat::Unsigned,
     FrameFault::None, 1, "station 1: exception 1 (illegal function) to unknown function"},
    {"a read reply taken as a request", TO, frame("0103020005"), "", RegisterFormat::Unsigned,
     FrameFault::TooShort, -1, "too short: 15 characters where a request has at least 17"},

    // What the driver refuses, and why.
    {"bad LRC, still read", TO, frameWithLrc("010300000001", "00"), "", RegisterFormat::Unsigned,
     FrameFault::BadLrc, 1,
     "station 1: read 1 holding register from 0; bad LRC: 00 where FB is due"},
    {"lowercase LRC", TO, frameWithLrc("01030000000a", "f2"), "", RegisterFormat::Unsigned,
     FrameFault::LowercaseLrc, 1,
     "station 1: read 10 holding registers from 0; lowercase LRC: f2 where F2 is due"},
    {"lowercase data with an uppercase LRC is fine", TO, frameWithLrc("01030000000a", "F2"), "",
     RegisterFormat::Unsigned, FrameFault::None, 1, "station 1: read 10 holding registers from 0"},
    {"too short", TO, ":0103FC\r\n", "", RegisterFormat::Unsigned, FrameFault::TooShort, -1,
     "too short: 9 characters where a request has at least 17"},
    {"a reply as short as an exception", FROM, ":0103FC\r\n", "", RegisterFormat::Unsigned,
     FrameFault::TooShort, -1, "too short: 9 characters where a reply has at least 11"},
    {"no colon", TO, "x010300000001FB\r\n", "", RegisterFormat::Unsigned, FrameFault::NoStart, -1,
     "no \":\" first: it begins with \"x\""},
    {"no CR LF", TO, ":010300000001FB\n\r", "", RegisterFormat::Unsigned, FrameFault::NoEnd, -1,
     "no CR LF last: it ends in \"\\n\\r\""},
    {"odd length: read as the driver reads it", TO, ":0103000000010FB\r\n", "",
     RegisterFormat::Unsigned, FrameFault::OddLength, 1,
     "station 1: read 1 holding register from 0; odd length: 15 characters between \":\" and "
     "CR LF, \"0\" belongs to no byte"},
    {"odd length and a bad LRC", TO, ":010300000001XFC\r\n", "", RegisterFormat::Unsigned,
     FrameFault::BadLrc, 1,
     "station 1: read 1 holding register from 0; odd length: 15 characters between \":\" and "
     "CR LF, \"X\" belongs to no byte; bad LRC: FC where FB is due"},
    {"odd length, a reply", FROM, ":01830257A\r\n", "", RegisterFormat::Unsigned,
     FrameFault::OddLength, 1,
     "station 1: exception 2 (illegal data address) to read holding registers; odd length: 9 "
     "characters between \":\" and CR LF, \"5\" belongs to no byte"},
    {"not hex", TO, ":01030000000GFC\r\n", "", RegisterFormat::Unsigned, FrameFault::NotHex, -1,
     "not hex: \"G\" at position 12"},
    {"not hex in the LRC", TO, ":010300000001F.\r\n", "", RegisterFormat::Unsigned,
     FrameFault::NotHex, -1, "not hex: \".\" at position 14"},
};

TEST(FrameWords, EachFrameReadsAsItsWordsSay)
{
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        WordsFormat format;
        format.format = c.format;
        format.lowWordFirst = std::string(c.name).find("low word first") != std::string::npos;
        const FrameReading r = readFrame(bytes(c.frame), c.direction, bytes(c.request), format);
        EXPECT_EQ(r.words.toStdString(), c.words);
        EXPECT_EQ(r.fault, c.fault);
        EXPECT_EQ(r.station, c.station);
    }
}

TEST(FrameWords, AnExceptionReplyTellsItsCodeAndFunction)
{
    const FrameReading r = readFrame(bytes(frame("0190 03")), FROM);
    EXPECT_EQ(r.exception, 3);
    EXPECT_EQ(r.function, 0x90);
    EXPECT_EQ(readFrame(bytes(frame("011000640003")), FROM).exception, 0);
}

TEST(FrameWords, NoFrameLengthReadsOutsideTheFrame)
{
    // Every cut of a long request, in both directions: no crash and a word.
    const std::string whole = frame("01100064000306000100020003");
    for (size_t length = 0; length <= whole.size(); ++length) {
        for (const FrameDirection d : {TO, FROM}) {
            const FrameReading r = readFrame(bytes(whole.substr(0, length)), d, bytes(whole));
            EXPECT_FALSE(r.words.isEmpty()) << length;
        }
    }
}

// The frames of the golden file, in its order.
struct Traced {
    FrameDirection direction;
    std::string frame;
    std::string request;
};

const Traced GOLDEN[] = {
    {TO, frame("01030000000A"), ""},
    {FROM, frame("0103140000000100020003000400050006000700080009"), frame("01030000000A")},
    {TO, frame("01050011FF00"), ""},
    {FROM, frame("01050011FF00"), frame("01050011FF00")},
    {TO, frame("011000640003060001000200 03"), ""},
    {FROM, frame("011000640003"), frame("011000640003060001000200 03")},
    {TO, frame("010F0011000A02CD01"), ""},
    {FROM, frame("018302"), frame("0103EA600001")},
    {FROM, frame("018308"), ""},
    {TO, frameWithLrc("010300000002", "FB"), ""},
    {TO, frameWithLrc("010300000002", "fa"), ""},
    {TO, ":01\x02\r\n", ""},
    {TO, ":01030000000GFC\r\n", ""},
};

TEST(FrameWords, TracedFramesMatchTheGoldenFile)
{
    QFile file(QStringLiteral(MAS_TRACED_FRAMES_GOLDEN));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << MAS_TRACED_FRAMES_GOLDEN;
    const QStringList expected =
        QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList actual;
    for (const Traced &t : GOLDEN)
        actual << tracedFrame(bytes(t.frame), t.direction, bytes(t.request));
    EXPECT_EQ(actual.join(QLatin1Char('\n')).toStdString(),
              expected.join(QLatin1Char('\n')).toStdString());
}

}  // namespace
