// Request frames for the benchmarks, built by the tests' frame builder
// (tests/support/frames.h) on the benchmark's side: a fault in the driver's
// LRC shows up as a refused frame when the cases are checked before they are
// timed.
#ifndef MAS_BENCH_FRAMES_H
#define MAS_BENCH_FRAMES_H

#include "support/frames.h"

#include <QByteArray>

#include <string>
#include <vector>

namespace benchframes {

inline QByteArray bytesOf(const std::string &text)
{
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

// ":" + the message bytes as uppercase hexadecimal pairs + their LRC + CR LF.
inline QByteArray frame(const std::vector<unsigned char> &message)
{
    return bytesOf(frames::frameOfBytes(message));
}

// The same frame with its LRC characters replaced by wrong ones.
inline QByteArray frameWithWrongLrc(const std::vector<unsigned char> &message)
{
    return bytesOf(frames::frameOfBytesWithWrongLrc(message));
}

using frames::requestBytes;

}  // namespace benchframes

#endif  // MAS_BENCH_FRAMES_H
