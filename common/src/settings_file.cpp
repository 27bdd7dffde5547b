#include "common/settings_file.h"

#include "common/text.h"

#include <QHash>

namespace {

constexpr char UTF8_BOM[] = "\xEF\xBB\xBF";
// A line is shown in a message up to this many bytes.
constexpr int SHOWN_LINE_BYTES = 60;
// Keys in this section are the file's top-level keys, as QSettings reads them.
constexpr char GENERAL_SECTION[] = "General";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

QByteArray trimmed(const QByteArray &bytes)
{
    int from = 0;
    int to = bytes.size();
    while (from < to && isBlank(bytes.at(from)))
        ++from;
    while (to > from && isBlank(bytes.at(to - 1)))
        --to;
    return bytes.mid(from, to - from);
}

// Printable ASCII other than blanks, "=", ";" and the brackets.
bool isKey(const QByteArray &key)
{
    if (key.isEmpty())
        return false;
    for (const char c : key) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '=' || c == ';' || c == '[' || c == ']')
            return false;
    }
    return true;
}

// The value after "=": a quoted one as it is between the quotes, else up
// to a ";" that starts a comment.
bool readValue(const QByteArray &raw, QByteArray *value)
{
    const QByteArray text = trimmed(raw);
    if (text.startsWith('"')) {
        const int close = text.indexOf('"', 1);
        if (close < 0)
            return false;
        const QByteArray rest = trimmed(text.mid(close + 1));
        if (!rest.isEmpty() && !rest.startsWith(';'))
            return false;
        *value = text.mid(1, close - 1);
        return true;
    }
    const int comment = text.indexOf(';');
    *value = trimmed(comment < 0 ? text : text.left(comment));
    return true;
}

QString shownLine(const QByteArray &line)
{
    if (line.size() <= SHOWN_LINE_BYTES)
        return quotedBytes(line);
    return quotedBytes(line.left(SHOWN_LINE_BYTES)) + QStringLiteral("...");
}

}  // namespace

bool parseSettings(const QByteArray &text, const QString &path, QList<SettingsEntry> *entries,
                   QString *error)
{
    const QByteArray body = text.startsWith(UTF8_BOM) ? text.mid(sizeof UTF8_BOM - 1) : text;
    const QList<QByteArray> lines = body.split('\n');
    QHash<QString, int> lineOf;
    QString section;
    for (int i = 0; i < lines.size(); ++i) {
        const int number = i + 1;
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray content = trimmed(line);
        if (content.isEmpty() || content.startsWith(';') || content.startsWith('#'))
            continue;
        auto refuse = [&]() {
            *error = QStringLiteral("line %1 of the config file %2, %3: expected key=value, "
                                    "a comment (starting with ; or #) or a [section]")
                         .arg(number)
                         .arg(path, shownLine(line));
            return false;
        };
        if (content.startsWith('[')) {
            const QByteArray name = content.mid(1, content.size() - 2);
            if (!content.endsWith(']') || !isKey(name))
                return refuse();
            section = name == GENERAL_SECTION ? QString() : QString::fromUtf8(name);
            continue;
        }
        const int equals = content.indexOf('=');
        if (equals < 0)
            return refuse();
        const QByteArray key = trimmed(content.left(equals));
        QByteArray value;
        if (!isKey(key) || !readValue(content.mid(equals + 1), &value))
            return refuse();
        SettingsEntry entry;
        entry.key = section.isEmpty() ? QString::fromUtf8(key)
                                      : section + QLatin1Char('/') + QString::fromUtf8(key);
        entry.value = QString::fromUtf8(value);
        entry.line = number;
        const auto earlier = lineOf.constFind(entry.key);
        if (earlier != lineOf.constEnd()) {
            *error = QStringLiteral("%1 on lines %2 and %3 of the config file %4: a key may "
                                    "be given once")
                         .arg(entry.key)
                         .arg(earlier.value())
                         .arg(number)
                         .arg(path);
            return false;
        }
        lineOf.insert(entry.key, number);
        entries->append(entry);
    }
    return true;
}
