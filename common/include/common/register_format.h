// Register values as a person reads them: one register as an unsigned, a
// signed or a hexadecimal number, two registers as a 32-bit integer or float
// in either word order. The poll tool's output and every frame in words
// (frame_words.h) show values this way.
#ifndef MAS_COMMON_REGISTER_FORMAT_H
#define MAS_COMMON_REGISTER_FORMAT_H

#include <QString>
#include <QtGlobal>

enum class RegisterFormat {
    Unsigned,  // 0..65535
    Hex,       // 0x0000..0xFFFF
    Signed,    // -32768..32767
    Int32,     // two registers, signed
    Float32    // two registers, IEEE 754 single precision
};

// Registers that one value takes: 1, or 2 for the 32-bit formats.
int registersPerValue(RegisterFormat format);

// The 32-bit value of two registers in the order they came.
quint32 registerPairValue(quint16 first, quint16 second, bool lowWordFirst);

// One value as text, from registersPerValue(format) words at words.
QString registerValueText(const quint16 *words, RegisterFormat format, bool lowWordFirst);

// "0x00FF".
QString registerHexText(quint16 word);

// Decimal text to the nearest float. Texts just above the largest float
// (as it is printed, 3.40282347e+38) round to it; beyond that, refused.
bool floatFromText(const QString &text, float *value);

// The shortest decimal text that reads back as the same float.
QString floatText(float value);

#endif  // MAS_COMMON_REGISTER_FORMAT_H
