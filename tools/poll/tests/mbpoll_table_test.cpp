// The README's table of mbpoll's options beside ours must match the program:
// every option in our column (and in the "Only here" line) is one the
// command line takes, every option of the program is named there, and each
// option written with its values there ("-t 4:int16") is taken as it stands.
#include "poll_options.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <string>

namespace {

struct Table {
    QStringList ours;  // the code spans of our column, one a command
    QStringList onlyHere;
    QStringList mbpollMapped;   // mbpoll's commands in rows with ours beside them
    QStringList mbpollRefused;  // mbpoll's commands in rows without
};

QStringList codeSpans(const QString &text)
{
    static const QRegularExpression span(QStringLiteral("`([^`]+)`"));
    QStringList spans;
    for (auto it = span.globalMatch(text); it.hasNext();)
        spans << it.next().captured(1);
    return spans;
}

Table readTable()
{
    QFile file(QStringLiteral(MAS_POLL_README));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << MAS_POLL_README;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    Table table;
    const int heading = lines.indexOf(QStringLiteral("## mbpoll's options beside ours"));
    EXPECT_GE(heading, 0) << "no mbpoll table in " << MAS_POLL_README;
    bool inTable = false;
    for (int i = heading + 1; heading >= 0 && i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.startsWith(QLatin1String("## ")))
            break;
        if (line.startsWith(QLatin1String("| mbpoll |"))) {
            inTable = true;
            ++i;  // the |---| line
            continue;
        }
        if (inTable && line.startsWith(QLatin1Char('|'))) {
            const QStringList cells = line.split(QLatin1Char('|'));
            EXPECT_EQ(cells.size(), 5) << line.toStdString();
            if (cells.size() == 5) {
                const QStringList ours = codeSpans(cells.at(2));
                table.ours += ours;
                (ours.isEmpty() ? table.mbpollRefused : table.mbpollMapped) +=
                    codeSpans(cells.at(1));
            }
            continue;
        }
        inTable = false;
        if (line.startsWith(QLatin1String("Only here:"))) {
            QString paragraph = line;
            for (int j = i + 1; j < lines.size() && !lines.at(j).isEmpty(); ++j)
                paragraph += QLatin1Char(' ') + lines.at(j);
            // The option names up to the sentence's end.
            table.onlyHere = codeSpans(paragraph.left(paragraph.indexOf(QLatin1String(". "))));
        }
    }
    return table;
}

// A word that stands for a value the user gives ("N", "MS", "P").
bool isPlaceholder(const QString &word)
{
    static const QRegularExpression placeholder(QStringLiteral("^[A-Z]+$"));
    return placeholder.match(word).hasMatch();
}

TEST(MbpollTable, MatchesTheOptions)
{
    const Table table = readTable();
    ASSERT_GT(table.ours.size(), 20);
    ASSERT_FALSE(table.onlyHere.isEmpty());

    QSet<QString> known;
    for (const QStringList &names : pollOptionNames()) {
        for (const QString &name : names)
            known.insert(name);
    }
    QSet<QString> named;
    for (const QString &command : table.ours + table.onlyHere) {
        SCOPED_TRACE(command.toStdString());
        const QStringList words = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool complete = words.size() > 1 && table.ours.contains(command);
        for (const QString &word : words) {
            if (word.startsWith(QLatin1Char('-'))) {
                EXPECT_TRUE(known.contains(word)) << "no option " << word.toStdString();
                named.insert(word);
            }
            complete = complete && !isPlaceholder(word);
        }
        if (!complete)
            continue;
        // Taken for a TCP target or for a serial device.
        const QStringList arguments = QStringList{QStringLiteral("modbus-ascii-poll")} + words;
        QString error;
        bool taken = false;
        for (const char *target : {"host", "/dev/ttyS0"}) {
            PollOptions options;
            taken = taken
                || parsePollOptions(arguments + QStringList{QString::fromLatin1(target)}, &options,
                                    &error);
        }
        EXPECT_TRUE(taken) << error.toStdString();
    }
    for (const QStringList &names : pollOptionNames()) {
        bool mentioned = false;
        for (const QString &name : names)
            mentioned = mentioned || named.contains(name);
        EXPECT_TRUE(mentioned) << names.join(QLatin1Char(' ')).toStdString()
                               << " is not in the mbpoll table";
    }
}

bool taken(const QStringList &words, QString *error)
{
    const QStringList arguments = QStringList{QStringLiteral("modbus-ascii-poll")} + words;
    for (const char *target : {"host", "/dev/ttyS0"}) {
        PollOptions options;
        if (parsePollOptions(arguments + QStringList{QString::fromLatin1(target)}, &options, error))
            return true;
    }
    return false;
}

// An mbpoll command line does here what the table says: an option of
// mbpoll's with ours beside it is the program's too ("-R"), one without is
// refused ("-u", "-t 4:string").
TEST(MbpollTable, MbpollsOptionsAreTakenOrRefusedAsTheTableSays)
{
    const Table table = readTable();
    ASSERT_GT(table.mbpollMapped.size(), 20);
    ASSERT_FALSE(table.mbpollRefused.isEmpty());
    QSet<QString> known;
    for (const QStringList &names : pollOptionNames()) {
        for (const QString &name : names)
            known.insert(name);
    }
    for (const QString &command : table.mbpollMapped) {
        SCOPED_TRACE(command.toStdString());
        for (const QString &word : command.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (word.startsWith(QLatin1Char('-'))) {
                EXPECT_TRUE(known.contains(word))
                    << "the table maps mbpoll's " << word.toStdString()
                    << ", which the program refuses";
            }
        }
    }
    for (const QString &command : table.mbpollRefused) {
        SCOPED_TRACE(command.toStdString());
        QString error;
        EXPECT_FALSE(taken(command.split(QLatin1Char(' '), Qt::SkipEmptyParts), &error));
    }
}

}  // namespace
