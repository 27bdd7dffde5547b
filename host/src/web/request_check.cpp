/*
 * Decides where a request ends by walking its bytes from the first one on each call; nothing is
 * kept between calls, so the caller passes all it has received so far. checkRequest() goes through
 * the head line by line, notes the headers that frame the body, and then measures the body by
 * Content-Length, by checkChunked(), or as absent. Running out of bytes gives Incomplete, unless
 * what is there already passes a bound.
 */
#include "web/request_check.h"

#include <algorithm>
#include <cctype>

namespace web {

namespace {

constexpr int HTTP_BAD_REQUEST = 400;
constexpr int HTTP_TOO_LARGE = 413;
constexpr int HTTP_HEADERS_TOO_LARGE = 431;
constexpr int HTTP_NOT_IMPLEMENTED = 501;

RequestCheck refused(int status, const std::string &reason)
{
    RequestCheck check;
    check.outcome = RequestCheck::Refused;
    check.status = status;
    check.reason = reason;
    return check;
}

RequestCheck complete(std::size_t length)
{
    RequestCheck check;
    check.outcome = RequestCheck::Complete;
    check.length = length;
    return check;
}

// Relies on the defaults of RequestCheck: outcome Incomplete, status 0 and length 0.
RequestCheck incomplete(bool expectsContinue = false)
{
    RequestCheck check;
    check.expectsContinue = expectsContinue;
    return check;
}

RequestCheck bodyTooLarge()
{
    return refused(HTTP_TOO_LARGE,
                   "the request's body is over " + std::to_string(MAX_BODY)
                       + " bytes, the most the page takes");
}

std::string lower(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for a negative char, which
    // bytes from 0x80 up can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    // A character that is not blank exists here, so find_last_not_of cannot fail.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The line from `from` on: false while its LF has not arrived. `end` is where
// its text ends (before CR LF, or a bare LF), `next` where the next line starts.
bool lineAt(const std::string &bytes, std::size_t from, std::size_t *end, std::size_t *next)
{
    // The test lf > from keeps an empty line from taking the byte before `from` for its CR. For
    // "a\r\n" read from 0, end is 1 and next is 3. Both are left untouched when no LF is found.
    const std::size_t lf = bytes.find('\n', from);
    if (lf == std::string::npos)
        return false;
    *next = lf + 1;
    *end = lf > from && bytes[lf - 1] == '\r' ? lf - 1 : lf;
    return true;
}

// A chunk's size, hexadecimal, before any ";extension". False for a line that
// is not one; a size above `most` is reported as most + 1, so that no number
// of digits can overflow.
bool chunkSize(const std::string &line, std::size_t most, std::size_t *size)
{
    // Without a ';' the whole line is taken. "1A;x=1" leaves "1A", which the loop turns into 1 *
    // 16 + 10 = 26.
    const std::string digits = trimmed(line.substr(0, line.find(';')));
    if (digits.empty())
        return false;
    std::size_t value = 0;
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        const int digit =
            std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        // value is at most `most` before this step, and the caller passes no more than MAX_BODY,
        // so the result stays below 4096 * 16 + 16.
        value = value * 16 + static_cast<std::size_t>(digit);
        if (value > most) {
            *size = most + 1;
            return true;
        }
    }
    *size = value;
    return true;
}

// The chunked body from `start` on (RFC 9112, 7.1): size lines, data, the
// last chunk "0" and the trailer lines up to an empty line.
RequestCheck checkChunked(const std::string &bytes, std::size_t start, bool expectsContinue)
{
    std::size_t at = start;
    std::size_t data = 0;
    // Framing is what has been passed since start less the chunk data. For "5\r\nhello\r\n0\r\n"
    // that is 13 - 5 = 8 bytes.
    auto framingOver = [&](std::size_t upTo) { return upTo - start - data > MAX_CHUNK_FRAMING; };
    const RequestCheck framingTooLarge =
        refused(HTTP_TOO_LARGE,
                "the request's chunked body has over " + std::to_string(MAX_CHUNK_FRAMING)
                    + " bytes of chunk sizes and trailers");
    for (;;) {
        std::size_t end = 0, next = 0;
        if (!lineAt(bytes, at, &end, &next)) {
            if (framingOver(bytes.size()))
                return framingTooLarge;
            // The client is told to go on only while no byte of the body has come; once one has,
            // it is no longer waiting.
            return incomplete(expectsContinue && at == start && bytes.size() == start);
        }
        if (framingOver(next))
            return framingTooLarge;
        std::size_t size = 0;
        // The limit is the room left, so the sum over all chunks is bounded, not each chunk alone.
        // After 4000 bytes of data 96 are left, and a chunk of hexadecimal 61 (97) is refused.
        // data therefore never passes MAX_BODY and the subtraction cannot wrap.
        if (!chunkSize(bytes.substr(at, end - at), MAX_BODY - data, &size))
            return refused(HTTP_BAD_REQUEST,
                           "the request's chunked body has a chunk size that "
                           "is not a hexadecimal number");
        if (size > MAX_BODY - data)
            return bodyTooLarge();
        at = next;
        if (size == 0) {
            // The trailer lines, up to the empty line that ends the request.
            for (;;) {
                if (!lineAt(bytes, at, &end, &next))
                    return framingOver(bytes.size()) ? framingTooLarge : incomplete();
                if (framingOver(next))
                    return framingTooLarge;
                // An empty line right after the last chunk means no trailers: "0\r\n\r\n" is
                // complete after its fifth byte.
                if (end == at)
                    return complete(next);
                at = next;
            }
        }
        // Counted before the data has arrived. framingOver() is not called again until it has, so
        // its subtraction cannot wrap.
        data += size;
        // One byte past the data is needed to tell a bare LF from a CR; only the CR needs a second
        // byte.
        if (bytes.size() < at + size + 1)
            return incomplete();
        at += size;
        if (bytes[at] == '\n') {
            at += 1;
        } else if (bytes[at] == '\r') {
            if (bytes.size() < at + 2)
                return incomplete();
            if (bytes[at + 1] != '\n')
                return refused(HTTP_BAD_REQUEST,
                               "a chunk of the request's body is not "
                               "followed by CR LF");
            at += 2;
        } else {
            return refused(HTTP_BAD_REQUEST,
                           "a chunk of the request's body is longer than its "
                           "size says");
        }
    }
}

}  // namespace

RequestCheck checkRequest(const std::string &bytes)
{
    const RequestCheck headTooLarge =
        refused(HTTP_HEADERS_TOO_LARGE,
                "the request's head is over " + std::to_string(MAX_HEAD) + " bytes");
    std::size_t at = 0;
    int headerLines = 0;
    bool haveLength = false;
    std::string length;
    std::string transfer;
    bool expectsContinue = false;
    for (;;) {
        std::size_t end = 0, next = 0;
        // A line with no end yet is measured by all the bytes received, so an endless line is
        // refused too.
        if (!lineAt(bytes, at, &end, &next))
            return bytes.size() > MAX_HEAD ? headTooLarge : incomplete();
        // next counts the line end as well: a head of exactly MAX_HEAD bytes passes.
        if (next > MAX_HEAD)
            return headTooLarge;
        if (end == at && at == 0)
            return refused(HTTP_BAD_REQUEST, "the request does not start with a request line");
        if (end == at) {
            at = next;
            break;  // the empty line that ends the head
        }
        // The line at 0 is the request line; it is neither counted nor parsed here.
        if (at > 0) {
            // The 64th header line passes, the 65th is refused.
            if (++headerLines > MAX_HEADER_LINES)
                return refused(HTTP_HEADERS_TOO_LARGE,
                               "the request has over " + std::to_string(MAX_HEADER_LINES)
                                   + " header lines");
            const std::string line = bytes.substr(at, end - at);
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos)
                return refused(HTTP_BAD_REQUEST, "a header line of the request has no ':'");
            const std::string name = lower(line.substr(0, colon));
            const std::string value = trimmed(line.substr(colon + 1));
            if (name == "content-length") {
                // A repeated header with the same value is accepted. The values are compared as
                // text, so "5" and "05" count as different.
                if (haveLength && value != length)
                    return refused(HTTP_BAD_REQUEST,
                                   "the request has two different "
                                   "Content-Length headers");
                haveLength = true;
                length = value;
            } else if (name == "transfer-encoding") {
                // Several headers are joined as one list: "gzip" and "chunked" give
                // "gzip,chunked", which is refused below because only "chunked" alone is served.
                transfer += (transfer.empty() ? "" : ",") + lower(value);
            } else if (name == "expect") {
                expectsContinue = lower(value) == "100-continue";
            }
        }
        at = next;
    }

    if (!transfer.empty()) {
        // Both at once would leave the body's end to whoever reads it.
        if (haveLength)
            return refused(HTTP_BAD_REQUEST,
                           "the request has both Content-Length and "
                           "Transfer-Encoding");
        if (transfer != "chunked")
            return refused(HTTP_NOT_IMPLEMENTED,
                           "the transfer coding \"" + transfer
                               + "\" is not served: send the body with Content-Length or chunked");
        return checkChunked(bytes, at, expectsContinue);
    }
    // With neither header there is no body, and the request ends with its head.
    if (!haveLength)
        return complete(at);
    if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos)
        return refused(HTTP_BAD_REQUEST, "the request's Content-Length is not a number");
    // More digits than MAX_BODY has is over it, however many there are.
    const std::string digits =
        length.substr(std::min(length.find_first_not_of('0'), length.size() - 1));
    // The digit count is tested first, so std::stoul only ever sees a number of at most four
    // digits and cannot throw out_of_range.
    if (digits.size() > std::to_string(MAX_BODY).size() || std::stoul(digits) > MAX_BODY)
        return bodyTooLarge();
    const std::size_t total = at + std::stoul(digits);
    // Bytes beyond total do not count: length stops at the end of this request.
    if (bytes.size() >= total)
        return complete(total);
    return incomplete(expectsContinue && bytes.size() == at);
}

}  // namespace web
