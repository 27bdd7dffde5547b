// The bounds of one request to the web page, judged on the bytes received so
// far: the request line and headers (at most MAX_HEAD bytes and
// MAX_HEADER_LINES lines) and the body (at most MAX_BODY bytes of data,
// whether sent with Content-Length or chunked). The server's front door
// (bounded_server) reads a connection until this says the request is
// complete or refused; only a complete request is handed to a worker.
#ifndef MAS_HOST_WEB_REQUEST_CHECK_H
#define MAS_HOST_WEB_REQUEST_CHECK_H

#include <cstddef>
#include <string>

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

// Judges the first bytes of a connection. A refusal comes as soon as the
// bytes pass a bound, before the rest has arrived.
[[nodiscard]] RequestCheck checkRequest(const std::string &bytes);

}  // namespace web

#endif  // MAS_HOST_WEB_REQUEST_CHECK_H
