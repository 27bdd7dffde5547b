// Register words shown in each format and word order, as a read prints them.
#include "poll_options.h"
#include "poll_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Splits the line at spaces, puts the program name in front as argument zero and parses it, then
// renders each shown value as "reference/address text json". A line the parser refuses is reported
// by EXPECT_TRUE, but the function still runs on.
std::vector<std::string> shown(const std::string &line, const QVector<quint16> &words)
{
    QStringList arguments{QStringLiteral("modbus-ascii-poll")};
    arguments += QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    PollOptions options;
    QString error;
    EXPECT_TRUE(parsePollOptions(arguments, &options, &error)) << error.toStdString();
    std::vector<std::string> out;
    for (const ShownValue &v : shownRegisters(words, options))
        out.push_back(std::to_string(v.reference) + "/" + std::to_string(v.address) + " "
                      + v.text.toStdString() + " " + v.json.toStdString());
    return out;
}

TEST(ShownRegisters, EachFormatAndWordOrder)
{
    // As pairs, high word first, these are 0x3FC00000 (1069547520, or 1.5 as a float) and
    // 0xFFFFFFFE (-2, or a NaN).
    const QVector<quint16> words{0x3FC0, 0x0000, 0xFFFF, 0xFFFE};
    EXPECT_EQ((std::vector<std::string>{"1/0 16320 16320", "2/1 0 0", "3/2 65535 65535",
                                        "4/3 65534 65534"}),
              shown("-t 4 -c 4 host:502", words));
    // With -0 the reference equals the address instead of being one above it.
    EXPECT_EQ((std::vector<std::string>{"0/0 16320 16320", "1/1 0 0", "2/2 65535 65535",
                                        "3/3 65534 65534"}),
              shown("-t 4 -0 -c 4 host:502", words));
    // Hexadecimal text is quoted in the JSON column, which has no hexadecimal numbers.
    EXPECT_EQ((std::vector<std::string>{"11/10 0x3FC0 \"0x3FC0\"", "12/11 0x0000 \"0x0000\"",
                                        "13/12 0xFFFF \"0xFFFF\"", "14/13 0xFFFE \"0xFFFE\""}),
              shown("-t 3:hex -r 11 -c 4 host:502", words));
    EXPECT_EQ((std::vector<std::string>{"1/0 16320 16320", "2/1 0 0", "3/2 -1 -1", "4/3 -2 -2"}),
              shown("-t 4:int16 -c 4 host:502", words));
    // Here -c counts values, not registers: two values use all four words, so the second starts at
    // reference 3.
    EXPECT_EQ((std::vector<std::string>{"1/0 1069547520 1069547520", "3/2 -2 -2"}),
              shown("-t 4:int32 -c 2 host:502", words));
    EXPECT_EQ((std::vector<std::string>{"1/0 1069547520 1069547520", "3/2 -2 -2"}),
              shown("-t 4:int -c 2 host:502", words));
    // With -w the low word comes first: 0x00003FC0 is 16320 and 0xFFFEFFFF is -65537.
    EXPECT_EQ((std::vector<std::string>{"1/0 16320 16320", "3/2 -65537 -65537"}),
              shown("-t 4:int32 -w -c 2 host:502", words));
    // JSON has no NaN or infinity, so those become null while the text still names them.
    EXPECT_EQ((std::vector<std::string>{"1/0 1.5 1.5", "3/2 nan null"}),
              shown("-t 4:float -c 2 host:502", words));
    EXPECT_EQ((std::vector<std::string>{"1/0 3.14 3.14", "3/2 -inf null"}),
              shown("-t 4:float -w -c 2 host:502", {0xF5C3, 0x4048, 0x0000, 0xFF80}));
}

TEST(FloatText, TheShortestTextThatReadsBackTheSame)
{
    // 16777217 has no exact float and is stored as 16777216; the last value is the largest finite
    // float.
    for (const float value : {0.1f, 3.14f, 1e-7f, 123456.789f, -2.5f, 16777217.0f, 3.4028235e38f}) {
        const QString text = floatText(value);
        QVector<quint16> words;
        // ASSERT, not EXPECT: the words are indexed next, so the test must stop if parsing gave
        // none.
        ASSERT_TRUE(parseRegisterValue(text, RegisterFormat::Float32, false, &words))
            << text.toStdString();
        const quint32 bits = (quint32(words.at(0)) << 16) | words.at(1);
        float back = 0;
        std::memcpy(&back, &bits, sizeof back);
        EXPECT_EQ(value, back) << text.toStdString();
    }
    EXPECT_EQ("0.1", floatText(0.1f).toStdString());
    EXPECT_EQ("100", floatText(100.0f).toStdString());
    QVector<quint16> words;
    // Beyond the largest float, about 3.4028e38, the text is refused rather than turned into
    // infinity.
    EXPECT_FALSE(
        parseRegisterValue(QStringLiteral("3.5e38"), RegisterFormat::Float32, false, &words));
}

}  // namespace
