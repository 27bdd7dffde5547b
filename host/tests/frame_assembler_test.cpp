// Frame assembly from a connection's byte stream: where a frame starts and
// ends, what is dropped and why, with time given by the test.
#include "frame_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Longest silence, in milliseconds, that may fall inside a frame. A pause of exactly 1000 keeps
// the partial frame and one of 1001 drops it, so the tests step to GAP and GAP + 1.
constexpr int GAP = 1000;
// Counts the whole frame, with its colon, CR and LF. It is small so that short strings can cross
// it, yet it leaves room for READ and WRITE, which are 17 characters long.
constexpr int MAX_LENGTH = 40;

// One delivery from the connection. It may hold part of a frame, several frames or stray bytes,
// and atMs is handed to feed as the time, so no test waits on a real clock.
struct Chunk {
    qint64 atMs;
    std::string bytes;
};

// Turns an event into one string, so that lists of events compare with == and a mismatch prints
// readably. The event's bytes go in raw at the end, so an expected string must spell out its CR
// and LF.
std::string describe(const AssemblyEvent &event)
{
    const std::string bytes(event.bytes.constData(), static_cast<size_t>(event.bytes.size()));
    switch (event.kind) {
    case AssemblyEvent::Frame:
        return "frame " + bytes;
    case AssemblyEvent::Ignored:
        // An ignored event with the reason TooLong carries the tail of a frame already dropped for
        // its length. The word "rest" sets it apart from bytes that came before a colon.
        return std::string(event.reason == AssemblyEvent::TooLong ? "ignored rest " : "ignored ")
            + bytes;
    case AssemblyEvent::Dropped:
        break;
    }
    // Stays in the text when a dropped event carries NoStart or None. No expected string contains
    // "dropped ?", so such an event fails the comparison.
    const char *reason = "?";
    switch (event.reason) {
    case AssemblyEvent::Restarted:
        reason = "restarted";
        break;
    case AssemblyEvent::Gap:
        reason = "gap";
        break;
    case AssemblyEvent::TooLong:
        reason = "too-long";
        break;
    case AssemblyEvent::Closed:
        reason = "closed";
        break;
    case AssemblyEvent::NoStart:
    case AssemblyEvent::None:
        break;
    }
    return std::string("dropped ") + reason + " " + bytes;
}

// Adds to the end of out and leaves what is there, so one list can gather the events of several
// calls.
void append(std::vector<std::string> &out, const std::vector<AssemblyEvent> &events)
{
    for (const AssemblyEvent &event : events)
        out.push_back(describe(event));
}

// Feeds the chunks in order to the same assembler, so a partial frame carries over from one to the
// next. The result is one flat list and does not show which chunk gave an event.
std::vector<std::string> feedAll(FrameAssembler &assembler, const std::vector<Chunk> &chunks)
{
    std::vector<std::string> out;
    for (const Chunk &chunk : chunks) {
        const QByteArray bytes(chunk.bytes.data(), static_cast<int>(chunk.bytes.size()));
        append(out, assembler.feed(bytes, chunk.atMs));
    }
    return out;
}

// The two digits before CR LF are a checksum that brings the sum of the bytes to zero: 01 + 03 +
// 02 = 06, and 06 + FA = 100 hex. In WRITE, 01 + 06 + 01 + 03 = 0B goes with F5.
const std::string READ = ":010300000002FA\r\n";
const std::string WRITE = ":010600010003F5\r\n";

struct StreamCase {
    // Becomes part of the test's name through the lambda at the end of the table, so it must be
    // unique there and use letters, digits and underscores.
    const char *name;
    std::vector<Chunk> chunks;
    // The complete list in order; an extra or missing event fails the case.
    std::vector<std::string> expected;
};

class FrameAssemblerStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FrameAssemblerStream, CutsTheStreamIntoFrames)
{
    const StreamCase &c = GetParam();
    FrameAssembler assembler(GAP, MAX_LENGTH);
    EXPECT_EQ(feedAll(assembler, c.chunks), c.expected);
}

// The count is unsigned, so a caller that subtracts must not go below zero. frameOfLength takes
// off 3 for the colon, CR and LF and so needs a length of at least 3.
std::string repeat(char c, size_t n) { return std::string(n, c); }

// A frame of exactly `length` characters: ":", filler, CR LF.
std::string frameOfLength(size_t length) { return ":" + repeat('0', length - 3) + "\r\n"; }

// The long cases follow from the bound of 40. A frame of 41 is a colon, 38 zeros, CR and LF: the
// first 40 characters are dropped and the LF is the ignored rest. A colon with 30 and then 20
// zeros drops after 39 zeros, leaving 11. A colon with 45 zeros leaves 6, and the x in the next
// chunk still belongs to that rest, while the y after a good frame is plain ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameAssemblerStream,
    ::testing::Values(
        StreamCase{"whole_frame", {{0, READ}}, {"frame " + READ}},
        StreamCase{"split_into_single_characters_and_pieces",
                   {{0, ":"}, {10, "0"}, {20, "1030000"}, {900, "0002FA\r"}, {1800, "\n"}},
                   {"frame " + READ}},
        StreamCase{
            "two_frames_in_one_chunk", {{0, READ + WRITE}}, {"frame " + READ, "frame " + WRITE}},
        StreamCase{"frame_then_start_of_next_in_one_chunk",
                   {{0, READ + ":0106"}, {5, "00010003F5\r\n"}},
                   {"frame " + READ, "frame " + WRITE}},
        StreamCase{"colon_discards_partial_frame",
                   {{0, ":0103000" + WRITE}},
                   {"dropped restarted :0103000", "frame " + WRITE}},
        StreamCase{"colon_in_a_later_chunk_discards_partial_frame",
                   {{0, ":0103000"}, {5, WRITE}},
                   {"dropped restarted :0103000", "frame " + WRITE}},
        StreamCase{"bytes_before_the_colon_are_ignored",
                   {{0, "xy\r\n" + READ}},
                   {"ignored xy\r\n", "frame " + READ}},
        StreamCase{"bytes_between_frames_are_ignored",
                   {{0, READ + "??" + WRITE}},
                   {"frame " + READ, "ignored ??", "frame " + WRITE}},
        StreamCase{"gap_of_exactly_the_limit_keeps_the_frame",
                   {{0, ":01030000"}, {GAP, "0002FA\r\n"}},
                   {"frame " + READ}},
        StreamCase{"gap_past_the_limit_drops_the_frame",
                   {{0, ":01030000"}, {GAP + 1, "0002FA\r\n"}},
                   {"dropped gap :01030000", "ignored 0002FA\r\n"}},
        StreamCase{"gap_is_measured_from_the_last_character",
                   {{0, ":0103"}, {GAP, "0000"}, {2 * GAP, "0002FA\r\n"}},
                   {"frame " + READ}},
        StreamCase{"new_frame_after_a_gap_is_served",
                   {{0, ":0103"}, {GAP + 500, READ}},
                   {"dropped gap :0103", "frame " + READ}},
        StreamCase{"gap_between_frames_does_not_matter",
                   {{0, READ}, {5 * GAP, WRITE}},
                   {"frame " + READ, "frame " + WRITE}},
        StreamCase{"frame_of_the_bound_length_is_kept",
                   {{0, frameOfLength(MAX_LENGTH)}},
                   {"frame " + frameOfLength(MAX_LENGTH)}},
        StreamCase{"frame_past_the_bound_is_dropped_and_its_rest_ignored",
                   {{0, frameOfLength(MAX_LENGTH + 1) + READ}},
                   {"dropped too-long :" + repeat('0', MAX_LENGTH - 2) + "\r", "ignored rest \n",
                    "frame " + READ}},
        StreamCase{"bound_counts_across_chunks",
                   {{0, ":" + repeat('0', 30)}, {1, repeat('0', 20) + "\r\n"}},
                   {"dropped too-long :" + repeat('0', MAX_LENGTH - 1),
                    "ignored rest " + repeat('0', 11) + "\r\n"}},
        StreamCase{"rest_of_a_too_long_frame_ends_at_the_next_colon",
                   {{0, ":" + repeat('0', 45)}, {1, "x" + READ + "y"}},
                   {"dropped too-long :" + repeat('0', MAX_LENGTH - 1),
                    "ignored rest " + repeat('0', 6), "ignored rest x", "frame " + READ,
                    "ignored y"}},
        StreamCase{"lf_without_cr_ends_the_frame_for_the_driver_to_judge",
                   {{0, ":010300000002FA\n"}},
                   {"frame :010300000002FA\n"}},
        StreamCase{"cr_alone_does_not_end_the_frame",
                   {{0, ":0103\r00000002FA\r\n"}},
                   {"frame :0103\r00000002FA\r\n"}},
        StreamCase{"cr_and_lf_in_different_chunks",
                   {{0, ":010300000002FA\r"}, {3, "\n"}},
                   {"frame " + READ}}),
    [](const ::testing::TestParamInfo<StreamCase> &p) { return std::string(p.param.name); });

TEST(FrameAssembler, ExpireDropsAStalledFrameOnlyAfterTheGap)
{
    FrameAssembler assembler(GAP, MAX_LENGTH);
    std::vector<std::string> events;
    append(events, assembler.feed(QByteArray(":0103"), 100));
    ASSERT_TRUE(assembler.hasPartial());
    // The first time at which expire drops the frame: last byte at 100, plus 1000 of allowed
    // silence, plus 1, gives 1101.
    EXPECT_EQ(assembler.expiryTime(), 100 + GAP + 1);

    append(events, assembler.expire(100 + GAP));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(assembler.hasPartial());

    append(events, assembler.expire(100 + GAP + 1));
    EXPECT_EQ(events, std::vector<std::string>{"dropped gap :0103"});
    EXPECT_FALSE(assembler.hasPartial());

    // Nothing left to expire; the next frame starts afresh.
    EXPECT_TRUE(assembler.expire(10 * GAP).empty());
    // append only adds, so the earlier drop has to go before the next comparison.
    events.clear();
    append(events, assembler.feed(QByteArray(READ.c_str()), 10 * GAP));
    EXPECT_EQ(events, std::vector<std::string>{"frame " + READ});
}

// The second chunk comes at 1000 and restarts the count. Measured from the first chunk, expire at
// 1001 would drop the frame; measured from the last, it is due at 2001.
TEST(FrameAssembler, ExpireLeavesAFrameThatIsStillGrowing)
{
    FrameAssembler assembler(GAP, MAX_LENGTH);
    (void)assembler.feed(QByteArray(":0103"), 0);
    (void)assembler.feed(QByteArray("0000"), GAP);
    EXPECT_TRUE(assembler.expire(GAP + 1).empty());
    EXPECT_EQ(assembler.expiryTime(), 2 * GAP + 1);
}

TEST(FrameAssembler, CloseDropsOnlyAPartialFrame)
{
    FrameAssembler idle(GAP, MAX_LENGTH);
    (void)idle.feed(QByteArray(READ.c_str()), 0);
    // feed has already handed out the complete frame, so closing has nothing to report.
    EXPECT_TRUE(idle.close().empty());

    FrameAssembler partial(GAP, MAX_LENGTH);
    (void)partial.feed(QByteArray(":01030000"), 0);
    std::vector<std::string> events;
    append(events, partial.close());
    EXPECT_EQ(events, std::vector<std::string>{"dropped closed :01030000"});
    EXPECT_FALSE(partial.hasPartial());
}

// Ignored bytes are reported per feed; joined, what a stream gives does not
// depend on how it was cut.
std::vector<std::string> joinIgnored(const std::vector<AssemblyEvent> &events)
{
    std::vector<std::string> out;
    // Reason of the previous event if that was an ignored one, otherwise None.
    AssemblyEvent::Reason last = AssemblyEvent::None;
    for (const AssemblyEvent &event : events) {
        const std::string text = describe(event);
        // Joins only neighbours with the same reason, so "ignored" and "ignored rest" stay apart.
        // The rfind from position 0 is a prefix test; it keeps ignored bytes from being added to a
        // frame or a drop, after which last is None too.
        if (event.kind == AssemblyEvent::Ignored && !out.empty() && last == event.reason
            && out.back().rfind("ignored", 0) == 0) {
            out.back() += std::string(event.bytes.constData(), event.bytes.size());
        } else {
            out.push_back(text);
        }
        last = event.kind == AssemblyEvent::Ignored ? event.reason : AssemblyEvent::None;
    }
    return out;
}

TEST(FrameAssembler, EventsDoNotDependOnHowTheStreamIsCut)
{
    // Streams of the characters that matter and others, with frames near
    // the bound; each cut into random pieces and fed one byte at a time.
    const char alphabet[] = {':', '\n', '\r', '0', 'x', '0', '1', 'F'};
    // A fixed seed gives the same streams on each run, so a failure can be repeated.
    unsigned seed = 12345;
    // Returns a number from 0 to n - 1, so n must not be zero. The upper bits are taken because
    // the low bits of such a generator repeat after a short cycle; the unsigned product wraps by
    // definition.
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 300; ++round) {
        std::string stream;
        const unsigned length = 20 + next(200);
        // About one step in ten adds a run of 0 to 79 zeros, enough to cross the bound of 40; the
        // others add one character.
        for (unsigned i = 0; i < length; ++i)
            stream += next(10) == 0 ? std::string(next(2 * MAX_LENGTH), '0')
                                    : std::string(1, alphabet[next(sizeof alphabet)]);
        // The stream fed in one call is the reference for both ways of cutting it.
        FrameAssembler whole(GAP, MAX_LENGTH);
        const std::vector<std::string> expected =
            joinIgnored(whole.feed(QByteArray(stream.data(), static_cast<int>(stream.size())), 0));

        FrameAssembler pieces(GAP, MAX_LENGTH);
        FrameAssembler single(GAP, MAX_LENGTH);
        std::vector<AssemblyEvent> fromPieces;
        std::vector<AssemblyEvent> fromSingle;
        for (size_t at = 0; at < stream.size();) {
            // Pieces of 1 to 30 bytes, with the last cut to what is left. The minimum of 1 keeps
            // the loop moving.
            const size_t n = std::min(stream.size() - at, static_cast<size_t>(1 + next(30)));
            // This form of feed collects into the caller's list across calls. The time stays 0, so
            // the gap plays no part.
            pieces.feed(stream.data() + at, static_cast<int>(n), 0, fromPieces);
            at += n;
        }
        for (const char c : stream)
            single.feed(&c, 1, 0, fromSingle);
        SCOPED_TRACE(stream);
        EXPECT_EQ(joinIgnored(fromPieces), expected);
        EXPECT_EQ(joinIgnored(fromSingle), expected);
        // Events do not show bytes still held at the end of the stream, so that state is compared
        // separately.
        EXPECT_EQ(pieces.hasPartial(), whole.hasPartial());
        EXPECT_EQ(single.hasPartial(), whole.hasPartial());
    }
}

TEST(FrameAssembler, DefaultBoundTakesTheLongestRequestTheDriverServes)
{
    // Function code 16 with 270 words is 4 * 270 + 19 = 1,099 characters;
    // a frame of 1,101 characters is dropped.
    FrameAssembler assembler;
    std::vector<std::string> events;
    append(events, assembler.feed(QByteArray(frameOfLength(1100).c_str()), 0));
    append(events, assembler.feed(QByteArray(frameOfLength(1101).c_str()), 1));
    // Stops the test here on a wrong count, since the lines below index the list.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].substr(0, 6), "frame ");
    EXPECT_EQ(events[1].substr(0, 17), "dropped too-long ");
    // The drop takes the first 1,100 of the 1,101 characters, CR included, which leaves the LF.
    EXPECT_EQ(events[2], "ignored rest \n");
}

}  // namespace
