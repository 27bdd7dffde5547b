// Fuzz target: every input becomes one frame that a master might send, served
// as a host serves it (intf_dealRcvFrame, then intf_getSendFrame) against a
// host fixture, the tests' (tests/support/host_areas.h): LB of 60,001 bytes,
// LW of 120,002 bytes, a QMutex and a recording value-change function.
//
// After each call the driver's promises to the host are checked against a
// model of the request that is built here from the frame's own fields,
// without the driver's code: the result code and the reply queue, the reply
// itself and its length, the mutex left free, LB and LW changed only inside
// the request's range and only as the request says, and one notification
// per changed value (none for an unchanged one), each made while the mutex
// is held. A broken promise aborts, so that libFuzzer keeps the input.
//
// Input: two bytes set the scene, the rest makes the frame.
//   byte 0, bits 0-1  the frame: 0 the bytes as they are; 1 ":" + the bytes as
//                     characters + their LRC + CR LF; 2 the bytes as message
//                     bytes, written as hexadecimal pairs, with ":", LRC and
//                     CR LF around them (decoded fields then sit in the input
//                     as they are compared); 3 as 2, stretched: the first two
//                     bytes give a count of 3 x that many fill characters, the
//                     third the fill character, put after the message and
//                     before the LRC, for frames of up to 196,605 characters
//           bit 2     with frames 1 to 3: a wrong LRC
//   byte 1, bits 0-1  the driver's station: 1, 0, 255, 300
//           bit 2     a reply from an earlier request is still queued
//           bits 3-4  the host's areas and mutex: 0 all; 1 none (the host has
//                     not configured the driver); 2 LB only; 3 LW only
//           bit 5     no value-change function registered
#include "modbus_ascii_slave.h"
#include "support/frames.h"
#include "support/host_areas.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int LAST_ADDRESS = INTF_MAX_ADDRESS;
constexpr int MAX_RECORD_DATA = 1024;

constexpr int MALFORMED = 3;
constexpr int REPLY_QUEUED = 6;
constexpr int NO_REPLY = 7;

#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition))                                                                          \
            fail(what, #condition, __LINE__);                                                      \
    } while (0)

[[noreturn]] void fail(const char *what, const char *condition, int line)
{
    std::fprintf(stderr, "driver_fuzzer: %s (%s, line %d)\n", what, condition, line);
    std::abort();
}

// The character rules of a Modbus ASCII frame, written out on their own.
int digitValue(unsigned char c)
{
    if (c < '0' || c == '@')
        return 0;
    if (c <= '?')
        return c - '0';
    return (c - 0x37) % 16;
}

int pairAt(const std::string &f, size_t position)
{
    return 16 * digitValue(static_cast<unsigned char>(f[position]))
        + digitValue(static_cast<unsigned char>(f[position + 1]));
}

int wordAt(const std::string &f, size_t position)
{
    return 256 * pairAt(f, position) + pairAt(f, position + 2);
}

char upperHex(int value) { return "0123456789ABCDEF"[value & 0x0F]; }

// The LRC of the message bytes of a frame of `length` characters, the byte
// count taken modulo 65,536.
int frameLrc(const std::string &f, size_t length)
{
    const size_t count = ((length - 5) / 2) % 65536;
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += static_cast<unsigned>(pairAt(f, 1 + 2 * i));
    return (256 - static_cast<int>(sum % 256)) % 256;
}

// A reply as the model expects it, built by the tests' frame builder.
std::string encodeReply(const std::vector<int> &bytes)
{
    std::vector<unsigned char> message;
    message.reserve(bytes.size());
    for (int b : bytes)
        message.push_back(static_cast<unsigned char>(b & 0xFF));
    return frames::frameOfBytes(message);
}

// The tests' host, with the areas' contents before each input beside it.
struct Host : HostAreas {
    std::vector<unsigned char> pristineLb = std::vector<unsigned char>(LB_SIZE);
    std::vector<unsigned char> pristineLw = std::vector<unsigned char>(LW_SIZE);

    Host()
    {
        // In blocks of 256 coils: all 0; 0 and 1; or mostly 0 and 1, now and
        // then 2 or any other byte (a read packs whole byte values). Words
        // hold all kinds of values, zero among them. So writes meet equal
        // and unequal values, one by one and eight coils at a time.
        for (int i = 0; i < INTF_LB_SIZE; ++i) {
            const uint32_t mixed = static_cast<uint32_t>(i) * 2654435761u;
            const uint32_t kind = (i / 256) % 4 == 1 ? 0 : (mixed >> 13) % 8;
            pristineLb[i] = static_cast<unsigned char>((i / 256) % 4 == 0 ? 0
                                                           : kind < 5     ? (mixed >> 20) & 1
                                                           : kind == 5    ? 2
                                                                          : mixed >> 24);
        }
        for (int i = 0; i < INTF_LW_SIZE; ++i) {
            const uint32_t mixed = static_cast<uint32_t>(i / 2) * 40503u;
            pristineLw[i] =
                (mixed >> 9) % 5 == 0 ? 0 : static_cast<unsigned char>(mixed >> (i % 2 ? 3 : 11));
        }
        lb = pristineLb;
        lw = pristineLw;
    }
};

Host &host()
{
    static Host *h = new Host;
    return *h;
}

struct Scene {
    int frameMode;
    bool wrongLrc;
    int station;
    const char *property;
    bool earlierReply;
    bool lbGiven;
    bool lwGiven;
    bool mutexGiven;
    bool callBack;
};

Scene sceneOf(uint8_t frameSetup, uint8_t hostSetup)
{
    static const int stations[] = {1, 0, 255, 300};
    static const char *properties[] = {"0#0#1#0#0", "0#0#0#0#0", "0#0#255#0#0", "0#0#300#0#0"};
    Scene s;
    s.frameMode = frameSetup & 0x03;
    s.wrongLrc = (frameSetup & 0x04) != 0;
    s.station = stations[hostSetup & 0x03];
    s.property = properties[hostSetup & 0x03];
    s.earlierReply = (hostSetup & 0x04) != 0;
    const int areas = (hostSetup >> 3) & 0x03;
    s.lbGiven = areas == 0 || areas == 2;
    s.lwGiven = areas == 0 || areas == 3;
    s.mutexGiven = areas != 1;
    s.callBack = (hostSetup & 0x20) == 0;
    return s;
}

void appendHexPairs(std::string &f, const uint8_t *bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        f += upperHex(bytes[i] >> 4);
        f += upperHex(bytes[i]);
    }
}

std::string makeFrame(const Scene &s, const uint8_t *data, size_t size)
{
    const char *chars = reinterpret_cast<const char *>(data);
    if (s.frameMode == 0)
        return std::string(chars, size);
    std::string f = ":";
    if (s.frameMode == 1) {
        f.append(chars, size);
    } else if (s.frameMode == 2) {
        appendHexPairs(f, data, size);
    } else {
        if (size < 3)
            return f;
        const size_t fill = 3 * (256 * static_cast<size_t>(data[0]) + data[1]);
        appendHexPairs(f, data + 3, size - 3);
        f.append(fill, chars[2]);
    }
    f += "00\r\n";
    const size_t length = f.size();
    if (length >= 17) {
        const int lrc = (frameLrc(f, length) + (s.wrongLrc ? 1 : 0)) % 256;
        f[length - 4] = upperHex(lrc >> 4);
        f[length - 3] = upperHex(lrc);
    }
    return f;
}

// What a request must do, worked out from its fields.
struct Expected {
    int result = MALFORMED;
    bool replied = false;  // a reply is queued
    std::string reply;     // the reply frame, when one is queued
    char area = 0;         // 'B' (LB) or 'W' (LW) when the request writes
    int first = 0;         // the written addresses: first to first + count - 1
    int count = 0;
    std::vector<int> values;  // the value each written address must hold
};

struct Request {
    const std::string &f;
    const Scene &s;
    int station() const { return pairAt(f, 1); }
    int function() const { return pairAt(f, 3); }
    int address() const { return wordAt(f, 5); }
    int quantity() const { return wordAt(f, 9); }
    bool runInRange() const
    {
        return address() <= LAST_ADDRESS && address() + quantity() <= LAST_ADDRESS;
    }
};

std::string exceptionReply(const Scene &s, int function, int code)
{
    return encodeReply({s.station & 0xFF, (function | 0x80) & 0xFF, code});
}

void expectReadCoils(const Request &r, const Host &h, Expected &e)
{
    const int q = r.quantity();
    if (!r.runInRange()) {
        e.reply = exceptionReply(r.s, r.function(), 2);
    } else if (q > 2040) {
        e.reply = exceptionReply(r.s, r.function(), 3);
    } else if (!r.s.lbGiven || !r.s.mutexGiven) {
        e.reply = exceptionReply(r.s, r.function(), 4);
    } else {
        const int bytes = (q + 7) / 8;
        std::vector<int> reply = {r.station(), r.function(), bytes};
        for (int i = 0; i < bytes; ++i) {
            unsigned packed = 0;
            for (int k = 0; k < 8 && 8 * i + k < q; ++k)
                packed += static_cast<unsigned>(h.pristineLb[r.address() + 8 * i + k]) << k;
            reply.push_back(static_cast<int>(packed & 0xFF));
        }
        e.reply = encodeReply(reply);
    }
}

void expectReadRegisters(const Request &r, const Host &h, Expected &e)
{
    const int q = r.quantity();
    if (!r.runInRange()) {
        e.reply = exceptionReply(r.s, r.function(), 2);
    } else if (q > 127) {
        e.reply = exceptionReply(r.s, r.function(), 3);
    } else if (!r.s.lwGiven || !r.s.mutexGiven) {
        e.reply = exceptionReply(r.s, r.function(), 4);
    } else {
        std::vector<int> reply = {r.station(), r.function(), (2 * q) & 0xFF};
        for (int i = 0; i < q; ++i) {
            reply.push_back(h.pristineLw[2 * (r.address() + i) + 1]);
            reply.push_back(h.pristineLw[2 * (r.address() + i)]);
        }
        e.reply = encodeReply(reply);
    }
}

std::string runReply(const Request &r)
{
    return encodeReply({r.station(), r.function(), r.address() >> 8, r.address() & 0xFF,
                        r.quantity() >> 8, r.quantity() & 0xFF});
}

void expectWriteSingle(const Request &r, bool coil, Expected &e)
{
    const int value = r.quantity();
    const bool ready = (coil ? r.s.lbGiven : r.s.lwGiven) && r.s.mutexGiven;
    if (r.address() > LAST_ADDRESS) {
        e.reply = exceptionReply(r.s, r.function(), 2);
    } else if (r.f.size() > MAX_RECORD_DATA) {
        e.reply = exceptionReply(r.s, r.function(), 3);
    } else if (!ready) {
        e.reply = exceptionReply(r.s, r.function(), 4);
    } else if (coil && value != 0xFF00 && value != 0x0000) {
        e.reply = exceptionReply(r.s, r.function(), 3);
    } else {
        e.reply = r.f;
        e.area = coil ? 'B' : 'W';
        e.first = r.address();
        e.count = 1;
        e.values = {coil ? (value == 0xFF00 ? 1 : 0) : value};
    }
}

void expectWriteRun(const Request &r, bool coil, Expected &e)
{
    const int q = r.quantity();
    const size_t length =
        coil ? 19 + 2 * static_cast<size_t>((q + 7) / 8) : 19 + 4 * static_cast<size_t>(q);
    const bool ready = (coil ? r.s.lbGiven : r.s.lwGiven) && r.s.mutexGiven;
    if (!r.runInRange()) {
        e.reply = exceptionReply(r.s, r.function(), 2);
    } else if (r.f.size() != length) {
        e.reply = exceptionReply(r.s, r.function(), 3);
    } else if (!ready) {
        e.reply = exceptionReply(r.s, r.function(), 4);
    } else {
        e.reply = runReply(r);
        e.area = coil ? 'B' : 'W';
        e.first = r.address();
        e.count = q;
        for (int i = 0; i < q; ++i)
            e.values.push_back(coil ? (pairAt(r.f, 15 + 2 * (i / 8)) >> (i % 8)) & 1
                                    : wordAt(r.f, 15 + 4 * static_cast<size_t>(i)));
    }
}

Expected expect(const std::string &f, const Scene &s, const Host &h)
{
    Expected e;
    const size_t length = f.size();
    if (length < 17 || f[0] != ':' || f[length - 1] != '\n' || f[length - 2] != '\r')
        return e;
    const Request r{f, s};
    const bool broadcast = r.station() == 0;
    e.result = NO_REPLY;
    if (!broadcast && r.station() != s.station)
        return e;
    const int lrc = frameLrc(f, length);
    if (f[length - 4] != upperHex(lrc >> 4) || f[length - 3] != upperHex(lrc)) {
        if (!broadcast) {
            e.result = REPLY_QUEUED;
            e.replied = true;
            e.reply = exceptionReply(s, r.function(), 8);
        }
        return e;
    }
    switch (r.function()) {
    case 1:
    case 2:
        expectReadCoils(r, h, e);
        break;
    case 3:
    case 4:
        expectReadRegisters(r, h, e);
        break;
    case 5:
        expectWriteSingle(r, true, e);
        break;
    case 6:
        expectWriteSingle(r, false, e);
        break;
    case 15:
        expectWriteRun(r, true, e);
        break;
    case 16:
        expectWriteRun(r, false, e);
        break;
    default:
        e.reply = exceptionReply(s, r.function(), 1);
        break;
    }
    if (broadcast) {
        // Writes are carried out unanswered; reads (which write nothing) and
        // unserved function codes are dropped.
        e.reply.clear();
        return e;
    }
    e.result = REPLY_QUEUED;
    e.replied = true;
    return e;
}

bool isUntouched(const FRAME_PRO &record)
{
    static const FRAME_PRO blank;
    return record.frameInt1 == 0 && record.frameInt2 == 0 && record.frameInt3 == 0
        && record.frameInt4 == 0 && record.frameInt5 == 0 && record.frameInt6 == 0
        && record.frameInt7 == 0 && record.frameInt8 == 0 && record.frameText.isEmpty()
        && std::memcmp(record.frameExtra, blank.frameExtra, sizeof blank.frameExtra) == 0;
}

std::string replyText(const FRAME_PRO &record)
{
    return std::string(record.frameData, static_cast<size_t>(record.frameLen));
}

// Outside the byteCount bytes from firstByte on, which the request may
// write, the area must hold what it held before.
void checkArea(const std::vector<unsigned char> &now, const std::vector<unsigned char> &pristine,
               size_t firstByte, size_t byteCount)
{
    FUZZ_CHECK(std::memcmp(now.data(), pristine.data(), firstByte) == 0,
               "an area changed below the request's range");
    const size_t end = firstByte + byteCount;
    FUZZ_CHECK(std::memcmp(now.data() + end, pristine.data() + end, now.size() - end) == 0,
               "an area changed above the request's range");
}

void checkMemoryAndNotifications(const Expected &e, const Scene &s, Host &h)
{
    const bool lb = e.area == 'B';
    const bool lw = e.area == 'W';
    const size_t lbFirst = lb ? static_cast<size_t>(e.first) : 0;
    const size_t lwFirst = lw ? 2 * static_cast<size_t>(e.first) : 0;
    checkArea(h.lb, h.pristineLb, lbFirst, lb ? static_cast<size_t>(e.count) : 0);
    checkArea(h.lw, h.pristineLw, lwFirst, lw ? 2 * static_cast<size_t>(e.count) : 0);

    std::vector<int> changed;
    for (int i = 0; i < e.count; ++i) {
        const int address = e.first + i;
        if (lb) {
            FUZZ_CHECK(h.lb[address] == e.values[i], "a coil does not hold the written value");
            if (h.pristineLb[address] != e.values[i])
                changed.push_back(address);
            h.lb[address] = h.pristineLb[address];
        } else {
            const int stored = h.lw[2 * address] + 256 * h.lw[2 * address + 1];
            FUZZ_CHECK(stored == e.values[i], "a word does not hold the written value");
            if (h.pristineLw[2 * address] + 256 * h.pristineLw[2 * address + 1] != e.values[i])
                changed.push_back(address);
            h.lw[2 * address] = h.pristineLw[2 * address];
            h.lw[2 * address + 1] = h.pristineLw[2 * address + 1];
        }
    }

    for (const Notification &n : h.notifications) {
        FUZZ_CHECK(n.mutexHeld, "a notification was made without the mutex held");
        FUZZ_CHECK(n.first == 0 && n.second == -1, "a notification did not pass 0 and -1");
    }
    if (!s.callBack) {
        FUZZ_CHECK(h.notifications.empty(), "an unregistered function was called");
        return;
    }
    FUZZ_CHECK(h.notifications.size() == changed.size(),
               "not one notification per changed value, none for an unchanged one");
    const QString area = QString::fromLatin1(lb ? "LB" : "LW");
    for (size_t i = 0; i < changed.size(); ++i) {
        FUZZ_CHECK(h.notifications[i].area == area, "a notification names the wrong area");
        FUZZ_CHECK(h.notifications[i].address == changed[i],
                   "notifications not in ascending order of the changed addresses");
    }
}

// A read of word 0, answered at once, leaves a reply in the queue.
void queueEarlierReply(const Scene &s, FRAME_PRO &earlier)
{
    std::string f = ":";
    f += upperHex(s.station >> 4);
    f += upperHex(s.station);
    f += "0300000001";
    f += "00\r\n";
    const int lrc = frameLrc(f, f.size());
    f[f.size() - 4] = upperHex(lrc >> 4);
    f[f.size() - 3] = upperHex(lrc);
    const QByteArray bytes(f.data(), static_cast<int>(f.size()));
    QString info;
    FUZZ_CHECK(intf_dealRcvFrame(&bytes, &info) == REPLY_QUEUED,
               "the earlier request got no reply");
    FUZZ_CHECK(intf_getSendFrame(&earlier) == 1, "the earlier reply cannot be fetched");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    Host &h = host();
    const Scene s = sceneOf(data[0], data[1]);

    intf_setAddrValueChangeCallBack(s.callBack ? &HostAreas::record : nullptr);
    int out = 0;
    FUZZ_CHECK(intf_initProperty(s.lbGiven ? h.lb.data() : nullptr,
                                 s.lwGiven ? h.lw.data() : nullptr, nullptr, &out, s.property,
                                 s.mutexGiven ? &h.mutex : nullptr)
                       == 1
                   && out == 1,
               "intf_initProperty did not return and write 1");
    FUZZ_CHECK(driver.sendFrameList.isEmpty(), "intf_initProperty left a reply queued");

    FRAME_PRO earlier;
    const bool earlierQueued = s.earlierReply && s.station >= 1 && s.station <= 255;
    if (earlierQueued)
        queueEarlierReply(s, earlier);

    const std::string f = makeFrame(s, data + 2, size - 2);
    const Expected e = expect(f, s, h);
    h.notifications.clear();

    const QByteArray frame(f.data(), static_cast<int>(f.size()));
    QString info = QString::fromLatin1("left over");
    const int result = intf_dealRcvFrame(&frame, &info);

    FUZZ_CHECK(result == MALFORMED || result == REPLY_QUEUED || result == NO_REPLY,
               "intf_dealRcvFrame returned a code other than 3, 6 and 7");
    FUZZ_CHECK(result == e.result, "intf_dealRcvFrame returned the wrong code for this frame");
    FUZZ_CHECK(frame == QByteArray(f.data(), static_cast<int>(f.size())),
               "the received frame was changed");
    FUZZ_CHECK(h.mutex.tryLock(), "memoryMutex left locked");
    h.mutex.unlock();

    const std::string expectedInfo =
        earlierQueued ? std::to_string(f.size()) + ",0,0," : std::string();
    FUZZ_CHECK(info == QString::fromLatin1(expectedInfo.c_str()), "wrong info text");

    FRAME_PRO fetched;
    const int got = intf_getSendFrame(&fetched);
    if (result == REPLY_QUEUED) {
        FUZZ_CHECK(driver.sendFrameList.size() == 1, "not exactly one reply queued after 6");
        FUZZ_CHECK(got == 1, "no reply to fetch after 6");
        FUZZ_CHECK(fetched.frameLen >= 1 && fetched.frameLen <= MAX_RECORD_DATA,
                   "frameLen outside 1 to 1,024");
        FUZZ_CHECK(isUntouched(fetched), "a reply wrote past frameData or into unassigned members");
        FUZZ_CHECK(replyText(fetched) == e.reply, "the wrong reply");
        const std::string rest(fetched.frameData + fetched.frameLen,
                               fetched.frameData + MAX_RECORD_DATA);
        FUZZ_CHECK(rest.find_first_not_of('\0') == std::string::npos,
                   "bytes after frameLen are not zero");
        FRAME_PRO again;
        FUZZ_CHECK(intf_getSendFrame(&again) == 1
                       && std::memcmp(again.frameData, fetched.frameData, sizeof again.frameData)
                           == 0
                       && again.frameLen == fetched.frameLen,
                   "a second fetch gave another record");
    } else if (result == NO_REPLY) {
        FUZZ_CHECK(driver.sendFrameList.isEmpty() && got == 0, "a reply left queued after 7");
    } else {
        FUZZ_CHECK(driver.sendFrameList.size() == (earlierQueued ? 1 : 0),
                   "the queue changed after 3");
        FUZZ_CHECK(got == (earlierQueued ? 1 : 0), "the queue changed after 3");
        if (earlierQueued)
            FUZZ_CHECK(replyText(fetched) == replyText(earlier),
                       "the earlier reply changed after 3");
    }

    checkMemoryAndNotifications(e, s, h);
    return 0;
}
