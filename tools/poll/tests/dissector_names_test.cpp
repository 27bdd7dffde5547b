// The Wireshark dissector (Lua) holds its own tables of the function and
// exception names: each must say what common/modbus_names says, and name
// every code that it names.
#include "common/modbus_names.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The rows `[code] = "name",` of the Lua table `local NAME = { ... }`.
QMap<int, QString> luaTable(const QString &source, const QString &name)
{
    QMap<int, QString> rows;
    const int start = source.indexOf(QStringLiteral("local %1 = {").arg(name));
    EXPECT_GE(start, 0) << "no table " << name.toStdString();
    // The table ends at the first closing brace that starts a line, so an indented brace within it
    // does no harm, but the table's own brace must not be indented.
    const int end = source.indexOf(QStringLiteral("\n}"), start);
    static const QRegularExpression row(QStringLiteral("\\[(\\d+)\\] = \"([^\"]*)\""));
    auto it = row.globalMatch(source.mid(start, end - start));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Lua may escape an apostrophe as \' within a string; it is undone here so that the names
        // compare as text.
        rows.insert(m.captured(1).toInt(),
                    m.captured(2).replace(QStringLiteral("\\'"), QStringLiteral("'")));
    }
    return rows;
}

TEST(DissectorNames, AreTheProgramsNames)
{
    QFile file(QStringLiteral(MAS_DISSECTOR));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << MAS_DISSECTOR;
    const QString source = QString::fromUtf8(file.readAll());
    const struct {
        const char *table;
        const char *(*name)(int);
        // What the function returns for a code it has no name for; the loop below tells named
        // codes from others by it.
        const char *unknown;
    } tables[] = {{"FUNCTIONS", functionName, "unknown function"},
                  {"EXCEPTIONS", exceptionName, "unknown exception code"}};
    for (const auto &t : tables) {
        SCOPED_TRACE(t.table);
        const QMap<int, QString> rows = luaTable(source, QString::fromLatin1(t.table));
        EXPECT_GE(rows.size(), 8);
        // Function codes end at 127, since an exception reply sets the top bit of the byte.
        for (int code = 0; code < 128; ++code) {
            SCOPED_TRACE(code);
            const bool named = std::strcmp(t.name(code), t.unknown) != 0;
            // Checked both ways: a name missing from the Lua table fails, and so does a row for a
            // code the program does not name.
            ASSERT_EQ(named, rows.contains(code));
            if (named) {
                EXPECT_EQ(std::string(t.name(code)), rows.value(code).toStdString());
            }
        }
    }
}

}  // namespace
