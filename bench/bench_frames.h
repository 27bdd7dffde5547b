// Request frames for the benchmarks, built on the benchmark's side: the LRC
// is computed here on its own, so a fault in the driver's LRC shows up as a
// refused frame when the cases are checked before they are timed.
#ifndef MAS_BENCH_FRAMES_H
#define MAS_BENCH_FRAMES_H

#include <QByteArray>

#include <vector>

namespace benchframes {

// ":" + the message bytes as uppercase hexadecimal pairs + their LRC + CR LF.
QByteArray frame(const std::vector<unsigned char> &message);

// The same frame with its LRC characters replaced by wrong ones.
QByteArray frameWithWrongLrc(const std::vector<unsigned char> &message);

// station, function code, then two big-endian 16-bit fields.
std::vector<unsigned char> request(unsigned station, unsigned functionCode, unsigned first,
                                   unsigned second);

}  // namespace benchframes

#endif  // MAS_BENCH_FRAMES_H
