/*
 * Judges an HTTP request while its bytes arrive: complete with its length, incomplete, or refused
 * with a status and reason. Each call to judge() needs the same bytes from the request's start,
 * with new ones added at the end, because the reader keeps offsets into them: at_ is where the
 * current line or chunk starts, scan_ where the search for a line end resumes. part_ moves from
 * Head to LengthBody or to the chunk parts, and a final answer is stored as Decided. Limits are
 * checked on unfinished lines too, so a line that never ends is still refused.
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

// Sets no outcome, so a default RequestCheck has to mean incomplete.
RequestCheck incomplete(bool expectsContinue = false)
{
    RequestCheck check;
    check.expectsContinue = expectsContinue;
    return check;
}

RequestCheck headTooLarge()
{
    return refused(HTTP_HEADERS_TOO_LARGE,
                   "the request's head is over " + std::to_string(MAX_HEAD) + " bytes");
}

RequestCheck bodyTooLarge()
{
    return refused(HTTP_TOO_LARGE,
                   "the request's body is over " + std::to_string(MAX_BODY)
                       + " bytes, the most the page takes");
}

// The unsigned char matters: std::tolower is undefined for a negative char, which a byte over 127
// can be.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A chunk's size, hexadecimal, before any ";extension". False for a line that
// is not one; a size above `most` is reported as most + 1, so that no number
// of digits can overflow.
bool chunkSize(const std::string &line, std::size_t most, std::size_t *size)
{
    // For "1A;x=1" the digits are "1A", and the value goes from 1 to 1 * 16 + 10 = 26.
    const std::string digits = trimmed(line.substr(0, line.find(';')));
    if (digits.empty())
        return false;
    std::size_t value = 0;
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        const int digit =
            std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        value = value * 16 + static_cast<std::size_t>(digit);
        // Checked after each digit, so value never grows past most * 16 + 15. Digits after the one
        // that passes the limit are not looked at.
        if (value > most) {
            *size = most + 1;
            return true;
        }
    }
    *size = value;
    return true;
}

}  // namespace

// Finds the end of the line that starts at at_: *end is where its text stops, *next where the
// following line starts. Both CR LF and a bare LF end a line. Without an LF, scan_ moves to the
// end of the bytes, so a line arriving in small pieces is searched once, not from its start at
// each call. The caller moves at_ itself.
bool RequestReader::nextLine(const std::string &bytes, std::size_t *end, std::size_t *next)
{
    const std::size_t lf = bytes.find('\n', scan_);
    if (lf == std::string::npos) {
        judged_ += bytes.size() - scan_;
        scan_ = bytes.size();
        return false;
    }
    judged_ += lf + 1 - scan_;
    scan_ = lf + 1;
    *next = lf + 1;
    *end = lf > at_ && bytes[lf - 1] == '\r' ? lf - 1 : lf;
    return true;
}

// Every final answer goes through here, so that later calls return the same one whatever bytes
// follow.
RequestCheck RequestReader::decided(RequestCheck check)
{
    part_ = Part::Decided;
    decided_ = check;
    return check;
}

RequestCheck RequestReader::judge(const std::string &bytes)
{
    if (part_ == Part::Decided)
        return decided_;
    // When the head ends, judgeHead moves part_ to a body part and its own return value is
    // dropped. The same bytes are then judged as body at once: the body may have come with the
    // head, and no further bytes would prompt another call.
    if (part_ == Part::Head) {
        const RequestCheck check = judgeHead(bytes);
        if (part_ == Part::Head || part_ == Part::Decided)
            return check;
    }
    if (part_ == Part::LengthBody) {
        // Bytes beyond total_ do not count into the length. With Content-Length 0, total_ is the
        // head's end, so the request is complete in the call that reads the head.
        if (bytes.size() >= total_)
            return decided(complete(total_));
        // A client waits for a 100 answer only while it has sent none of the body, so one body
        // byte is enough to drop the flag.
        return incomplete(expectsContinue_ && bytes.size() == bodyStart_);
    }
    return judgeChunked(bytes);
}

RequestCheck RequestReader::judgeHead(const std::string &bytes)
{
    for (;;) {
        std::size_t end = 0, next = 0;
        if (!nextLine(bytes, &end, &next))
            return bytes.size() > MAX_HEAD ? decided(headTooLarge()) : incomplete();
        if (next > MAX_HEAD)
            return decided(headTooLarge());
        if (end == at_ && at_ == 0)
            return decided(
                refused(HTTP_BAD_REQUEST, "the request does not start with a request line"));
        if (end == at_) {
            at_ = next;
            break;  // the empty line that ends the head
        }
        // The line at offset 0 is the request line: it is neither counted as a header line nor
        // searched for a colon.
        if (at_ > 0) {
            if (++headerLines_ > MAX_HEADER_LINES)
                return decided(refused(HTTP_HEADERS_TOO_LARGE,
                                       "the request has over " + std::to_string(MAX_HEADER_LINES)
                                           + " header lines"));
            const std::string line = bytes.substr(at_, end - at_);
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos)
                return decided(
                    refused(HTTP_BAD_REQUEST, "a header line of the request has no ':'"));
            const std::string name = lower(line.substr(0, colon));
            const std::string value = trimmed(line.substr(colon + 1));
            if (name == "content-length") {
                // The values are compared as text: a repeated "5" passes, while "5" and "05" are
                // refused as different.
                if (haveLength_ && value != length_)
                    return decided(refused(HTTP_BAD_REQUEST,
                                           "the request has two different "
                                           "Content-Length headers"));
                haveLength_ = true;
                length_ = value;
            } else if (name == "transfer-encoding") {
                // Repeated headers join into one list, as HTTP defines it. Two "chunked" lines
                // become "chunked,chunked", which is refused below as a coding not served.
                transfer_ += (transfer_.empty() ? "" : ",") + lower(value);
            } else if (name == "host") {
                // Two would leave the page's origin check to whichever is read.
                if (haveHost_)
                    return decided(refused(HTTP_BAD_REQUEST, "the request has two Host headers"));
                haveHost_ = true;
            } else if (name == "expect") {
                expectsContinue_ = lower(value) == "100-continue";
                // The offsets span the whole line with its line end, for withoutExpect() to cut
                // out.
                expectLines_.emplace_back(at_, next);
            }
        }
        at_ = next;
    }
    bodyStart_ = at_;

    // The framing is chosen only once the head has ended, since the headers that decide it may
    // come in any order.
    if (!transfer_.empty()) {
        // Both at once would leave the body's end to whoever reads it.
        if (haveLength_)
            return decided(refused(HTTP_BAD_REQUEST,
                                   "the request has both Content-Length and "
                                   "Transfer-Encoding"));
        if (transfer_ != "chunked")
            return decided(refused(HTTP_NOT_IMPLEMENTED,
                                   "the transfer coding \"" + transfer_
                                       + "\" is not served: send the body with Content-Length "
                                         "or chunked"));
        part_ = Part::ChunkSize;
        return incomplete();
    }
    // With neither header there is no body, and the request ends with its head.
    if (!haveLength_)
        return decided(complete(at_));
    if (length_.empty() || length_.find_first_not_of("0123456789") != std::string::npos)
        return decided(refused(HTTP_BAD_REQUEST, "the request's Content-Length is not a number"));
    // More digits than MAX_BODY has is over it, however many there are.
    const std::string digits =
        length_.substr(std::min(length_.find_first_not_of('0'), length_.size() - 1));
    // Leading zeros are gone by now: "007" became "7", and "000" kept one "0". The count of digits
    // is tested first because std::stoul throws on a number too large for it.
    if (digits.size() > std::to_string(MAX_BODY).size() || std::stoul(digits) > MAX_BODY)
        return decided(bodyTooLarge());
    total_ = at_ + std::stoul(digits);
    part_ = Part::LengthBody;
    return incomplete();
}

// The chunked body (RFC 9112, 7.1): size lines, data, the last chunk "0"
// and the trailer lines up to an empty line.
RequestCheck RequestReader::judgeChunked(const std::string &bytes)
{
    // Framing is what the body holds besides chunk data. For "5", "hello" and "0", each followed
    // by CR LF, the bytes up to the end of the "0" line are 13, less 5 of data: 8. The subtraction
    // holds only when all data counted in chunkData_ lies before upTo, so it is used for size and
    // trailer lines, not while a chunk's data is still arriving.
    auto framingOver = [&](std::size_t upTo) {
        return upTo - bodyStart_ - chunkData_ > MAX_CHUNK_FRAMING;
    };
    auto framingTooLarge = [&]() {
        return decided(refused(HTTP_TOO_LARGE,
                               "the request's chunked body has over "
                                   + std::to_string(MAX_CHUNK_FRAMING)
                                   + " bytes of chunk sizes and trailers"));
    };
    for (;;) {
        std::size_t end = 0, next = 0;
        switch (part_) {
        case Part::ChunkSize: {
            if (!nextLine(bytes, &end, &next)) {
                if (framingOver(bytes.size()))
                    return framingTooLarge();
                return incomplete(expectsContinue_ && at_ == bodyStart_
                                  && bytes.size() == bodyStart_);
            }
            if (framingOver(next))
                return framingTooLarge();
            std::size_t size = 0;
            if (!chunkSize(bytes.substr(at_, end - at_), MAX_BODY - chunkData_, &size))
                return decided(refused(HTTP_BAD_REQUEST,
                                       "the request's chunked body has a chunk size that "
                                       "is not a hexadecimal number"));
            // The limit is what earlier chunks have left of MAX_BODY, so chunkData_ stays within
            // MAX_BODY and the sum below cannot overflow.
            if (size > MAX_BODY - chunkData_)
                return decided(bodyTooLarge());
            at_ = next;
            chunkData_ += size;
            chunkSize_ = size;
            part_ = size == 0 ? Part::Trailer : Part::ChunkData;
            break;
        }
        case Part::ChunkData: {
            // The data is not looked at: only the line end after it.
            const std::size_t after = at_ + chunkSize_;
            // at_ stays at the chunk's start until its line end is in, so a later call works out
            // the same position again. A CR as the last byte also waits, as the LF may be in the
            // next piece.
            if (bytes.size() < after + 1)
                return incomplete();
            if (bytes[after] == '\n') {
                at_ = after + 1;
            } else if (bytes[after] == '\r') {
                if (bytes.size() < after + 2)
                    return incomplete();
                if (bytes[after + 1] != '\n')
                    return decided(refused(HTTP_BAD_REQUEST,
                                           "a chunk of the request's body is not "
                                           "followed by CR LF"));
                at_ = after + 2;
            } else {
                return decided(refused(HTTP_BAD_REQUEST,
                                       "a chunk of the request's body is longer than its "
                                       "size says"));
            }
            judged_ += at_ - after;
            // The search skips over the data, which may itself hold LF bytes that would be taken
            // for line ends.
            scan_ = at_;
            part_ = Part::ChunkSize;
            break;
        }
        case Part::Trailer:
            // The trailer lines, up to the empty line that ends the request.
            if (!nextLine(bytes, &end, &next))
                return framingOver(bytes.size()) ? framingTooLarge() : incomplete();
            if (framingOver(next))
                return framingTooLarge();
            // The length includes the empty line, and bytes after it are left out.
            if (end == at_)
                return decided(complete(next));
            at_ = next;
            break;
        default:
            return decided_;
        }
    }
}

// Needs the bytes that were judged, as the spans are offsets into them. The spans are in ascending
// order and do not overlap, so one pass copies what lies between them. A length found by judge()
// counts the original bytes, not this shorter copy.
std::string RequestReader::withoutExpect(const std::string &bytes) const
{
    std::string kept;
    std::size_t from = 0;
    for (const auto &line : expectLines_) {
        kept.append(bytes, from, line.first - from);
        from = line.second;
    }
    kept.append(bytes, from, std::string::npos);
    return kept;
}

// For bytes already gathered: a fresh reader judges them once, and a request cut short comes out
// as incomplete.
RequestCheck checkRequest(const std::string &bytes)
{
    RequestReader reader;
    return reader.judge(bytes);
}

}  // namespace web
