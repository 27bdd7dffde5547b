// Fuzz target: whatever bytes a line delivers after modbus-ascii-poll's
// request, read as the master reads them (ReplyAssembler, then parseReply or
// replyAfterSilence), never crash it, never make it read outside what it was
// given, and a reply passes only with exactly the values the request asks for.
//
// Input: byte 0 picks the request, byte 1 seeds the sizes of the pieces the
// rest arrives in (a line delivers a reply in any number of reads).
#include "poll_options.h"
#include "poll_status.h"
#include "reply_parser.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const char *const REQUESTS[] = {
    "-a 1 -t 4 -r 1 -c 2 h:1",    "-a 1 -t 3 -r 100 -c 125 h:1",  "-a 7 -t 0 -r 1 -c 10 h:1",
    "-a 1 -t 1 -r 1 -c 2000 h:1", "-a 1 -t 4 -r 5 h:1 4660",      "-a 1 -t 4 -r 5 h:1 1 2 3",
    "-a 1 -t 0 -r 9 h:1 1",       "-a 1 -t 0 -r 1 h:1 1 0 1 1 0", "-a 247 -t 4:float -r 1 -c 3 h:1",
};
constexpr size_t REQUEST_COUNT = sizeof REQUESTS / sizeof REQUESTS[0];

const PollOptions &request(size_t index)
{
    static PollOptions options[REQUEST_COUNT];
    static bool parsed = false;
    if (!parsed) {
        for (size_t i = 0; i < REQUEST_COUNT; ++i) {
            QStringList arguments{QStringLiteral("modbus-ascii-poll")};
            arguments += QString::fromLatin1(REQUESTS[i]).split(QLatin1Char(' '));
            QString error;
            if (!parsePollOptions(arguments, &options[i], &error)) {
                std::fprintf(stderr, "bad request %s: %s\n", REQUESTS[i], qPrintable(error));
                std::abort();
            }
        }
        parsed = true;
    }
    return options[index];
}

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const PollOptions &options = request(data[0] % REQUEST_COUNT);
    unsigned seed = data[1];
    ReplyAssembler assembler;
    size_t at = 2;
    while (at < size && !assembler.complete() && !assembler.overflowed()) {
        seed = seed * 1103515245u + 12345u;
        const size_t piece = 1 + (seed >> 16) % 64;
        const size_t take = piece < size - at ? piece : size - at;
        assembler.feed(
            QByteArray(reinterpret_cast<const char *>(data + at), static_cast<int>(take)));
        at += take;
    }
    check(assembler.frame().size() <= MAX_REPLY_CHARS, "the frame stays within its limit");
    const Reply reply = assembler.complete()
        ? parseReply(options, assembler.frame())
        : replyAfterSilence(options, assembler, (seed & 1) != 0,
                            static_cast<double>((seed >> 8) % 4000) / 1000.0);
    if (reply.status == EXIT_OK) {
        check(assembler.complete(), "only a complete frame passes");
        check(reply.message.isEmpty(), "a good reply has no failure message");
        if (options.isWrite()) {
            check(reply.words.isEmpty() && reply.bits.isEmpty(), "a write reply carries no values");
        } else if (options.readsBits()) {
            check(reply.bits.size() == options.quantity && reply.words.isEmpty(),
                  "every bit asked for");
        } else {
            check(reply.words.size() == options.quantity && reply.bits.isEmpty(),
                  "every register asked for");
        }
    } else {
        check(reply.status >= EXIT_TIMEOUT && reply.status <= EXIT_LINE_LOST,
              "a reply's failure status");
        check(!reply.message.isEmpty(), "a failure says what went wrong");
        check(reply.words.isEmpty() && reply.bits.isEmpty(), "a failed reply gives no values");
    }
    return 0;
}
