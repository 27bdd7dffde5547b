// Small text helpers that the host program and the poll tool share: Latin-1
// text that is not a literal as QString (the programs build with
// QT_NO_CAST_FROM_ASCII, and write their literals as QStringLiteral), the
// one reading of an integer from the command line or a settings file,
// frames quoted as readable text for the trace, and the one way a time is
// written.
#ifndef MAS_COMMON_TEXT_H
#define MAS_COMMON_TEXT_H

#include <QByteArray>
#include <QDateTime>
#include <QString>

inline QString latin1(const char *text) { return QString::fromLatin1(text); }

// A decimal integer from low to high into *value; false, *value untouched,
// for anything else.
bool parseInt(const QString &text, int low, int high, int *value);

// Every yes/no value, of a settings key or of an option, is read by this one
// rule: true, yes, on or 1; false, no, off or 0; in any case. False, *value
// untouched, for anything else, which YES_NO_EXPECTED names in a message.
bool parseYesNo(const QString &text, bool *value);
constexpr char YES_NO_EXPECTED[] = "true or false (or yes/no, on/off, 1/0)";

// Bytes (a frame) as readable text in quotes: printable characters as they
// are, CR and LF as \r and \n, a quote and a backslash escaped with a
// backslash, other bytes as \xHH.
QString quotedBytes(const QByteArray &bytes);

// The time as both programs write one, in their traces and outputs (and the
// host's web page in the same form): "2026-12-25 05:02:24.399", local time.
QString timeText(const QDateTime &time = QDateTime::currentDateTime());

#endif  // MAS_COMMON_TEXT_H
