// What the web page may ask of LB and LW, checked before anything is read or
// stored: an area, an address range within it, and values that fit. Every
// refusal comes with a sentence the page shows as it is.
#ifndef MAS_HOST_WEB_WEB_REQUESTS_H
#define MAS_HOST_WEB_WEB_REQUESTS_H

#include <QByteArray>
#include <QString>

#include <vector>

class MemoryImage;
class Panel;

namespace web {

enum class Area { LB, LW };

constexpr int MAX_WATCH_COUNT = 1000;  // values in one watch table
constexpr int MAX_TABLES = 16;         // watch tables in one stream
constexpr int MAX_WRITE_COUNT = 2;     // a word, or the two words of a 32-bit value

QString areaName(Area area);

struct Range {
    Area area = Area::LW;
    int start = 0;
    int count = 0;
};

struct WriteRequest {
    Area area = Area::LW;
    int address = 0;
    std::vector<int> values;
};

// area "LB" or "LW", start and count as decimal texts.
[[nodiscard]] bool parseRange(const QString &area, const QString &start, const QString &count,
                              Range *range, QString *error);
// "LW:0:100,LB:3:16": up to MAX_TABLES ranges.
[[nodiscard]] bool parseTables(const QString &text, std::vector<Range> *tables, QString *error);
// {"area": "LW", "address": 5, "values": [123]}: LW values 0 to 65535, LB
// values 0 or 1.
[[nodiscard]] bool parseWrite(const QByteArray &json, WriteRequest *request, QString *error);

// The values of a range, read under the memory mutex (LW words as unsigned
// 16-bit values, LB bytes as stored).
void readRange(MemoryImage &memory, const Range &range, std::vector<int> *values);
void readRanges(MemoryImage &memory, const std::vector<Range> &ranges,
                std::vector<std::vector<int>> *values);

// Stores a checked write under the memory mutex. Each value that differs is
// reported through the panel's value-change path while the mutex is held,
// as the driver reports a master's write. Returns the number changed.
int storeValues(MemoryImage &memory, Panel &panel, const WriteRequest &request);

}  // namespace web

#endif  // MAS_HOST_WEB_WEB_REQUESTS_H
