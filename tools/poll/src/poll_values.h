// Values as a person writes and reads them: the values of a write turned into
// coils and register words, and the words of a read shown as numbers in the
// chosen format. No I/O.
#ifndef MAS_POLL_VALUES_H
#define MAS_POLL_VALUES_H

#include "common/register_format.h"
#include "poll_options.h"

#include <QString>
#include <QVector>

// One value of a reply, ready for any output format.
struct ShownValue {
    int reference = 0;  // in the user's counting
    int address = 0;    // protocol address of its first register or coil
    QString text;       // as printed in text and CSV output
    QString json;       // a JSON number, string or null
    QString raw;        // its register words in hexadecimal ("0x3FC0 0x0000"), or its bit
};

// "1", "0", "on", "off", "true", "false".
bool parseCoilValue(const QString &text, bool *value);

// One value in the given format as the words it takes (one, or two for the
// 32-bit formats, in the given word order). Decimal (negative ones as two's
// complement) and 0x-hexadecimal are read for the 16-bit formats alike.
bool parseRegisterValue(const QString &text, RegisterFormat format, bool lowWordFirst,
                        QVector<quint16> *words);

QString registerFormatName(RegisterFormat format);

// The registers of a reply, a value per register or per pair of registers.
QVector<ShownValue> shownRegisters(const QVector<quint16> &words, const PollOptions &options);
QVector<ShownValue> shownBits(const QVector<bool> &bits, const PollOptions &options);

#endif  // MAS_POLL_VALUES_H
