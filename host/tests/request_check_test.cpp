// The bounds of a request to the web page, judged as its bytes arrive: where
// the head ends, the header count and size, and the body's length whether
// sent with Content-Length or chunked.
#include "web/request_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using web::RequestCheck;

// GET and POST stop before the empty line, so a case can add headers and must end the head itself.
// CHUNKED is a whole head, and is built from POST, so it has to stay below it.
const std::string GET = "GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n";
const std::string POST = "POST /api/write HTTP/1.1\r\nHost: 127.0.0.1\r\n";
const std::string CHUNKED = POST + "Transfer-Encoding: chunked\r\n\r\n";

std::string headerLines(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "X-Line: " + std::to_string(i) + "\r\n";
    return lines;
}

// A head of exactly `size` bytes, its last header line padded to fit.
std::string headOfSize(std::size_t size)
{
    // The 4 taken off below is the final CRLF pair. The start is 48 bytes, so a size of 100 gets
    // 48 bytes of padding; a size under 52 would wrap around, as the subtraction is unsigned.
    const std::string start = GET + "X-Pad: ";
    return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
}

std::string chunk(std::size_t size)
{
    char line[32];
    // The size line is hexadecimal: chunk(96) starts with "60" and is 102 bytes long, 4 for the
    // size line, 96 of data and 2 for the closing CRLF.
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    return line + std::string(size, 'c') + "\r\n";
}

// For Incomplete the length is not looked at, and the cases give 0.
struct Case {
    const char *what;
    std::string bytes;
    RequestCheck::Outcome outcome;
    std::size_t length;  // Complete: the request's length (ALL: every byte); Refused: the status
};

constexpr std::size_t ALL = static_cast<std::size_t>(-1);

void expectOutcome(const Case &c, const RequestCheck &check)
{
    // A wrong outcome ends this function here, since the length or status below would mean
    // nothing; the caller goes on with its next piece size.
    ASSERT_EQ(check.outcome, c.outcome) << check.reason;
    if (c.outcome == RequestCheck::Complete) {
        EXPECT_EQ(check.length, c.length == ALL ? c.bytes.size() : c.length);
    }
    if (c.outcome == RequestCheck::Refused) {
        EXPECT_EQ(check.status, static_cast<int>(c.length));
        EXPECT_FALSE(check.reason.empty());
    }
}

// Each case judged whole, and as it would arrive in pieces of 1, 2 and 7
// bytes through one reader: the same outcome, and no byte looked at twice
// (a head sent a byte at a time must not be judged whole again each time).
void expectCase(const Case &c)
{
    SCOPED_TRACE(c.what);
    expectOutcome(c, web::checkRequest(c.bytes));
    for (std::size_t piece : {1, 2, 7}) {
        SCOPED_TRACE("in pieces of " + std::to_string(piece) + " bytes");
        // A new reader for each piece size, because it keeps its place in the request from one
        // call to the next.
        web::RequestReader reader;
        std::string arrived;
        RequestCheck check;
        for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
            // The reader is handed everything that has arrived so far, not the new piece alone.
            // The last piece may be shorter: 5 bytes in pieces of 2 come as 2, 2 and 1.
            arrived += c.bytes.substr(at, piece);
            // Judging goes on after a verdict is reached, so Complete or Refused must stay the
            // same when more bytes follow, as with a second request behind the first.
            check = reader.judge(arrived);
        }
        expectOutcome(c, check);
        // A reader that began again on each call would have looked at 1 + 2 + ... + 10 = 55 bytes
        // by the time ten had arrived one by one.
        EXPECT_LE(reader.judged(), arrived.size());
    }
}

TEST(RequestCheck, HeadEndsAtTheEmptyLineWithinItsBounds)
{
    const std::string get = GET + "\r\n";
    // The two 431 cases at the ends of lines and heads that never finish matter most: the refusal
    // must come without an empty line, or a client could keep the head growing. The request line
    // is not counted among the header lines, and a head with no Host at all is accepted here; only
    // a second one is refused.
    const Case cases[] = {
        {"a whole head", get, RequestCheck::Complete, ALL},
        {"bare LF line ends", "GET / HTTP/1.1\nHost: x\n\n", RequestCheck::Complete, ALL},
        {"no empty line yet", GET, RequestCheck::Incomplete, 0},
        {"half a line", "GET /api/in", RequestCheck::Incomplete, 0},
        {"a second request behind it is not read", get + "GET / HTTP/1.1\r\n",
         RequestCheck::Complete, get.size()},
        {"an empty first line", "\r\nGET / HTTP/1.1\r\n\r\n", RequestCheck::Refused, 400},
        {"a header line without a colon", GET + "nonsense\r\n\r\n", RequestCheck::Refused, 400},
        {"two Host headers", GET + "Host: 127.0.0.1\r\n\r\n", RequestCheck::Refused, 400},
        {"two Host headers, one in capitals", GET + "HOST: example.com\r\n\r\n",
         RequestCheck::Refused, 400},
        {"a head of the most bytes", headOfSize(web::MAX_HEAD), RequestCheck::Complete,
         web::MAX_HEAD},
        {"a head one byte over", headOfSize(web::MAX_HEAD + 1), RequestCheck::Refused, 431},
        {"an endless line", GET + "X-Long: " + std::string(web::MAX_HEAD, 'x'),
         RequestCheck::Refused, 431},
        {"the most header lines",
         "GET / HTTP/1.1\r\n" + headerLines(web::MAX_HEADER_LINES) + "\r\n", RequestCheck::Complete,
         ALL},
        {"one header line more, before the head ends",
         "GET / HTTP/1.1\r\n" + headerLines(web::MAX_HEADER_LINES + 1), RequestCheck::Refused, 431},
    };
    for (const Case &c : cases)
        expectCase(c);
}

TEST(RequestCheck, ContentLengthBodyIsWaitedForUpToTheCapAndRefusedAtOnceBeyondIt)
{
    const std::string five = POST + "Content-Length: 5\r\n\r\n";
    // 4096 is the largest body accepted. A length of 4097 is refused on the head alone, with no
    // body byte sent.
    const std::string most = POST + "Content-Length: 4096\r\n\r\n";
    // The length of 23 digits is more than 64 bits hold; it must give 413 like other sizes over
    // the cap, not wrap to a small number or count as malformed. A repeated length is accepted if
    // both agree, and 400 if they differ.
    const Case cases[] = {
        {"part of the body", five + "abc", RequestCheck::Incomplete, 0},
        {"all of it", five + "abcde", RequestCheck::Complete, ALL},
        {"more behind it is not read", five + "abcdefg", RequestCheck::Complete, five.size() + 5},
        {"leading zeros", POST + "Content-Length: 0005\r\n\r\nabcde", RequestCheck::Complete, ALL},
        {"the same length twice", POST + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx",
         RequestCheck::Complete, ALL},
        {"the most body", most + std::string(4096, 'b'), RequestCheck::Complete, ALL},
        {"one byte over, before any body", POST + "Content-Length: 4097\r\n\r\n",
         RequestCheck::Refused, 413},
        {"100 MB", POST + "Content-Length: 104857600\r\n\r\n", RequestCheck::Refused, 413},
        {"more digits than any size", POST + "Content-Length: 99999999999999999999999\r\n\r\n",
         RequestCheck::Refused, 413},
        {"not a number", POST + "Content-Length: 5x\r\n\r\n", RequestCheck::Refused, 400},
        {"two different lengths", POST + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nxx",
         RequestCheck::Refused, 400},
        {"length and chunked at once",
         POST + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", RequestCheck::Refused,
         400},
        {"another transfer coding", POST + "Transfer-Encoding: gzip\r\n\r\n", RequestCheck::Refused,
         501},
    };
    for (const Case &c : cases)
        expectCase(c);
}

TEST(RequestCheck, ChunkedBodyIsCountedChunkByChunkAndRefusedAtTheSizeThatPassesTheCap)
{
    // 4000 bytes leave 96 under the cap of 4096. A further chunk(96) therefore just fits, while
    // the size line "61", which is 97, makes 4097 and is refused before its data.
    const std::string bigFirst = CHUNKED + chunk(4000);
    // Framing has a bound of its own. The 300 tiny chunks carry only 300 bytes of data but 1500
    // bytes of size lines and line ends, and the endless size line of zeros never announces any
    // data, yet both get 413.
    const Case cases[] = {
        {"a whole body", CHUNKED + "5\r\nhello\r\n0\r\n\r\n", RequestCheck::Complete, ALL},
        {"with an extension and a trailer", CHUNKED + "5;name=x\r\nhello\r\n0\r\nX-T: y\r\n\r\n",
         RequestCheck::Complete, ALL},
        {"bare LF", CHUNKED + "5\nhello\n0\n\n", RequestCheck::Complete, ALL},
        {"no chunk yet", CHUNKED, RequestCheck::Incomplete, 0},
        {"inside a chunk", CHUNKED + "5\r\nhel", RequestCheck::Incomplete, 0},
        {"before the last chunk", CHUNKED + chunk(5), RequestCheck::Incomplete, 0},
        {"in the trailer", CHUNKED + "0\r\nX-T: y\r\n", RequestCheck::Incomplete, 0},
        {"the most data", CHUNKED + chunk(4000) + chunk(96) + "0\r\n\r\n", RequestCheck::Complete,
         ALL},
        {"the size line that passes the cap, before its data", bigFirst + "61\r\n",
         RequestCheck::Refused, 413},
        {"a size no number of digits holds", CHUNKED + "ffffffffffffffffffffffff\r\n",
         RequestCheck::Refused, 413},
        {"many tiny chunks: their framing is over",
         CHUNKED +
             [] {
                 // Each chunk(1) is 6 bytes, one of them data. No last chunk follows, so the
                 // refusal comes while the body is still open.
                 std::string tiny;
                 for (int i = 0; i < 300; ++i)
                     tiny += chunk(1);
                 return tiny;
             }(),
         RequestCheck::Refused, 413},
        {"an endless size line", CHUNKED + std::string(2000, '0'), RequestCheck::Refused, 413},
        {"a size that is not hexadecimal", CHUNKED + "zz\r\n", RequestCheck::Refused, 400},
        {"data longer than its size", CHUNKED + "2\r\nabc\r\n", RequestCheck::Refused, 400},
    };
    // In pieces, a size line, its line end and a chunk's data are all split between calls, so the
    // reader's place inside a chunk is tested as well.
    for (const Case &c : cases)
        expectCase(c);
}

TEST(RequestCheck, ExpectContinueIsToldOnlyBeforeAnyBodyArrives)
{
    const std::string head = POST + "Expect: 100-continue\r\nContent-Length: 3\r\n\r\n";
    EXPECT_TRUE(web::checkRequest(head).expectsContinue);
    // One byte of the body shows that the client is no longer waiting for the go-ahead.
    EXPECT_FALSE(web::checkRequest(head + "a").expectsContinue);
    EXPECT_FALSE(web::checkRequest(POST + "Content-Length: 3\r\n\r\n").expectsContinue);
    // Cutting the last 2 bytes takes away the empty line that ends CHUNKED, so that one more
    // header fits in before the head is closed again.
    EXPECT_TRUE(
        web::checkRequest(CHUNKED.substr(0, CHUNKED.size() - 2) + "Expect: 100-continue\r\n\r\n")
            .expectsContinue);
}

TEST(RequestCheck, TheRequestHandedOnHasNoExpectHeaderTheFrontDoorAnswered)
{
    const std::string body = "abc";
    const std::string expect = "Expect: 100-continue\r\n";
    const std::string rest = "Content-Length: 3\r\n\r\n" + body;
    // The removed line includes its CRLF and the remaining bytes keep their order. In the last
    // case a header stands between the two Expect lines and must come through whole.
    const struct {
        const char *what;
        std::string bytes;
        std::string handedOn;
    } cases[] = {
        {"no Expect", POST + rest, POST + rest},
        {"one Expect", POST + expect + rest, POST + rest},
        {"two of them, apart", POST + expect + "X-A: b\r\n" + expect + rest,
         POST + "X-A: b\r\n" + rest},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        web::RequestReader reader;
        const RequestCheck check = reader.judge(c.bytes);
        ASSERT_EQ(check.outcome, RequestCheck::Complete) << check.reason;
        // This asks the same reader that judged the request, and passes only the bytes up to the
        // length it found.
        EXPECT_EQ(reader.withoutExpect(c.bytes.substr(0, check.length)), c.handedOn);
    }
}

}  // namespace
