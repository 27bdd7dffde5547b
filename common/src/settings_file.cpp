#include "common/settings_file.h"

#include "common/file_error.h"
#include "common/text.h"

#include <QFile>
#include <QHash>
#include <QTextCodec>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char UTF8_BOM[] = "\xEF\xBB\xBF";
// A line is shown in a message up to this many bytes.
constexpr int SHOWN_LINE_BYTES = 60;
// Keys in this section are the file's top-level keys, as QSettings reads them.
constexpr char GENERAL_SECTION[] = "General";
constexpr int UTF8_MIB = 106;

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

// What in a line would alter a value on its way from the file, if anything:
// a NUL (text ends there), a CR that ends no line, bytes that are not UTF-8.
const char *alteringBytes(const QByteArray &line)
{
    if (line.contains('\0'))
        return "a NUL byte (\\x00), which would cut the value short";
    if (line.contains('\r'))
        return "a CR (\\r) that ends no line; lines end with LF or CR LF";
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(UTF8_MIB)->toUnicode(line.constData(), line.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return "bytes that are not UTF-8, which would be read as other characters";
    return nullptr;
}

}  // namespace

bool readSettingsFile(const QString &path, QList<SettingsEntry> *entries, QString *error)
{
    auto refuse = [&](const QString &why) {
        *error = QStringLiteral("cannot read the config file %1: %2").arg(path, why);
        return false;
    };
    // Opened without waiting: a FIFO or a device is refused, not waited on.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(fileOpenFailure(errno));
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(file.errorString());
    }
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return refuse(fileOpenFailure(errno));
    if (!S_ISREG(info.st_mode))
        return refuse(QStringLiteral("it is not a regular file"));
    auto tooLong = [&](qint64 size) {
        return refuse(QStringLiteral("it is %1 bytes, more than the %2 (1 MiB) a settings "
                                     "file may have")
                          .arg(size)
                          .arg(MAX_SETTINGS_FILE_BYTES));
    };
    if (info.st_size > MAX_SETTINGS_FILE_BYTES)
        return tooLong(static_cast<qint64>(info.st_size));
    // One byte more than the bound tells a file that grew since from one
    // that fits.
    const QByteArray text = file.read(MAX_SETTINGS_FILE_BYTES + 1);
    if (file.error() != QFileDevice::NoError)
        return refuse(file.errorString());
    if (text.size() > MAX_SETTINGS_FILE_BYTES)
        return tooLong(text.size());
    return parseSettings(text, path, entries, error);
}

bool parseSettings(const QByteArray &text, const QString &path, QList<SettingsEntry> *entries,
                   QString *error)
{
    const QByteArray body = text.startsWith(UTF8_BOM) ? text.mid(sizeof UTF8_BOM - 1) : text;
    QHash<QString, int> lineOf;
    QString section;
    // Line by line, each taken out on its own: a file of a million empty
    // lines costs no list of them.
    int number = 0;
    for (int from = 0; from <= body.size();) {
        ++number;
        int end = body.indexOf('\n', from);
        const bool endsWithLf = end >= 0;
        if (!endsWithLf)
            end = body.size();
        QByteArray line = body.mid(from, end - from);
        from = end + 1;
        // CR LF: the CR of a line that ends at an LF.
        if (endsWithLf && line.endsWith('\r'))
            line.chop(1);
        auto refuseWith = [&](const QString &why) {
            *error = QStringLiteral("line %1 of the config file %2, %3: %4")
                         .arg(number)
                         .arg(path, shownLine(line), why);
            return false;
        };
        // Comments too: a file that holds such bytes is not the text it
        // looks like.
        if (const char *altering = alteringBytes(line))
            return refuseWith(latin1(altering));
        const QByteArray content = trimmed(line);
        if (content.isEmpty() || content.startsWith(';') || content.startsWith('#'))
            continue;
        auto refuse = [&]() {
            return refuseWith(QStringLiteral("expected key=value, a comment (starting with ; or "
                                             "#) or a [section]"));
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
