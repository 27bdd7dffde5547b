// The command line of a conformance run: the scratch ranges in the counting
// of -r, the profile, and what a run refuses (values, a broadcast station,
// the options of a single request) before any port is opened.
#include "poll_options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first entry stands for the program's name. The line is split at spaces, so no argument in
// these tests can contain one.
QStringList commandLine(const std::string &line)
{
    QStringList arguments{QStringLiteral("modbus-ascii-poll")};
    arguments += QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return arguments;
}

// A range is written REFERENCE:COUNT and kept as protocol addresses with an inclusive end: 101:130
// starts at 100 and ends at 100 + 130 - 1 = 229. A repeated option adds a range, in the order
// given.
TEST(ConformanceOptions, ScratchRangesCountAsTheReferencesDo)
{
    PollOptions o;
    QString error;
    ASSERT_TRUE(parsePollOptions(commandLine("--conformance --scratch-words 101:130 "
                                             "--scratch-words 60000:3 --scratch-bits 1:65536 "
                                             "host:502"),
                                 &o, &error))
        << error.toStdString();
    ASSERT_TRUE(o.conformance.enabled);
    EXPECT_EQ(ConformanceProfile::Driver, o.conformance.profile);
    // An ASSERT, since the lines after it index into the list.
    ASSERT_EQ(2, o.conformance.scratchWords.size());
    EXPECT_EQ(100, o.conformance.scratchWords[0].first);
    EXPECT_EQ(229, o.conformance.scratchWords[0].last());
    EXPECT_EQ(59999, o.conformance.scratchWords[1].first);
    EXPECT_EQ(60001, o.conformance.scratchWords[1].last());
    ASSERT_EQ(1, o.conformance.scratchBits.size());
    // 1:65536 covers the whole address space, 0 to 65535, so the largest possible range has to be
    // accepted.
    EXPECT_EQ(0, o.conformance.scratchBits[0].first);
    EXPECT_EQ(65535, o.conformance.scratchBits[0].last());

    PollOptions zero;
    ASSERT_TRUE(parsePollOptions(commandLine("--conformance -0 --profile generic "
                                             "--scratch-words 0:10 --junit out.xml /dev/ttyUSB0"),
                                 &zero, &error))
        << error.toStdString();
    EXPECT_EQ(ConformanceProfile::Generic, zero.conformance.profile);
    // With -0 the reference is the address itself, so 0:10 runs from 0 to 9.
    EXPECT_EQ(0, zero.conformance.scratchWords[0].first);
    EXPECT_EQ(9, zero.conformance.scratchWords[0].last());
    EXPECT_EQ(QStringLiteral("out.xml"), zero.conformance.junitPath);
}

TEST(ConformanceOptions, RefusedCommandLines)
{
    // The expected messages are fragments, searched for within the error. Some ranges fail only at
    // their end: 65536:2 starts on the last 1-based reference and would need 65537, and 65535:2
    // does the same under -0.
    const struct {
        const char *line;
        const char *message;
    } cases[] = {
        {"--conformance --scratch-words 0:5 host:502", "bad --scratch-words \"0:5\""},
        {"--conformance --scratch-words 65536:2 host:502", "bad --scratch-words"},
        {"--conformance -0 --scratch-bits 65535:2 host:502", "bad --scratch-bits"},
        {"--conformance --scratch-bits 5 host:502", "REFERENCE:COUNT"},
        {"--conformance --scratch-words 10:0 host:502", "bad --scratch-words"},
        {"--conformance --profile strict host:502", "bad profile \"strict\": driver or generic"},
        {"--conformance host:502 7", "a conformance run takes no values to write"},
        {"--conformance -a 0 host:502", "station 0 is the broadcast address"},
        {"--conformance -t 3 host:502", "-t sets a poll's request"},
        {"--conformance -c 5 host:502", "-c sets a poll's request"},
        {"--conformance --retries 2 host:502", "--retries sets a poll's request"},
        {"--scratch-words 1:5 host:502", "--scratch-words belongs to a conformance run"},
        {"--junit x.xml host:502", "--junit belongs to a conformance run"},
    };
    for (const auto &c : cases) {
        // Names the command line in a failure's output; the EXPECTs below let the remaining cases
        // run after one fails.
        SCOPED_TRACE(c.line);
        PollOptions o;
        QString error;
        EXPECT_FALSE(parsePollOptions(commandLine(c.line), &o, &error));
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.message))) << error.toStdString();
    }
}

}  // namespace
