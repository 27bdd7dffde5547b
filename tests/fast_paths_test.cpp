// Each fast path of the driver against its plain twin, over every input that
// matters: whatever the fast form gains, it must give the plain form's result.
#include "common/hex_rules.h"
#include "common/hex_table.h"
#include "handlers/packing.h"
#include "info_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Bytes of every value, in an order that puts each value at every position
// of a group of eight over the run.
std::vector<unsigned char> mixedBytes(size_t count)
{
    // 37 is odd, so each block of 256 bytes holds every value once, and i / 256 shifts the pattern
    // from one block to the next: value 0 is at index 0 and again at index 339, which is place 0
    // and then place 3 of a group of eight.
    std::vector<unsigned char> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>((i * 37 + i / 256) & 0xFF);
    return bytes;
}

}  // namespace

TEST(HexTable, GivesThePlainRulesForEveryByte)
{
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(testing::Message() << "byte " << c);
        const unsigned char byte = static_cast<unsigned char>(c);
        ASSERT_EQ(hexDigitValue(byte), hexDigitRule(byte));
        ASSERT_EQ(hexByteChars(byte)[0], hexDigitChar(c >> 4));
        ASSERT_EQ(hexByteChars(byte)[1], hexDigitChar(c & 0x0F));
        // The low characters are 0, ?, A, f and the byte 0xFF: digits of both cases and bytes that
        // are no digits. The pair value must follow the plain rule for all of them.
        for (const unsigned char low : {0x30, 0x3F, 0x41, 0x66, 0xFF})
            ASSERT_EQ(hexPairValue(byte, low), 16 * hexDigitRule(byte) + hexDigitRule(low));
    }
}

TEST(FastHexEncoding, MatchesThePlainRuleForEveryByteValueAndLength)
{
    const std::vector<unsigned char> bytes = mixedBytes(600);
    for (int count = 0; count <= 260; ++count) {
        for (int offset : {0, 1, 3}) {
            SCOPED_TRACE(testing::Message() << count << " bytes from " << offset);
            // The string is one character longer than needed: if the fast form writes past its 2 *
            // count characters, the last # is gone and the strings differ.
            std::string fast(2 * static_cast<size_t>(count) + 1, '#');
            std::string plain(fast);
            const unsigned fastSum = encodeHexBytes(bytes.data() + offset, count, fast.data());
            const unsigned plainSum =
                encodeHexBytesPlain(bytes.data() + offset, count, plain.data());
            ASSERT_EQ(fast, plain);
            ASSERT_EQ(fastSum, plainSum);
        }
    }
    std::vector<unsigned char> all(256);
    for (int v = 0; v < 256; ++v)
        all[static_cast<size_t>(v)] = static_cast<unsigned char>(v);
    std::string text(512, '#');
    // The sum comes back in full, not cut to a byte: 0 + 1 + ... + 255 is 32640. Value v is
    // written at 2 * v, so A9 is found at position 338.
    EXPECT_EQ(encodeHexBytes(all.data(), 256, text.data()), 255u * 256u / 2u);
    EXPECT_EQ(text.substr(0, 6), "000102");
    EXPECT_EQ(text.substr(2 * 0xA9, 2), "A9");
    EXPECT_EQ(text.substr(508), "FEFF");
}

TEST(FastHexPairSum, MatchesThePlainRuleForEveryCharacterAndLength)
{
    // Every byte value as a high and as a low character, at every position
    // of the four pairs a round.
    std::vector<unsigned char> chars(2 * 600);
    for (size_t i = 0; i < chars.size(); ++i)
        chars[i] = static_cast<unsigned char>((i * 101 + i / 512) & 0xFF);
    for (int pairs = 0; pairs <= 520; ++pairs) {
        for (int offset : {0, 1, 5}) {
            ASSERT_EQ(sumHexPairs(chars.data() + offset, pairs),
                      sumHexPairsPlain(chars.data() + offset, pairs))
                << pairs << " pairs from " << offset;
        }
    }
    // The pair ":G" holds characters that are no hex digits: the colon counts as 10 and G as 0, so
    // it adds 16 * 10 + 0 = 0xA0. The five pairs add up to 669.
    const std::string frame = "0103FFfa:G";
    EXPECT_EQ(sumHexPairs(reinterpret_cast<const unsigned char *>(frame.data()), 5),
              0x01u + 0x03u + 0xFFu + 0xFAu + 0xA0u);
}

TEST(FastWordComparison, MatchesThePlainComparisonForEveryWord)
{
    auto upper = [](int value) {
        char text[5];
        std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
        return std::string(text);
    };
    auto lower = [](int value) {
        char text[5];
        std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
        return std::string(text);
    };
    // The word lies in memory low byte first, while its characters have the high digit first:
    // 0x1234 is held as 34 12 and written "1234".
    for (int held = 0; held <= 0xFFFF; ++held) {
        const unsigned char word[2] = {static_cast<unsigned char>(held & 0xFF),
                                       static_cast<unsigned char>(held >> 8)};
        // The same value in capitals and in lowercase, other values, and
        // characters that are no hex digits (":" is 10, "G" is 0).
        const std::string written[] = {upper(held),
                                       lower(held),
                                       upper(held ^ 0x0001),
                                       upper(held ^ 0x8000),
                                       upper(held ^ 0x0100),
                                       "0G:@",
                                       std::string("\xff\x80") + upper(held).substr(2)};
        for (const std::string &chars : written) {
            const int fast = changedWordValue(word, chars.data());
            ASSERT_EQ(fast, changedWordValuePlain(word, chars.data()))
                << "word " << held << ", characters " << chars;
        }
        // -1 means that the characters spell the value already held; no word from 0 to 0xFFFF can
        // be mistaken for it. A different value is returned as the new word.
        ASSERT_EQ(changedWordValue(word, upper(held).data()), -1);
        ASSERT_EQ(changedWordValue(word, upper(held ^ 0x0001).data()), held ^ 0x0001);
    }
}

TEST(FastWordCopy, MatchesThePlainCopyForEveryQuantity)
{
    const std::vector<unsigned char> words = mixedBytes(2 * 140 + 2);
    for (int count = 0; count <= 128; ++count) {
        for (int offset : {0, 1}) {
            SCOPED_TRACE(testing::Message() << count << " words from byte " << offset);
            // The spare 0xEE byte at the end reveals a copy that writes beyond the last word.
            std::vector<unsigned char> fast(2 * static_cast<size_t>(count) + 1, 0xEE);
            std::vector<unsigned char> plain(fast);
            copyWordsHighByteFirst(words.data() + offset, count, fast.data());
            copyWordsHighByteFirstPlain(words.data() + offset, count, plain.data());
            ASSERT_EQ(fast, plain);
        }
    }
    const unsigned char two[] = {0x34, 0x12, 0xCD, 0xAB};
    unsigned char out[4] = {};
    copyWordsHighByteFirst(two, 2, out);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4),
              (std::vector<unsigned char>{0x12, 0x34, 0xAB, 0xCD}));
}

// LB as hosts fill it: only 0 and 1, and any byte value.
TEST(FastCoilPacking, MatchesThePlainPackingForEveryCountAtEveryOffset)
{
    std::vector<unsigned char> bits = mixedBytes(2040 + 8);
    for (unsigned char &b : bits)
        b = static_cast<unsigned char>((b >> 3) & 1);
    // Mostly 0 and 1, with a byte of another value here and there: rounds of
    // both kinds within one read.
    std::vector<unsigned char> mostlyBits = bits;
    // From index 37 on, every 97th byte becomes a value from 2 to 201, never 0 or 1, so most
    // groups of eight are plain bits and some are not.
    for (size_t i = 37; i < mostlyBits.size(); i += 97)
        mostlyBits[i] = static_cast<unsigned char>(2 + i % 200);
    const std::vector<std::vector<unsigned char>> areas = {bits, mostlyBits, mixedBytes(2040 + 8)};
    for (const std::vector<unsigned char> &lb : areas) {
        for (int offset = 0; offset < 8; ++offset) {
            for (int count = 1; count <= 2040; ++count) {
                // 2040 coils fill 255 bytes, so even the largest count leaves one 0xEE byte at the
                // end that must stay as it is.
                std::vector<unsigned char> fast(256, 0xEE);
                std::vector<unsigned char> plain(fast);
                packCoils(lb.data() + offset, count, fast.data());
                packCoilsPlain(lb.data() + offset, count, plain.data());
                ASSERT_EQ(fast, plain) << count << " coils from " << offset;
            }
        }
    }
    const unsigned char coils[] = {1, 0, 1, 1, 0, 0, 0, 1, 2, 255};
    unsigned char out[2] = {};
    packCoils(coils, 10, out);
    // Coil 0 goes to bit 0: coils 0, 2, 3 and 7 are set, which gives 1 + 4 + 8 + 128 = 0x8D.
    EXPECT_EQ(out[0], 0x8D);
    // Coil values are shifted and added as they are, not taken as true or false: 2 + 510 is 512,
    // whose low byte is 0.
    EXPECT_EQ(out[1], (2 + (255 << 1)) & 0xFF);
}

TEST(FastCoilComparison, MatchesThePlainComparisonForEveryDataByte)
{
    for (int data = 0; data < 256; ++data) {
        SCOPED_TRACE(data);
        unsigned char coils[8];
        // Coil k gets bit k of the data byte, so 0x05 sets coils 0 and 2, and the comparison must
        // hold.
        for (int k = 0; k < 8; ++k)
            coils[k] = static_cast<unsigned char>((data >> k) & 1);
        ASSERT_TRUE(holdsCoilsOf(coils, data));
        ASSERT_TRUE(holdsCoilsOfPlain(coils, data));
        // One coil at a time is replaced. Where the new value equals the old one the bytes still
        // match; 2 and 255 cover coils that hold something other than 0 and 1.
        for (int k = 0; k < 8; ++k) {
            for (unsigned char other : {0, 1, 2, 255}) {
                unsigned char changed[8];
                std::copy(coils, coils + 8, changed);
                changed[k] = other;
                ASSERT_EQ(holdsCoilsOf(changed, data), holdsCoilsOfPlain(changed, data))
                    << "coil " << k << " holding " << int(other);
            }
        }
    }
}

TEST(FastInfoText, MatchesTheArgFormattedTextForRepresentativeValuesAndExtremes)
{
    // The lengths lie around changes in the number of digits, on both sides of zero. INT_MIN is
    // the one int whose magnitude does not fit an int.
    const int numbers[] = {0,    1,         9,       10, 17, 99,  100,         1023,
                           1024, 123456789, INT_MAX, -1, -9, -10, -1000000000, INT_MIN};
    const char *texts[] = {"", "abc", "%1 stays as it is", "\xc3\xa4,,"};
    for (int length : numbers) {
        for (int int6 : {0, 7, -1, INT_MAX, INT_MIN}) {
            for (int int7 : {0, 123456, INT_MIN}) {
                for (const char *text : texts) {
                    FRAME_PRO queued;
                    queued.frameInt6 = int6;
                    queued.frameInt7 = int7;
                    queued.frameText = QString::fromUtf8(text);
                    // Old text longer than a report such as "17,0,0," must vanish entirely; a form
                    // that only wrote over its start would leave a tail.
                    QString info = QString::fromLatin1("a stale text longer than any report here");
                    reportQueuedReply(info, length, queued);
                    ASSERT_EQ(info, queuedReplyReportPlain(length, queued))
                        << length << " " << int6 << " " << int7 << " " << text;
                }
            }
        }
    }
    FRAME_PRO zero;
    QString info;
    reportQueuedReply(info, 17, zero);
    EXPECT_EQ(info, QString::fromLatin1("17,0,0,"));
}
