/*
 * Turns the text of page requests into checked ranges and writes, then reads or stores the values
 * they name in the memory image. The parsers report the first problem as a message in *error and
 * fill their result only once everything has passed. The reading and storing functions check
 * nothing themselves, so a Range or WriteRequest has to come through the parsers first. Both hold
 * the memory mutex for their whole pass, and storing also reports each changed address to the
 * panel.
 */
#include "web/web_requests.h"

#include "common/text.h"

#include "memory_image.h"
#include "panel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <cmath>

namespace web {

namespace {

bool parseArea(const QString &text, Area *area, QString *error)
{
    if (text == QLatin1String("LB")) {
        *area = Area::LB;
        return true;
    }
    if (text == QLatin1String("LW")) {
        *area = Area::LW;
        return true;
    }
    *error = QStringLiteral("unknown area \"%1\": expected LB or LW").arg(text);
    return false;
}

// An empty string, trailing letters or a number too large for int all make toInt clear ok, so they
// share one message. The what argument names the field in it.
bool parseNumber(const QString &text, const char *what, int *value, QString *error)
{
    bool ok = false;
    const int parsed = text.toInt(&ok, 10);
    if (!ok) {
        *error = QStringLiteral("%1 \"%2\" is not a decimal number").arg(latin1(what), text);
        return false;
    }
    *value = parsed;
    return true;
}

// A JSON number that is a whole number within int.
bool wholeNumber(const QJsonValue &value, int *out)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // The range is tested before the cast, because converting a double that int cannot hold is
    // undefined. 3.0 passes as 3, while 3.5 differs from its floor and is refused.
    if (std::floor(d) != d || d < -2147483648.0 || d > 2147483647.0)
        return false;
    *out = static_cast<int>(d);
    return true;
}

// Expects count to be at least 1, which both callers ensure beforehand. A start of MAX_ADDRESS
// with count 1 ends exactly on the limit and passes; count 2 goes one past it.
bool checkAddresses(Area area, int start, int count, QString *error)
{
    if (start < 0 || start > MemoryImage::MAX_ADDRESS) {
        *error = QStringLiteral("address %1 is outside %2 (0 to %3)")
                     .arg(start)
                     .arg(areaName(area))
                     .arg(MemoryImage::MAX_ADDRESS);
        return false;
    }
    // Added in a wider type: start + count cannot wrap.
    const qint64 last = static_cast<qint64>(start) + count - 1;
    if (last > MemoryImage::MAX_ADDRESS) {
        *error = QStringLiteral("%1 %2 to %3 goes past the end of %1 (%4)")
                     .arg(areaName(area))
                     .arg(start)
                     .arg(last)
                     .arg(MemoryImage::MAX_ADDRESS);
        return false;
    }
    return true;
}

}  // namespace

QString areaName(Area area)
{
    return area == Area::LB ? QStringLiteral("LB") : QStringLiteral("LW");
}

bool parseRange(const QString &area, const QString &start, const QString &count, Range *range,
                QString *error)
{
    Range r;
    if (!parseArea(area, &r.area, error) || !parseNumber(start, "start", &r.start, error)
        || !parseNumber(count, "count", &r.count, error))
        return false;
    // Must come before the address check: a count of 0 would give a last address of start - 1 and
    // slip through it.
    if (r.count < 1 || r.count > MAX_WATCH_COUNT) {
        *error = QStringLiteral("count %1 is outside 1 to %2").arg(r.count).arg(MAX_WATCH_COUNT);
        return false;
    }
    if (!checkAddresses(r.area, r.start, r.count, error))
        return false;
    *range = r;
    return true;
}

bool parseTables(const QString &text, std::vector<Range> *tables, QString *error)
{
    std::vector<Range> out;
    // Empty items are dropped, so an empty text succeeds with no tables, and a doubled or trailing
    // comma does no harm.
    const QStringList items = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (items.size() > MAX_TABLES) {
        *error =
            QStringLiteral("%1 tables asked for; at most %2").arg(items.size()).arg(MAX_TABLES);
        return false;
    }
    for (const QString &item : items) {
        const QStringList parts = item.split(QLatin1Char(':'));
        // Empty parts are kept here: "LW::100" still has three, and is then refused for its empty
        // start.
        if (parts.size() != 3) {
            *error = QStringLiteral("table \"%1\": expected AREA:START:COUNT, such as LW:0:100")
                         .arg(item);
            return false;
        }
        Range range;
        // The message from parseRange is wrapped with the item's text, so the reader learns which
        // table was wrong.
        if (!parseRange(parts.at(0), parts.at(1), parts.at(2), &range, error)) {
            *error = QStringLiteral("table \"%1\": %2").arg(item, *error);
            return false;
        }
        out.push_back(range);
    }
    *tables = std::move(out);
    return true;
}

bool parseWrite(const QByteArray &json, WriteRequest *request, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error =
            QStringLiteral("the request is not a JSON object {\"area\", \"address\", \"values\"}");
        return false;
    }
    const QJsonObject object = document.object();
    WriteRequest r;
    if (!object.value(QStringLiteral("area")).isString()) {
        *error = QStringLiteral("\"area\" is missing: expected \"LB\" or \"LW\"");
        return false;
    }
    if (!parseArea(object.value(QStringLiteral("area")).toString(), &r.area, error))
        return false;
    if (!wholeNumber(object.value(QStringLiteral("address")), &r.address)) {
        *error = QStringLiteral("\"address\" is missing or not a whole number");
        return false;
    }
    const QJsonValue values = object.value(QStringLiteral("values"));
    const QJsonArray array = values.toArray();
    // toArray gives an empty array for a value of another type, so isArray is what tells a wrong
    // type from an empty list; both are refused.
    if (!values.isArray() || array.isEmpty() || array.size() > MAX_WRITE_COUNT) {
        *error = QStringLiteral("\"values\" must be a list of 1 to %1 values").arg(MAX_WRITE_COUNT);
        return false;
    }
    const int high = r.area == Area::LW ? 0xFFFF : 1;
    for (const QJsonValue &v : array) {
        int value = 0;
        // The refused value may be of any JSON type, so it is printed inside a one-element array
        // whose brackets are then cut off: [70000] becomes 70000.
        if (!wholeNumber(v, &value) || value < 0 || value > high) {
            *error = QStringLiteral("%1 value %2 does not fit: %1 holds %3")
                         .arg(areaName(r.area),
                              QString::fromUtf8(
                                  QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact))
                                  .mid(1)
                                  .chopped(1),
                              r.area == Area::LW ? QStringLiteral("0 to 65535")
                                                 : QStringLiteral("0 or 1"));
            return false;
        }
        r.values.push_back(value);
    }
    // Keeps the whole run inside the area, which storeValues relies on when it forms its pointers.
    if (!checkAddresses(r.area, r.address, static_cast<int>(r.values.size()), error))
        return false;
    *request = std::move(r);
    return true;
}

void readRanges(MemoryImage &memory, const std::vector<Range> &ranges,
                std::vector<std::vector<int>> *values)
{
    values->resize(ranges.size());
    // Taken once for all the ranges, so a store under the same mutex cannot fall between two
    // tables of one update.
    QMutexLocker hold(memory.mutex());
    for (size_t t = 0; t < ranges.size(); ++t) {
        const Range &range = ranges[t];
        std::vector<int> &out = (*values)[t];
        out.resize(static_cast<size_t>(range.count));
        for (int i = 0; i < range.count; ++i) {
            // An LB byte is shown as stored: a host may keep other values
            // than 0 and 1 there, and the page should not hide them.
            out[static_cast<size_t>(i)] =
                range.area == Area::LW ? memory.word(range.start + i) : memory.bit(range.start + i);
        }
    }
}

void readRange(MemoryImage &memory, const Range &range, std::vector<int> *values)
{
    std::vector<std::vector<int>> all;
    readRanges(memory, {range}, &all);
    *values = std::move(all.front());
}

// Returns how many addresses really changed; a value equal to the stored one is neither counted
// nor reported.
int storeValues(MemoryImage &memory, Panel &panel, const WriteRequest &request)
{
    const QString area = areaName(request.area);
    int changed = 0;
    // Held until the return, so hostChanged runs with the mutex locked.
    QMutexLocker hold(memory.mutex());
    for (size_t i = 0; i < request.values.size(); ++i) {
        const int address = request.address + static_cast<int>(i);
        const int value = request.values[i];
        if (request.area == Area::LW) {
            // A word takes two bytes: address 3 lies at bytes 6 and 7, and 0x1234 is stored there
            // as 0x34, 0x12.
            unsigned char *word = memory.lw() + 2 * address;
            if (word[0] == (value & 0xFF) && word[1] == (value >> 8))
                continue;
            word[0] = static_cast<unsigned char>(value & 0xFF);  // low byte first
            word[1] = static_cast<unsigned char>(value >> 8);
        } else {
            unsigned char *bit = memory.lb() + address;
            if (*bit == value)
                continue;
            *bit = static_cast<unsigned char>(value);
        }
        ++changed;
        // Called after the store, so the new value is already in memory when the panel hears of
        // it.
        panel.hostChanged(area, address);
    }
    return changed;
}

}  // namespace web
