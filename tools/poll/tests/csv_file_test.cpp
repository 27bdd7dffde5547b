// --csv FILE: the rows of polls and of exchanges watched, their times in RFC
// 3339 with the offset, quoting, and a file appended to with its header
// written once.
#include "csv_file.h"
#include "monitor_pairing.h"
#include "poll_options.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <string>

using frames::frame;

namespace {

// The length is passed along, so the bytes are taken whole and not up to the first NUL.
QByteArray bytes(const std::string &text) { return QByteArray(text.data(), int(text.size())); }

// The 7 milliseconds are there for the padding: they have to be written .007.
const QDateTime NOON(QDate(2027, 1, 4), QTime(12, 30, 5, 7), Qt::OffsetFromUTC, 0);

TEST(CsvFile, TimesCarryTheirOffset)
{
    // An offset of zero is due as +00:00 and not as Z. The 5400 seconds of the second row check
    // that the minutes of an offset are kept, and the third row its sign.
    const struct {
        int offsetSeconds;
        const char *text;
    } cases[] = {
        {0, "2027-01-04T12:30:05.007+00:00"},
        {3600 + 1800, "2027-01-04T12:30:05.007+01:30"},
        {-5 * 3600, "2027-01-04T12:30:05.007-05:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Takes the same date and clock time with another offset, not the same instant converted,
        // so the three texts differ in their last six characters alone.
        const QDateTime t(NOON.date(), NOON.time(), Qt::OffsetFromUTC, c.offsetSeconds);
        EXPECT_EQ(rfc3339Time(t).toStdString(), c.text);
    }
}

// A Float32 takes two registers, so four registers make two rows. Address 99 counts from 0 and is
// written as reference 100; the second value starts two registers on, at 102.
TEST(CsvFile, RowsOfAPollAreOneAValue)
{
    PollOptions options;
    options.station = 7;
    options.function = 3;
    options.address = 99;
    options.format = RegisterFormat::Float32;
    // As IEEE 754 singles with the high word first, 0x3FC00000 is 1.5 and 0xC0000000 is -2.
    const QVector<ShownValue> values = shownRegisters({0x3FC0, 0x0000, 0xC000, 0x0000}, options);
    QString text;
    for (const CsvRow &row : pollRows(NOON, options, values))
        text += csvRowText(row);
    EXPECT_EQ(text.toStdString(),
              "2027-01-04T12:30:05.007+00:00,7,3,100,1.5,0x3FC0 0x0000\n"
              "2027-01-04T12:30:05.007+00:00,7,3,102,-2,0xC000 0x0000\n");
}

TEST(CsvFile, FieldsWithCommasOrQuotesAreQuoted)
{
    CsvRow row;
    row.time = NOON;
    row.value = QStringLiteral("a,\"b\"");
    row.raw = QStringLiteral("plain");
    // The field a,"b" has each of its quotes doubled and is then put in quotes as a whole; plain
    // needs none and stays bare. The zeros are the station, function and reference that the row
    // was not given.
    EXPECT_EQ(csvRowText(row).toStdString(),
              "2027-01-04T12:30:05.007+00:00,0,0,0,\"a,\"\"b\"\"\",plain\n");
}

TEST(CsvFile, RowsOfAnExchangeAreTheValuesItCarried)
{
    // In the first row the request asks for 2 registers from 0x0064, which is 100 and so reference
    // 101; 0x8000 is shown unsigned, as 32768. In the coils row the data byte 05 is 101 in binary,
    // read from the lowest bit: on, off, on. A write's values come from its request, since the
    // reply to a write of several registers holds just the address and the count.
    const struct {
        const char *name;
        std::string request;
        std::string reply;
        // Shifts the reference and nothing else: address 100 is written as 100 when true and as
        // 101 when false.
        bool zeroBased;
        const char *rows;
    } cases[] = {
        {"registers read", frame("010300640002"), frame("010304000A8000"), false,
         "1,3,101,10,0x000A|1,3,102,32768,0x8000|"},
        {"registers read, 0-based", frame("010300640002"), frame("010304000A8000"), true,
         "1,3,100,10,0x000A|1,3,101,32768,0x8000|"},
        {"coils read", frame("010100000003"), frame("01010105"), false,
         "1,1,1,1,1|1,1,2,0,0|1,1,3,1,1|"},
        {"a coil written", frame("01050004FF00"), frame("01050004FF00"), false, "1,5,5,1,1|"},
        {"registers written", frame("0110000A000204 0001 0002"), frame("0110000A0002"), false,
         "1,16,11,1,0x0001|1,16,12,2,0x0002|"},
        {"a broadcast write has no reply", frame("00060000002A"), "", false, "0,6,1,42,0x002A|"},
        {"an exception carries no values", frame("010300640002"), frame("018302"), false, ""},
        {"no reply", frame("010300640002"), "", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PollOptions options;
        options.zeroBased = c.zeroBased;
        MonitorExchange x;
        x.time = NOON;
        x.request = bytes(c.request);
        x.reply = bytes(c.reply);
        QString shown;
        for (const CsvRow &row : exchangeRows(x, options)) {
            QString text = csvRowText(row);
            // Cuts up to and including the first comma. The time holds no comma itself, so this
            // removes exactly that field.
            text.remove(0, text.indexOf(QLatin1Char(',')) + 1);  // the time
            text.chop(1);
            // The bar takes the place of the newline chopped off above. Rows thus stay countable
            // in one string, and an empty string means that there were none.
            shown += text + QLatin1Char('|');
        }
        EXPECT_EQ(shown.toStdString(), c.rows);
    }
    // The faults of an exchange make its values doubtful: no rows.
    MonitorExchange faulty;
    faulty.request = bytes(frame("010300640002"));
    faulty.reply = bytes(frame("010304000A8000"));
    // The request and reply are those of the first case, which gives two rows; the fault alone
    // makes the difference.
    faulty.faults << QStringLiteral("reply for another station: 2");
    EXPECT_TRUE(exchangeRows(faulty, PollOptions()).isEmpty());
}

TEST(CsvFile, AppendsAndWritesTheHeaderOnlyIntoAnEmptyFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("values.csv"));
    CsvRow row;
    row.time = NOON;
    row.station = 1;
    row.value = QStringLiteral("5");
    // The first run finds no file and writes the header, the second finds one with content and
    // adds its row alone. The CsvFile ends with each pass, so the second run really opens the file
    // anew.
    for (int run = 0; run < 2; ++run) {
        CsvFile csv;
        QString error;
        ASSERT_TRUE(csv.open(path, &error)) << error.toStdString();
        ASSERT_TRUE(csv.write({row}, &error)) << error.toStdString();
        // Flushed with each write: the file holds the row before it closes.
        QFile reading(path);
        ASSERT_TRUE(reading.open(QIODevice::ReadOnly));
        // The raw field is empty, but its comma stays, so the row keeps its six fields.
        EXPECT_TRUE(reading.readAll().endsWith(",1,0,0,5,\n"));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(),
              "time,station,function,reference,value,raw\n"
              "2027-01-04T12:30:05.007+00:00,1,0,0,5,\n"
              "2027-01-04T12:30:05.007+00:00,1,0,0,5,\n");

    // A file that holds something already gets no header.
    const QString other = dir.filePath(QStringLiteral("other.csv"));
    {
        // The inner block closes this file, which puts its text on disk before CsvFile looks
        // whether the file is empty.
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept\n");
    }
    CsvFile csv;
    QString error;
    ASSERT_TRUE(csv.open(other, &error));
    ASSERT_TRUE(csv.write({row}, &error));
    QFile again(other);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll().toStdString(), "kept\n2027-01-04T12:30:05.007+00:00,1,0,0,5,\n");

    CsvFile nowhere;
    // The folders are missing and open() must not make them; the error is to name what failed.
    EXPECT_FALSE(nowhere.open(dir.filePath(QStringLiteral("no/such/folder.csv")), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("cannot open "))) << error.toStdString();
}

}  // namespace
