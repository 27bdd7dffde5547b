// Reading replies: the frame gathered from what arrives, and the frame judged
// against its request: good replies of every function, each failure with its
// status and message, and garbage of every kind.
#include "poll_options.h"
#include "poll_status.h"
#include "reply_parser.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using frames::frame;
using frames::frameWithLrc;

namespace {

// Replies are judged against options from the real parser, so a test states its request as a
// command line. The function returns a value, and gtest's ASSERT macros need a void function;
// hence EXPECT, and after a refused line the options are still returned and the test goes on.
PollOptions request(const std::string &line)
{
    QStringList arguments{QStringLiteral("modbus-ascii-poll")};
    arguments += QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    PollOptions options;
    QString error;
    EXPECT_TRUE(parsePollOptions(arguments, &options, &error)) << error.toStdString();
    return options;
}

// The size is passed on because some inputs hold zero bytes; a conversion from a plain C string
// would end at the first one.
QByteArray bytes(const std::string &text)
{
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

// Works on its own copy, so the text passed in stays as it was. The position must lie inside the
// text. It serves to place a zero byte, at which a std::string made from a literal would end.
std::string withByte(std::string text, size_t at, char c)
{
    text[at] = c;
    return text;
}

// Asks station 1, function 3, for two registers from address 0, so a good reply has a byte count
// of 4. The failure rows that use it each break one part of such a reply.
const char READ_TWO[] = "-a 1 -t 4 -r 1 -c 2 host:502";

TEST(ParseReply, GoodRepliesGiveTheirValues)
{
    // Each register arrives high byte first, so the data bytes 12 34 AB CD become 0x1234 and
    // 0xABCD.
    const Reply registers = parseReply(request(READ_TWO), bytes(frame("0103 04 1234 ABCD")));
    EXPECT_EQ(EXIT_OK, registers.status);
    EXPECT_EQ((QVector<quint16>{0x1234, 0xABCD}), registers.words);

    // Lowercase digits are read too.
    EXPECT_EQ(EXIT_OK, parseReply(request(READ_TWO), bytes(":0103041234abcd3a\r\n")).status);

    // The reply says only that two bytes follow; that ten coils are meant comes from the request.
    // 8D gives the first eight from its lowest bit up, 1 0 1 1 0 0 0 1, and 03 the last two; its
    // upper six bits are filling and must not appear in the result.
    const Reply coils =
        parseReply(request("-a 1 -t 0 -r 1 -c 10 host:502"), bytes(frame("0101 02 8D 03")));
    EXPECT_EQ(EXIT_OK, coils.status);
    EXPECT_EQ((QVector<bool>{1, 0, 1, 1, 0, 0, 0, 1, 1, 1}), coils.bits);

    // One byte holds all three inputs: 05 is binary 101, read as 1, 0, 1, and the five bits above
    // are dropped.
    const Reply inputs =
        parseReply(request("-a 3 -t 1 -r 1 -c 3 host:502"), bytes(frame("0302 01 05")));
    EXPECT_EQ(EXIT_OK, inputs.status);
    EXPECT_EQ((QVector<bool>{1, 0, 1}), inputs.bits);

    // A write of one register or coil is answered with its address and value, a write of several
    // with the address and the quantity: three registers from reference 101 give 0064 0003,
    // without the values.
    const struct {
        const char *line;
        std::string reply;
    } writes[] = {
        {"-a 1 -t 4 -r 101 host:502 4660", frame("0106 0064 1234")},
        {"-a 1 -t 4 -r 101 host:502 12 13 14", frame("0110 0064 0003")},
        {"-a 1 -t 0 -r 5 host:502 1", frame("0105 0004 FF00")},
        {"-a 1 -t 0 -r 5 host:502 0", frame("0105 0004 0000")},
        {"-a 1 -t 0 -r 1 host:502 1 0 1", frame("010F 0000 0003")},
    };
    for (const auto &w : writes) {
        SCOPED_TRACE(w.line);
        const Reply reply = parseReply(request(w.line), bytes(w.reply));
        EXPECT_EQ(EXIT_OK, reply.status) << reply.message.toStdString();
    }
}

// Each row must give the right status and the right text, since several faults share a status. A
// reply that is too short counts as truncated and one that is too long as malformed: with a byte
// count of 4, two data bytes are truncated, while four data bytes after a count of 2 are
// malformed.
TEST(ParseReply, EveryFailureHasItsStatusAndSaysWhatWentWrong)
{
    const struct {
        const char *what;
        const char *line;
        // An exception reply carries the function code with its top bit set, so 83 answers
        // function 3 and 84 belongs to function 4. The LRC is the negated sum of the bytes:
        // 01+03+04+12+34+AB+CD ends in C6, which makes 3A, so 00 is wrong there. In ":00" the only
        // pair is the LRC of no bytes at all, so the LRC agrees and the length is what fails.
        std::string reply;
        int status;
        // Positions in the messages count from 0 and include the ":", which puts the 'G' of its
        // row at 14.
        const char *message;
    } cases[] = {
        {"exception 2", READ_TWO, frame("0183 02"), EXIT_EXCEPTION,
         "exception 2: illegal data address (station 1, function 3)"},
        {"exception 1", READ_TWO, frame("0183 01"), EXIT_EXCEPTION,
         "exception 1: illegal function"},
        {"exception 3", READ_TWO, frame("0183 03"), EXIT_EXCEPTION,
         "exception 3: illegal data value"},
        {"exception 4", READ_TWO, frame("0183 04"), EXIT_EXCEPTION,
         "exception 4: server device failure"},
        {"exception 8", READ_TWO, frame("0183 08"), EXIT_EXCEPTION,
         "exception 8: memory parity error"},
        {"an unknown exception", READ_TWO, frame("0183 63"), EXIT_EXCEPTION,
         "exception 99: unknown exception code"},
        {"exception without code", READ_TWO, frame("0183"), EXIT_TRUNCATED, "no exception code"},
        {"exception too long", READ_TWO, frame("0183 0202"), EXIT_MALFORMED,
         "4 bytes where 3 are due"},
        {"bad LRC", READ_TWO, frameWithLrc("0103 04 1234 ABCD", "00"), EXIT_BAD_LRC,
         "bad LRC in the reply \":0103041234ABCD00\\r\\n\": it carries 00, its bytes give 3A"},
        {"other station", READ_TWO, frame("0203 04 1234 ABCD"), EXIT_OTHER_STATION,
         "reply from station 2, not from station 1"},
        {"other function", READ_TWO, frame("0104 04 1234 ABCD"), EXIT_OTHER_FUNCTION,
         "reply for function 4, not for function 3"},
        {"other function's exception", READ_TWO, frame("0184 02"), EXIT_OTHER_FUNCTION,
         "reply for function 4 (an exception reply), not for function 3"},
        {"fewer data than the byte count", READ_TWO, frame("0103 04 1234"), EXIT_TRUNCATED,
         "reply cut short: the byte count is 4, 2 data bytes follow"},
        {"no byte count", READ_TWO, frame("0103"), EXIT_TRUNCATED, "without the byte count"},
        {"no function code", READ_TWO, frame("01"), EXIT_TRUNCATED,
         "1 byte, without a function code"},
        {"no bytes at all", READ_TWO, ":00\r\n", EXIT_TRUNCATED, "0 bytes"},
        {"more data than the byte count", READ_TWO, frame("0103 02 1234 ABCD"), EXIT_MALFORMED,
         "the byte count is 2, 4 data bytes follow"},
        {"fewer registers than asked", READ_TWO, frame("0103 02 1234"), EXIT_MALFORMED,
         "reply carries 2 data bytes, 4 are due for 2 registers"},
        {"a short write reply", "-t 4 -r 1 host:502 5", frame("0106 0000"), EXIT_TRUNCATED,
         "4 bytes where a write is answered with 6"},
        {"a long write reply", "-t 4 -r 1 host:502 5", frame("0106 0000 0005 00"), EXIT_MALFORMED,
         "7 bytes where a write is answered with 6"},
        {"another value echoed", "-t 4 -r 1 host:502 5", frame("0106 0000 0006"), EXIT_MALFORMED,
         "address 0 value 0x0006, but address 0 value 0x0005 was sent"},
        {"another quantity", "-t 4 -r 1 host:502 5 6", frame("0110 0000 0003"), EXIT_MALFORMED,
         "address 0 quantity 0x0003, but address 0 quantity 0x0002 was sent"},
        {"another address", "-t 0 -r 1 host:502 1", frame("0105 0001 FF00"), EXIT_MALFORMED,
         "address 1 value 0xFF00, but address 0 value 0xFF00 was sent"},
        {"not hexadecimal", READ_TWO, ":0103041234ABCG3A\r\n", EXIT_MALFORMED,
         "the character 'G' at position 14 is no hexadecimal digit"},
        {"a control character", READ_TWO, withByte(":0103041234ABCD3A\r\n", 6, '\0'),
         EXIT_MALFORMED, "the character 0x00 at position 6"},
        {"odd length", READ_TWO, ":0103041234ABCD3\r\n", EXIT_MALFORMED,
         "an odd number of characters"},
        {"LF without CR", READ_TWO, ":0103041234ABCD3A\n", EXIT_MALFORMED, "not ':' ... CR LF"},
        {"too long", READ_TWO, ":" + std::string(1200, '0') + "\r\n", EXIT_MALFORMED, "too long"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Reply reply = parseReply(request(c.line), bytes(c.reply));
        EXPECT_EQ(c.status, reply.status);
        EXPECT_NE(std::string::npos, reply.message.toStdString().find(c.message))
            << reply.message.toStdString();
        // A failed reply must carry no values, not even those read before the fault was found, or
        // a caller could show them as good data.
        EXPECT_TRUE(reply.words.isEmpty() && reply.bits.isEmpty());
    }
}

TEST(ReplyAfterSilence, TellsASilentStationFromACutReply)
{
    // The timeout is fixed at 0.5 s because the messages quote it, and because the wording depends
    // on how the quiet time compares with the whole wait.
    const PollOptions read = request(std::string(READ_TWO) + " -o 0.5");
    const struct {
        const char *what;
        std::string received;
        bool closed;
        // "Then nothing" is said when the line was quiet for at least about half the wait: 0.26 s
        // of 0.5 s passes and prints as 0.3 s, 0.2 s does not. Noise before the frame also rules
        // it out, even with 0.4 s of quiet; the message then gives all bytes received, 7 for
        // "zz:0103".
        double quietSeconds;  // before the end of the wait
        int status;
        const char *message;
    } cases[] = {
        {"nothing", "", false, 0.5, EXIT_TIMEOUT, "no reply from station 1 within 0.5 s"},
        {"only noise", "\x01\x02zz", false, 0.4, EXIT_TIMEOUT,
         "no reply from station 1 within 0.5 s (only 4 bytes outside a frame: \"\\x01\\x02zz\")"},
        {"half a frame", ":010304", false, 0.5, EXIT_TRUNCATED,
         "reply cut short: 7 characters \":010304\", then nothing for 0.5 s"},
        {"half a frame, quiet for half the wait", ":010304", false, 0.26, EXIT_TRUNCATED,
         "reply cut short: 7 characters \":010304\", then nothing for 0.3 s"},
        {"half a frame, quiet for less than half the wait", ":010304", false, 0.2, EXIT_TRUNCATED,
         "reply cut short: 7 characters \":010304\", the end of 7 bytes with no frame in 0.5 s "
         "(the last 0.2 s before the end)"},
        // Bytes that kept coming are said, never "nothing".
        {"half a frame still arriving", ":010304", false, 0.01, EXIT_TRUNCATED,
         "reply cut short: 7 characters \":010304\", the end of 7 bytes with no frame in 0.5 s "
         "(the last 0.0 s before the end)"},
        {"a flood of starts", std::string(1000000, ':'), false, 0.0, EXIT_TRUNCATED,
         "reply cut short: 1 characters \":\", the end of 1,000,000 bytes with no frame in 0.5 s "
         "(the last 0.0 s before the end)"},
        {"noise, then half a frame and quiet", "zz:0103", false, 0.4, EXIT_TRUNCATED,
         "reply cut short: 5 characters \":0103\", the end of 7 bytes with no frame in 0.5 s "
         "(the last 0.4 s before the end)"},
        {"half a frame, then closed", ":0103", true, 0.5, EXIT_TRUNCATED,
         "then the connection closed"},
        {"closed", "", true, 0.5, EXIT_LINE_LOST, "the connection closed before station 1 replied"},
        {"no end", ":" + std::string(2000, '0'), false, 0.0, EXIT_MALFORMED,
         "1100 characters and no CR LF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // In the flood of starts each ":" abandons the one before, so one character is left as the
        // frame while the message still counts all 1,000,000 bytes.
        ReplyAssembler assembler;
        assembler.feed(bytes(c.received));
        // This must hold for the row without an end too: a frame given up as too long is not a
        // complete one, and it is replyAfterSilence() that reports it.
        EXPECT_FALSE(assembler.complete());
        const Reply reply = replyAfterSilence(read, assembler, c.closed, c.quietSeconds);
        EXPECT_EQ(c.status, reply.status);
        EXPECT_NE(std::string::npos, reply.message.toStdString().find(c.message))
            << reply.message.toStdString();
    }
}

// The closed flag is the same as for TCP, but the serial target changes the wording from a closed
// connection to a device that went away. The status still depends on what had arrived: nothing is
// a lost line, a started frame is a truncated reply.
TEST(ReplyAfterSilence, OnASerialLineTheDeviceGoesAway)
{
    const PollOptions read = request("-a 1 -t 4 -r 1 -c 2 /dev/ttyUSB0");
    const struct {
        std::string received;
        int status;
        const char *message;
    } cases[] = {
        {"", EXIT_LINE_LOST, "the device went away before station 1 replied"},
        {":0103", EXIT_TRUNCATED,
         "reply cut short: 5 characters \":0103\", then the device went away"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.received);
        ReplyAssembler assembler;
        assembler.feed(bytes(c.received));
        // No quiet time at all is passed, so the result has to come from the closed flag and not
        // from a wait that ran out.
        const Reply reply = replyAfterSilence(read, assembler, true, 0.0);
        EXPECT_EQ(c.status, reply.status);
        EXPECT_NE(std::string::npos, reply.message.toStdString().find(c.message))
            << reply.message.toStdString();
    }
}

TEST(ReplyAssembler, GathersOneFrameFromPiecesAndSetsNoiseAside)
{
    // The calls build on each other and their order matters: noise, a start in two pieces, a new
    // start that sends ":0103" to the noise, then the end.
    ReplyAssembler assembler;
    EXPECT_FALSE(assembler.feed("\r\nxx"));
    EXPECT_FALSE(assembler.feed(":01"));
    EXPECT_FALSE(assembler.feed("03"));
    // A fresh ":" abandons the start before it.
    EXPECT_FALSE(assembler.feed(":0103041234"));
    // feed() returns true once CR LF completes the frame. The ":0203" behind it belongs neither to
    // the frame nor to the noise, as the next checks show.
    EXPECT_TRUE(assembler.feed("ABCD3A\r\n:0203"));
    EXPECT_TRUE(assembler.complete());
    EXPECT_EQ(QByteArray(":0103041234ABCD3A\r\n"), assembler.frame());
    EXPECT_EQ(QByteArray("\r\nxx:0103"), assembler.noise());
    // After reset() the same assembler can take another reply, so the frame and its completion
    // must both be gone.
    assembler.reset();
    EXPECT_TRUE(assembler.frame().isEmpty());
    EXPECT_FALSE(assembler.complete());
}

// Floods of what never makes a reply, 4 MB each in 64 KiB pieces: the
// assembler holds at most a frame's worth and the first noise, counts all
// of it, and still takes a good reply that follows noise.
TEST(ReplyAssembler, HoldsABoundedExcerptOfAFlood)
{
    const struct {
        // Fed once before the flood. The ":" opens a frame that the zeros then lengthen without
        // end; with nothing first, digits alone never start one, and each ":0103" throws away the
        // start before it.
        QByteArray first;
        QByteArray pattern;  // after first, over and over
        bool ends;           // the assembler gives up (too long)
    } cases[] = {
        {"", "0123456789", false},
        {"", "\r\n", false},
        {"", ":0103", false},
        {":", "0000", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.first + c.pattern).constData());
        QByteArray piece;
        // The piece is made of whole patterns and may go a little over 64 KiB: ten digits fill it
        // to 65540 bytes. Cutting it to size would break the pattern where two pieces meet.
        while (piece.size() < 64 * 1024)
            piece += c.pattern;
        ReplyAssembler assembler;
        assembler.feed(c.first);
        qint64 fed = c.first.size();
        // The loop ends after 4 MiB or when feed() returns true. In that case the last piece is
        // not added to fed, which is why the count of noise below is not derived from fed for the
        // flood that ends.
        while (fed < (4 << 20) && !assembler.feed(piece))
            fed += piece.size();
        EXPECT_EQ(c.ends, assembler.overflowed());
        // All but the frame so far is counted as noise.
        EXPECT_EQ(c.ends ? 0 : fed - assembler.frame().size(), assembler.noiseBytes());
        // The kept excerpt and the counter are separate: noise() stops growing at MAX_NOISE_KEPT,
        // while noiseBytes() goes on counting.
        EXPECT_LE(assembler.noise().size(), MAX_NOISE_KEPT);
        EXPECT_LE(assembler.frame().size(), MAX_REPLY_CHARS);
        // The excerpt holds the beginning of the flood, not its latest bytes. For the overlong
        // frame there is no noise at all, so the comparison must be false.
        EXPECT_EQ(!c.ends, assembler.noise().startsWith(c.first + c.pattern));
    }
    // A long run of noise must not use up the room for a frame: the reply after 100000 stray bytes
    // is still taken whole.
    ReplyAssembler assembler;
    assembler.feed(QByteArray(100000, 'x'));
    EXPECT_TRUE(assembler.feed(":0103041234ABCD3A\r\n"));
    EXPECT_EQ(QByteArray(":0103041234ABCD3A\r\n"), assembler.frame());
    EXPECT_EQ(100000, assembler.noiseBytes());
    EXPECT_EQ(QByteArray(MAX_NOISE_KEPT, 'x'), assembler.noise());
}

// Random bytes, and good replies with a character damaged, fed in random pieces:
// whatever arrives, the assembler and the parser stay within what they were
// given, and a reply passes only when it says what the request asks for.
TEST(ParseReply, SurvivesGarbage)
{
    const PollOptions read = request(READ_TWO);
    const std::string good = frame("0103 04 1234 ABCD");
    // A fixed seed lets a failing round come back in the next run.
    std::mt19937 random(20261225);
    // Mostly characters that belong in a frame, so that random input gets past the first checks
    // now and then. The array holds a zero byte of its own; sizeof less one drops just the
    // terminator, where strlen would stop early and lose the last two characters.
    const char alphabet[] = ":0123456789ABCDEFabcdefG\r\n\x00\xff";
    int passed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string input;
        if (round % 2 == 0) {
            const int length = static_cast<int>(random() % 40);
            for (int i = 0; i < length; ++i)
                input += alphabet[random() % (sizeof alphabet - 1)];
        } else {
            // One character changed: the LRC catches every such change
            // (two could make up for each other).
            input = good;
            // The new character may equal the old one or be the same letter in lower case, which
            // leaves a good reply. With 28 characters to choose from, that happens in at least one
            // of 28 such rounds on average.
            input[random() % input.size()] = alphabet[random() % (sizeof alphabet - 1)];
        }
        ReplyAssembler assembler;
        // Pieces of one to five bytes put the cuts at any place, also between CR and LF. The last
        // piece may reach past the end: substr() shortens it, and the loop stops before a start
        // beyond the end. An empty input feeds nothing and is judged as silence.
        for (size_t at = 0; at < input.size();) {
            const size_t piece = 1 + random() % 5;
            assembler.feed(bytes(input.substr(at, piece)));
            at += piece;
        }
        // The same choice a caller has to make: a complete frame is parsed, anything else is
        // explained by replyAfterSilence(), with the line reported closed in every third round.
        const Reply reply = assembler.complete()
            ? parseReply(read, assembler.frame())
            : replyAfterSilence(read, assembler, round % 3 == 0, 0.5);
        // This relies on the failure codes lying in one unbroken range from EXIT_TIMEOUT to
        // EXIT_LINE_LOST; a new reply status outside it would fail here.
        EXPECT_TRUE((reply.status >= EXIT_TIMEOUT && reply.status <= EXIT_LINE_LOST)
                    || reply.status == EXIT_OK);
        if (reply.status == EXIT_OK) {
            ++passed;
            // Only the good reply passes, its letters in either case.
            EXPECT_EQ(QByteArray(good.data()).toUpper(), assembler.frame().toUpper());
            EXPECT_EQ((QVector<quint16>{0x1234, 0xABCD}), reply.words);
        } else {
            // Whatever arrived, a failure without a message would leave the user with a bare exit
            // status.
            EXPECT_FALSE(reply.message.isEmpty());
        }
    }
    // Without this the checks on good replies could go unused, for instance if the parser refused
    // everything, and the test would still pass.
    EXPECT_GT(passed, 0);
}

}  // namespace
