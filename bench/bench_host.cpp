/*
 * Sets up a driver library with host memory, proves benchmark cases against it and supplies the
 * table of cases. The constructor loads the library and fills LB and LW; configure hands the
 * driver those areas and the counting callback, and must run before a case's requests are served.
 * check then plays a case's frames twice through serve, judging only the second round by result,
 * reply length and notifications. The notification counter is not reset between requests, so check
 * works with differences.
 */
#include "bench_host.h"

#include "bench_frames.h"

#include "common/driver_api.h"

using benchframes::frame;
using benchframes::requestBytes;

long BenchHost::notifications = 0;

namespace {

constexpr unsigned STATION = 1;
constexpr const char *PROPERTY_STATION_1 = "0#0#1#0#0";

std::vector<unsigned char> withData(std::vector<unsigned char> message,
                                    const std::vector<unsigned char> &data)
{
    // The count is one byte, so data can hold at most 255 bytes; both users pass 246, from 123
    // words or 1,968 coils.
    message.push_back(static_cast<unsigned char>(data.size()));  // byte count
    message.insert(message.end(), data.begin(), data.end());
    return message;
}

// Big-endian words, each differing from the same word of `pattern ^ 0xFFFF`.
std::vector<unsigned char> words(int count, unsigned pattern)
{
    std::vector<unsigned char> data;
    for (int i = 0; i < count; ++i) {
        // Word 2 is 0x0202 for pattern 0x0000 and 0xFDFD for 0xFFFF, so switching between the two
        // patterns changes every word.
        const unsigned value = (pattern ^ (0x0101u * static_cast<unsigned>(i))) & 0xFFFF;
        data.push_back(static_cast<unsigned char>(value >> 8));
        data.push_back(static_cast<unsigned char>(value & 0xFF));
    }
    return data;
}

}  // namespace

BenchHost::BenchHost(const std::string &libraryPath)
{
    loadDriverLibrary(libraryPath, api_, error_);
    for (size_t i = 0; i < areas_.lw.size(); ++i)
        areas_.lw[i] = static_cast<unsigned char>(i * 7);
    for (size_t i = 0; i < areas_.lb.size(); ++i)
        areas_.lb[i] = static_cast<unsigned char>((i / 3) & 1);
}

// A static callback has no host to refer to, so the count is shared by all BenchHost objects.
int BenchHost::valueChanged(int, int, QString, int)
{
    ++notifications;
    return 0;
}

void BenchHost::configure()
{
    int out = 0;
    api_.setAddrValueChangeCallBack(&BenchHost::valueChanged);
    // The driver receives raw pointers into areas_, so this host must outlive its use of them.
    api_.initProperty(areas_.lb.data(), areas_.lw.data(), nullptr, &out, PROPERTY_STATION_1,
                      &areas_.mutex);
    serve(frame(requestBytes(STATION, 3, 0, 2)));
}

std::string BenchHost::check(const BenchCase &benchCase)
{
    configure();
    // The first round brings LB and LW to the case's steady state; the
    // second is what the benchmark repeats.
    for (const QByteArray &f : benchCase.frames)
        serve(f);
    for (const QByteArray &f : benchCase.frames) {
        const long before = notifications;
        // serve fills the record only when a reply is queued. Without the reset, a request that
        // gets none would show the previous reply's length instead of 0.
        record_ = FRAME_PRO();
        const int result = serve(f);
        const std::string name = benchCase.name;
        if (result != benchCase.expectedResult)
            return name + ": result " + std::to_string(result) + ", expected "
                + std::to_string(benchCase.expectedResult);
        if (record_.frameLen != benchCase.expectedReplyLength)
            return name + ": reply of " + std::to_string(record_.frameLen)
                + " characters, expected " + std::to_string(benchCase.expectedReplyLength);
        // The length test comes first, as the index frameLen - 1 would be -1 when there is no
        // reply.
        if (record_.frameLen > 0
            && (record_.frameData[0] != ':' || record_.frameData[record_.frameLen - 1] != '\n'))
            return name + ": the reply is not a frame";
        if (notifications - before != benchCase.expectedNotifications)
            return name + ": " + std::to_string(notifications - before)
                + " value changes reported, expected "
                + std::to_string(benchCase.expectedNotifications);
        // tryLock returns at once where lock would hang on a mutex still held; a lock gained here
        // must be released before the next request.
        if (!areas_.mutex.tryLock())
            return name + ": memoryMutex left locked";
        areas_.mutex.unlock();
    }
    configure();
    return std::string();
}

std::vector<BenchCase> benchCases()
{
    const auto fc16 = [](unsigned pattern) {
        return frame(withData(requestBytes(STATION, 16, 0, 123), words(123, pattern)));
    };
    const auto fc15 = [](unsigned char bits) {
        return frame(withData(requestBytes(STATION, 15, 0, 1968),
                              std::vector<unsigned char>(1968 / 8, bits)));
    };
    QByteArray malformed = frame(requestBytes(STATION, 3, 0, 2));
    // Length and LRC stay right, so the line ending is all that is wrong with this frame.
    malformed[malformed.size() - 2] = '\n';  // CR LF written the wrong way round
    malformed[malformed.size() - 1] = '\r';

    // Reply lengths are twice the message bytes plus 5: 2 words give 3 + 4 = 7 bytes and 19
    // characters, 125 words 253 bytes and 511. A write is answered with 6 bytes, 17 characters, a
    // wrong LRC with 3 bytes, 11 characters. Writes that must change something alternate two
    // frames, each overwriting the other's values.
    return {
        {"read_words_2",
         "function code 3, 2 words",
         {frame(requestBytes(STATION, 3, 0, 2))},
         INTF_REPLY_QUEUED,
         19,
         0},
        {"read_words_125",
         "function code 3, 125 words",
         {frame(requestBytes(STATION, 3, 0, 125))},
         INTF_REPLY_QUEUED,
         511,
         0},
        {"write_word",
         "function code 6, the word changes every time",
         {frame(requestBytes(STATION, 6, 1, 0x1234)), frame(requestBytes(STATION, 6, 1, 0xEDCB))},
         INTF_REPLY_QUEUED,
         17,
         1},
        {"write_word_unchanged",
         "function code 6, the word already holds the value",
         {frame(requestBytes(STATION, 6, 1, 0x1234))},
         INTF_REPLY_QUEUED,
         17,
         0},
        {"write_words_123",
         "function code 16, 123 words, every word changes",
         {fc16(0x0000), fc16(0xFFFF)},
         INTF_REPLY_QUEUED,
         17,
         123},
        {"write_words_123_unchanged",
         "function code 16, 123 words, none changes",
         {fc16(0x0000)},
         INTF_REPLY_QUEUED,
         17,
         0},
        {"read_coils_2000",
         "function code 1, 2,000 coils",
         {frame(requestBytes(STATION, 1, 0, 2000))},
         INTF_REPLY_QUEUED,
         511,
         0},
        {"write_coils_1968",
         "function code 15, 1,968 coils, every coil changes",
         {fc15(0x55), fc15(0xAA)},
         INTF_REPLY_QUEUED,
         17,
         1968},
        {"write_coils_1968_unchanged",
         "function code 15, 1,968 coils, none changes",
         {fc15(0x55)},
         INTF_REPLY_QUEUED,
         17,
         0},
        {"other_station",
         "a read of 2 words for station 2",
         {frame(requestBytes(2, 3, 0, 2))},
         INTF_NO_REPLY,
         0,
         0},
        {"wrong_lrc",
         "a read of 2 words with a wrong LRC",
         {benchframes::frameWithWrongLrc(requestBytes(STATION, 3, 0, 2))},
         INTF_REPLY_QUEUED,
         11,
         0},
        {"malformed", "17 characters ending in LF CR", {malformed}, INTF_FRAME_MALFORMED, 0, 0},
    };
}
