// The report of a conformance run: each verdict counted once, as what it
// is, in the summary and in the JUnit file alike; the result lines; and a
// JUnit file that says of each check what the lines say.
#include "report.h"

#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The title is built from the id, so a test that knows the id knows the whole line due: "fc3-q1"
// gets "title of fc3-q1". The frames stay empty until a test adds some.
CheckResult result(const char *id, Verdict verdict, const char *reason = "")
{
    CheckResult r;
    r.id = QString::fromLatin1(id);
    r.title = QStringLiteral("title of %1").arg(r.id);
    r.verdict = verdict;
    r.reason = QString::fromLatin1(reason);
    return r;
}

// Ids run c1, c2, c3 in the order of the verdicts. They have to differ, because readJunit() keys
// the cases by name and two alike would fall into one entry. A passed check gets the reason "why"
// too, so a report that printed it for a pass would show up.
std::vector<CheckResult> results(const std::vector<Verdict> &verdicts)
{
    std::vector<CheckResult> out;
    int n = 0;
    for (const Verdict v : verdicts)
        out.push_back(result(("c" + std::to_string(++n)).c_str(), v, "why"));
    return out;
}

// One letter a verdict, so that a row of COUNT_CASES reads as the run it stands for.
const Verdict P = Verdict::Pass;
const Verdict F = Verdict::Fail;
const Verdict S = Verdict::Skip;

// Runs of verdicts and what they count to: passed, failed, skipped.
const struct CountCase {
    const char *name;
    std::vector<Verdict> verdicts;
    int passed;
    int failed;
    int skipped;
} COUNT_CASES[] = {
    {"none", {}, 0, 0, 0},
    {"all passed", {P, P, P}, 3, 0, 0},
    {"only skipped", {S, S}, 0, 0, 2},
    {"one of each", {P, F, S}, 1, 1, 1},
    {"skipped among failed", {F, S, F, S, S, P}, 1, 2, 3},
};

// The expected counts are written out by hand in COUNT_CASES and not worked out from the verdicts,
// so the test does not repeat the counting it checks. The rows take in an empty run and runs that
// lack one or two of the verdicts.
TEST(ConformanceReport, EachVerdictIsCountedOnceAsWhatItIs)
{
    for (const CountCase &c : COUNT_CASES) {
        SCOPED_TRACE(c.name);
        const VerdictCount count = countVerdicts(results(c.verdicts));
        EXPECT_EQ(c.passed, count.passed);
        EXPECT_EQ(c.failed, count.failed);
        EXPECT_EQ(c.skipped, count.skipped);
        // The total is held against the length of the run: a verdict counted twice, or left out,
        // makes the two differ.
        EXPECT_EQ(static_cast<int>(c.verdicts.size()), count.total());
    }
    // Filled in by hand, with three different numbers so that two swapped in the text would be
    // seen. The 92 of the line is 88 + 1 + 3, and 2.46 s is rounded to one decimal, 2.5.
    VerdictCount count;
    count.passed = 88;
    count.failed = 1;
    count.skipped = 3;
    EXPECT_EQ("-- 92 checks: 88 passed, 1 failed, 3 skipped in 2.5 s",
              countText(count, 2.46).toStdString());
}

// The same frames are hung on a failed, a skipped and a passed result, so what differs between the
// three texts comes from the verdict alone.
TEST(ConformanceReport, ResultLinesGiveTheReasonAndTheFramesOfAFailureOnly)
{
    CheckResult failed = result("fc3-q1", Verdict::Fail, "expected a reply, got no reply");
    // The three frames cover the three forms of the "received" line: a text such as "no reply"
    // stands there unquoted, a frame with false and no text gets no such line, and reply bytes are
    // shown in quotes.
    failed.frames.push_back(Sent{":010300000001FB\r\n", true, {}, QStringLiteral("no reply")});
    // Station 0 is the Modbus broadcast address, which no station answers; so the missing reply is
    // not told as one.
    failed.frames.push_back(Sent{":000600640001FF\r\n", false, {}, QString()});
    failed.frames.push_back(Sent{":010300000001FB\r\n", true, ":0103020001F9\r\n", QString()});
    // CR and LF come out as the visible characters \r and \n, which keeps a frame on one line. The
    // id is padded: "fc3-q1" and the longer "fc6-echo" below have their titles start in the same
    // column.
    EXPECT_EQ("FAIL fc3-q1                 title of fc3-q1\n"
              "     expected a reply, got no reply\n"
              "     sent     \":010300000001FB\\r\\n\"\n"
              "     received no reply\n"
              "     sent     \":000600640001FF\\r\\n\"\n"
              "     sent     \":010300000001FB\\r\\n\"\n"
              "     received \":0103020001F9\\r\\n\"\n",
              resultText(failed).toStdString());
    // A skip has its reason on the result line itself, after "-- skipped:", where a failure has it
    // on a line of its own.
    CheckResult skipped = result("fc6-echo", Verdict::Skip, "needs 1 scratch register");
    skipped.frames = failed.frames;
    EXPECT_EQ(
        "SKIP fc6-echo               title of fc6-echo -- skipped: needs 1 scratch register\n",
        resultText(skipped).toStdString());
    CheckResult passed = result("fc6-echo", Verdict::Pass);
    passed.frames = failed.frames;
    EXPECT_EQ("PASS fc6-echo               title of fc6-echo\n", resultText(passed).toStdString());
}

// What a JUnit file says: the suite's counts, and each case's verdict.
struct Junit {
    std::map<std::string, std::string> suite;
    std::map<std::string, std::string>
        cases;  // name: "pass", "failure: message", "skipped: message"
    std::map<std::string, std::string> properties;
};

// Goes through the XML element by element and remembers the last testcase opened, so that a
// failure or skipped element inside it is put down to that case. The checks are EXPECT and not
// ASSERT, since GoogleTest's ASSERT macros return without a value and this function returns one.
Junit readJunit(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    Junit j;
    std::string current;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        const QStringRef name = xml.name();
        if (name == QLatin1String("testsuite")) {
            // A missing attribute reads as empty text but still gets its key, so the test reports
            // a wrong value instead of at() throwing.
            for (const char *key : {"tests", "failures", "errors", "skipped", "name"})
                j.suite[key] = a.value(QLatin1String(key)).toString().toStdString();
        } else if (name == QLatin1String("property")) {
            j.properties[a.value(QLatin1String("name")).toString().toStdString()] =
                a.value(QLatin1String("value")).toString().toStdString();
        } else if (name == QLatin1String("testcase")) {
            current = a.value(QLatin1String("name")).toString().toStdString();
            // A case counts as passed until a child element says otherwise: a failure with the
            // message "why" turns "pass" into "failure: why".
            j.cases[current] = "pass";
        } else if (name == QLatin1String("failure") || name == QLatin1String("skipped")) {
            j.cases[current] = name.toString().toStdString() + ": "
                + a.value(QLatin1String("message")).toString().toStdString();
        }
    }
    // A parse error also makes atEnd() true, so the loop ends on a broken or cut-off file as it
    // does on a whole one; this tells the two apart.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return j;
}

TEST(ConformanceReport, TheJunitFileCountsAndNamesWhatTheLinesSay)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("conformance.xml"));
    const SuiteFacts facts{QStringLiteral("driver"), QStringLiteral("127.0.0.1:8888"), 7, 1.5};
    // Each run is written to the same path, so writeJunit() has to replace what is there: a second
    // document after the first would not parse.
    for (const CountCase &c : COUNT_CASES) {
        SCOPED_TRACE(c.name);
        const std::vector<CheckResult> run = results(c.verdicts);
        QString error;
        ASSERT_TRUE(writeJunit(path, run, facts, &error)) << error.toStdString();
        const Junit j = readJunit(path);
        EXPECT_EQ(std::to_string(c.verdicts.size()), j.suite.at("tests"));
        EXPECT_EQ(std::to_string(c.failed), j.suite.at("failures"));
        EXPECT_EQ(std::to_string(c.skipped), j.suite.at("skipped"));
        EXPECT_EQ("0", j.suite.at("errors"));
        EXPECT_EQ("modbus-ascii-poll conformance (driver)", j.suite.at("name"));
        EXPECT_EQ("127.0.0.1:8888", j.properties.at("target"));
        EXPECT_EQ("7", j.properties.at("station"));
        // Stops here if a case is missing or two share a name, before at() is asked for names that
        // may not be there.
        ASSERT_EQ(c.verdicts.size(), j.cases.size());
        for (const CheckResult &r : run) {
            const char *due = r.verdict == Verdict::Pass ? "pass"
                : r.verdict == Verdict::Fail             ? "failure: why"
                                                         : "skipped: why";
            EXPECT_EQ(due, j.cases.at(r.id.toStdString())) << r.id.toStdString();
        }
    }
}

// The folder in the path does not exist, and opening a file for writing does not create folders,
// so the write fails on any platform.
TEST(ConformanceReport, AJunitFileThatCannotBeWrittenIsNamed)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("no such folder/conformance.xml"));
    QString error;
    EXPECT_FALSE(writeJunit(path, results({P}), SuiteFacts{}, &error));
    // Looks for the text anywhere in the message, which leaves room for the system's reason beside
    // the path.
    EXPECT_NE(std::string::npos, error.toStdString().find("cannot write " + path.toStdString()))
        << error.toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
