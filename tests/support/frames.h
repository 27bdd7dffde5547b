// Test-side frame building, for the tests and the benchmarks alike. The LRC
// is computed here on its own, never with the driver's code, so that a fault
// there cannot hide in the expectations.
#ifndef MAS_TESTS_FRAMES_H
#define MAS_TESTS_FRAMES_H

#include <cstdio>
#include <string>
#include <vector>

namespace frames {

// Sum of the bytes written as hexadecimal pairs in `hex` (uppercase or
// lowercase digits only; spaces are skipped).
inline unsigned byteSum(const std::string &hex)
{
    unsigned sum = 0;
    std::string digits;
    for (char c : hex) {
        if (c != ' ')
            digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        sum += static_cast<unsigned>(std::stoul(digits.substr(i, 2), nullptr, 16));
    return sum;
}

inline std::string lrcText(const std::string &hex)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", (0x100 - (byteSum(hex) & 0xFF)) & 0xFF);
    return text;
}

inline std::string stripSpaces(const std::string &hex)
{
    std::string out;
    for (char c : hex) {
        if (c != ' ')
            out += c;
    }
    return out;
}

// ":" + message characters + their uppercase LRC + CR LF.
inline std::string frame(const std::string &hex)
{
    return ":" + stripSpaces(hex) + lrcText(hex) + "\r\n";
}

// The same frame with a given LRC text in place of the right one.
inline std::string frameWithLrc(const std::string &hex, const std::string &lrc)
{
    return ":" + stripSpaces(hex) + lrc + "\r\n";
}

inline std::string hexWord(unsigned value)
{
    char text[5];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

inline std::string hexByte(unsigned value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// The bytes as uppercase hexadecimal pairs.
inline std::string hexBytes(const std::vector<unsigned char> &bytes)
{
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (unsigned char byte : bytes)
        hex += hexByte(byte);
    return hex;
}

// The frame of the message bytes, and the same with a wrong LRC.
inline std::string frameOfBytes(const std::vector<unsigned char> &message)
{
    return frame(hexBytes(message));
}

inline std::string frameOfBytesWithWrongLrc(const std::vector<unsigned char> &message)
{
    const std::string hex = hexBytes(message);
    return frameWithLrc(hex, hexByte(0x101 - (byteSum(hex) & 0xFF)));
}

// Station, function code, then two big-endian 16-bit fields.
inline std::vector<unsigned char> requestBytes(unsigned station, unsigned functionCode,
                                               unsigned first, unsigned second)
{
    return {
        static_cast<unsigned char>(station),     static_cast<unsigned char>(functionCode),
        static_cast<unsigned char>(first >> 8),  static_cast<unsigned char>(first & 0xFF),
        static_cast<unsigned char>(second >> 8), static_cast<unsigned char>(second & 0xFF),
    };
}

// Exception reply of station 1 for a function code and an exception code.
inline std::string exceptionReply(unsigned functionCode, unsigned code, unsigned station = 1)
{
    return frame(hexByte(station) + hexByte(functionCode | 0x80) + hexByte(code));
}

}  // namespace frames

#endif  // MAS_TESTS_FRAMES_H
