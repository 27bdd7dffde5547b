// The bounds of one request to the web page, judged on the bytes received so
// far: the request line and headers (at most MAX_HEAD bytes and
// MAX_HEADER_LINES lines, one Host) and the body (at most MAX_BODY bytes of
// data, whether sent with Content-Length or chunked). The server's front
// door (bounded_server) reads a connection until this says the request is
// complete or refused; only a complete request is handed to a worker.
//
// A RequestReader takes a connection's bytes as they come and judges each
// byte once: a head sent a byte at a time costs what it costs sent whole.
#ifndef MAS_HOST_WEB_REQUEST_CHECK_H
#define MAS_HOST_WEB_REQUEST_CHECK_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace web {

constexpr std::size_t MAX_HEAD = 8192;  // request line and headers, line ends included
constexpr int MAX_HEADER_LINES = 64;
constexpr std::size_t MAX_BODY = 4096;  // the body's data
// A chunked body's size lines, extensions and trailers beside its data.
constexpr std::size_t MAX_CHUNK_FRAMING = 1024;
// The most a request may take on the wire; a connection is read no further.
constexpr std::size_t MAX_REQUEST = MAX_HEAD + MAX_BODY + MAX_CHUNK_FRAMING;

struct RequestCheck {
    enum Outcome { Incomplete, Complete, Refused };
    Outcome outcome = Incomplete;
    std::size_t length = 0;        // Complete: the request's bytes (what follows is not read)
    bool expectsContinue = false;  // Incomplete: the head asks for "100 Continue" first
    int status = 0;                // Refused: the HTTP status to answer
    std::string reason;            // Refused: the message for the answer's {"error": ...}
};

class RequestReader {
public:
    // Judges a connection's bytes: each call gets what the last one got and
    // what has come since. A refusal comes as soon as the bytes pass a
    // bound, before the rest has arrived; once complete or refused, the
    // outcome stays.
    RequestCheck judge(const std::string &bytes);
    // The request's bytes without its Expect header lines, once complete:
    // the front door has answered them.
    std::string withoutExpect(const std::string &bytes) const;
    // The bytes judged so far, counted each time one is looked at.
    std::size_t judged() const { return judged_; }

private:
    RequestCheck judgeHead(const std::string &bytes);
    RequestCheck judgeChunked(const std::string &bytes);
    // The next line from at_: false while its LF has not arrived.
    bool nextLine(const std::string &bytes, std::size_t *end, std::size_t *next);
    RequestCheck decided(RequestCheck check);

    enum class Part { Head, LengthBody, ChunkSize, ChunkData, Trailer, Decided };
    Part part_ = Part::Head;
    RequestCheck decided_;
    std::size_t at_ = 0;    // where the line or chunk being judged starts
    std::size_t scan_ = 0;  // where the search for its LF goes on
    std::size_t judged_ = 0;
    int headerLines_ = 0;
    bool haveLength_ = false;
    std::string length_;
    std::string transfer_;
    bool haveHost_ = false;
    bool expectsContinue_ = false;
    std::vector<std::pair<std::size_t, std::size_t>> expectLines_;  // [from, to)
    std::size_t bodyStart_ = 0;
    std::size_t total_ = 0;      // a Content-Length request's end
    std::size_t chunkData_ = 0;  // the chunked body's data so far
    std::size_t chunkSize_ = 0;  // the chunk being read
};

// Judges the first bytes of a connection at once (a RequestReader's first
// judgement).
[[nodiscard]] RequestCheck checkRequest(const std::string &bytes);

}  // namespace web

#endif  // MAS_HOST_WEB_REQUEST_CHECK_H
