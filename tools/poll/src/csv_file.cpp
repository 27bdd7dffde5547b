/*
 * Turns polled values and monitored exchanges into CSV rows and appends them to a file. pollRows
 * takes values that are already formatted; exchangeRows first decodes the frames, has the values
 * formatted and then goes through pollRows, so both sources give the same columns. A CsvFile has
 * to be opened before rows are written, and it puts the header in front whenever the file is
 * empty.
 */
#include "csv_file.h"

#include "common/frame_codec.h"
#include "common/frame_layout.h"
#include "monitor_pairing.h"
#include "poll_options.h"

#include <vector>

namespace {

// Two characters make one byte, so half the frame's length is always room enough: 17 characters
// get eight bytes. A frame that does not decode gives an empty vector, which callers notice by its
// size.
std::vector<unsigned char> messageOf(const QByteArray &frame)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(std::max(0, frame.size() / 2)));
    int count = 0;
    if (decodeFrame(frame.constData(), frame.size(), bytes.data(), static_cast<int>(bytes.size()),
                    &count)
        != FRAME_DECODED)
        count = 0;
    bytes.resize(static_cast<size_t>(count));
    return bytes;
}

// The high byte comes first: 0x01 0x2C is 300. If the bytes run out early the result is shorter
// than count, and an odd last byte is dropped.
QVector<quint16> wordsOf(const std::vector<unsigned char> &bytes, size_t from, int count)
{
    QVector<quint16> words;
    for (int i = 0; i < count && from + 2 * i + 1 < bytes.size(); ++i)
        words << static_cast<quint16>((bytes[from + 2 * i] << 8) | bytes[from + 2 * i + 1]);
    return words;
}

// The lowest bit comes first: index 9 is bit 1 of the second byte. Missing bytes shorten the
// result.
QVector<bool> bitsOf(const std::vector<unsigned char> &bytes, size_t from, int count)
{
    QVector<bool> bits;
    for (int i = 0; i < count && from + i / COILS_PER_BYTE < bytes.size(); ++i)
        bits << (((bytes[from + i / COILS_PER_BYTE] >> (i % COILS_PER_BYTE)) & 1) != 0);
    return bits;
}

// A quote inside the text is doubled before the whole is quoted: a,"b" becomes "a,""b""".
QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

QString csvHeader() { return QStringLiteral("time,station,function,reference,value,raw\n"); }

QString rfc3339Time(const QDateTime &time)
{
    // The sign is taken from the offset and the digits from its absolute value, so that hours and
    // minutes carry no sign of their own: -12600 seconds give 210 minutes and "-03:30".
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
        + QStringLiteral("%1%2:%3")
              .arg(QLatin1Char(offset < 0 ? '-' : '+'))
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// value and raw go in through one arg call, so a percent sign in the value is not taken for the
// marker of raw.
QString csvRowText(const CsvRow &row)
{
    return QStringLiteral("%1,%2,%3,%4,%5,%6\n")
        .arg(rfc3339Time(row.time))
        .arg(row.station)
        .arg(row.function)
        .arg(row.reference)
        .arg(csvField(row.value), csvField(row.raw));
}

QVector<CsvRow> pollRows(const QDateTime &time, const PollOptions &options,
                         const QVector<ShownValue> &values)
{
    QVector<CsvRow> rows;
    for (const ShownValue &v : values) {
        CsvRow row;
        row.time = time;
        row.station = options.station;
        row.function = options.function;
        row.reference = v.reference;
        row.value = v.text;
        row.raw = v.raw;
        rows << row;
    }
    return rows;
}

QVector<CsvRow> exchangeRows(const MonitorExchange &exchange, const PollOptions &options)
{
    if (!exchange.faults.isEmpty())
        return {};
    const std::vector<unsigned char> request = messageOf(exchange.request);
    const std::vector<unsigned char> reply = messageOf(exchange.reply);
    // A broadcast gets no reply, so none is asked for. Otherwise the functions must match, which
    // also drops exception replies: 0x83 does not equal 3.
    const bool broadcast = request.size() >= 2 && request[0] == STATION_BROADCAST;
    if (request.size() < 6 || (!broadcast && (reply.size() < 2 || reply[1] != request[1])))
        return {};
    // A copy keeps the caller's display settings, while station, function and address come from
    // the request.
    PollOptions shown = options;
    shown.function = request[1];
    shown.station = request[0];
    shown.address = (request[2] << 8) | request[3];
    // For the two single writes these bytes are the value itself, and quantity is not used.
    const int quantity = (request[4] << 8) | request[5];
    QVector<ShownValue> values;
    // Reads take their values from the reply, writes from the request.
    switch (shown.function) {
    case FC_READ_COILS:
    case FC_READ_DISCRETE_INPUTS:
        values = shownBits(bitsOf(reply, READ_REPLY_HEADER_BYTES, quantity), shown);
        break;
    case FC_READ_HOLDING_REGISTERS:
    case FC_READ_INPUT_REGISTERS:
        values = shownRegisters(wordsOf(reply, READ_REPLY_HEADER_BYTES, quantity), shown);
        break;
    case FC_WRITE_SINGLE_COIL:
        values = shownBits(QVector<bool>{request[4] == 0xFF && request[5] == 0}, shown);
        break;
    case FC_WRITE_SINGLE_REGISTER:
        // One register cannot fill a format that spans several, so such a format falls back to
        // Unsigned.
        shown.format =
            registersPerValue(shown.format) == 1 ? shown.format : RegisterFormat::Unsigned;
        values = shownRegisters(wordsOf(request, 4, 1), shown);
        break;
    case FC_WRITE_MULTIPLE_COILS:
        // The data starts at byte 7, after station, function, address, quantity and byte count.
        values = shownBits(bitsOf(request, 7, quantity), shown);
        break;
    case FC_WRITE_MULTIPLE_REGISTERS:
        values = shownRegisters(wordsOf(request, 7, quantity), shown);
        break;
    default:
        break;
    }
    return pollRows(exchange.time, shown, values);
}

bool CsvFile::open(const QString &path, QString *error)
{
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = QStringLiteral("cannot open %1 for appending: %2").arg(path, file_.errorString());
        return false;
    }
    // An empty write puts the header into a new file at once; a file with content is continued
    // without a second one.
    if (file_.size() == 0)
        return write({}, error);
    return true;
}

bool CsvFile::write(const QVector<CsvRow> &rows, QString *error)
{
    QString text = file_.size() == 0 ? csvHeader() : QString();
    for (const CsvRow &row : rows)
        text += csvRowText(row);
    const QByteArray bytes = text.toUtf8();
    // Flushing each batch brings out an error such as a full disk here, where it can still be
    // reported with these rows.
    if (file_.write(bytes) != bytes.size() || !file_.flush()) {
        *error =
            QStringLiteral("cannot write to %1: %2").arg(file_.fileName(), file_.errorString());
        return false;
    }
    return true;
}
