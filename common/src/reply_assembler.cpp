/*
 * Builds one reply, from ":" to line feed, out of chunks of any size, and sets aside what lies
 * outside it.
 */
#include "common/reply_assembler.h"

#include "common/frame_layout.h"

#include <algorithm>

void ReplyAssembler::setAside(const char *bytes, int size)
{
    noiseBytes_ += size;
    // The count covers all noise, but the kept sample stops at MAX_NOISE_KEPT.
    if (noise_.size() < MAX_NOISE_KEPT)
        noise_.append(bytes, std::min(size, MAX_NOISE_KEPT - noise_.size()));
}

// True means complete or overflowed, so the caller must tell them apart. Bytes after that point
// are neither stored nor counted.
bool ReplyAssembler::feed(const QByteArray &bytes)
{
    int i = 0;
    for (; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (complete_ || overflowed_)
            break;
        // A new start drops the unfinished frame: ":01:02" keeps ":02" and sets ":01" aside.
        if (c == FRAME_START) {
            setAside(frame_.constData(), frame_.size());
            frame_.truncate(0);  // keeps its room: a flood of starts allocates nothing
            frame_ += c;
        } else if (frame_.isEmpty()) {
            // A run of noise is set aside at once, up to the next ":".
            int end = bytes.indexOf(FRAME_START, i);
            if (end < 0)
                end = bytes.size();
            setAside(bytes.constData() + i, end - i);
            // The loop's own step then lands on end.
            i = end - 1;
        } else {
            frame_ += c;
            if (c == FRAME_LF)
                complete_ = true;
            else if (frame_.size() >= MAX_REPLY_CHARS)
                overflowed_ = true;
        }
    }
    receivedBytes_ += i;
    return complete_ || overflowed_;
}
