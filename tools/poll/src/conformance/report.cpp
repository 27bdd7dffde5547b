/*
 * Turns the results of the checks into printed text and a JUnit file. Both show a failure with its
 * reason and the frames from framesText, a skip with its reason alone, and a pass with neither.
 * The numbers of the summary line and of the suite's attributes come from a VerdictCount;
 * writeJunit makes its own from the results it is given, so its totals match the testcase elements
 * it writes.
 */
#include "report.h"

#include "frames.h"

#include "common/text.h"

#include <QDateTime>
#include <QHostInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace {

const char *verdictText(Verdict v)
{
    switch (v) {
    case Verdict::Pass:
        return "PASS";
    case Verdict::Fail:
        return "FAIL";
    case Verdict::Skip:
        break;
    }
    return "SKIP";
}

// A request sent without awaiting a reply gets no received line; where a reply was awaited but no
// frame came, the words in described take its place.
QString framesText(const CheckResult &result)
{
    QString text;
    for (const Sent &s : result.frames) {
        text += QStringLiteral("     sent     %1\n").arg(shownFrame(s.request));
        if (!s.awaited)
            continue;
        text += QStringLiteral("     received %1\n")
                    .arg(s.reply.isEmpty() ? s.described : shownFrame(s.reply));
    }
    return text;
}

}  // namespace

// Each result adds to exactly one count, so total() equals the number of results.
VerdictCount countVerdicts(const std::vector<CheckResult> &results)
{
    VerdictCount count;
    for (const CheckResult &r : results) {
        switch (r.verdict) {
        case Verdict::Pass:
            ++count.passed;
            break;
        case Verdict::Fail:
            ++count.failed;
            break;
        case Verdict::Skip:
            ++count.skipped;
            break;
        }
    }
    return count;
}

QString resultText(const CheckResult &result)
{
    // The id is padded on the right to 22 characters so that the titles line up; a longer id is
    // not cut and pushes its title along.
    QString text = QStringLiteral("%1 %2 %3")
                       .arg(latin1(verdictText(result.verdict)))
                       .arg(result.id, -22)
                       .arg(result.title);
    if (result.verdict == Verdict::Skip)
        return text + QStringLiteral(" -- skipped: %1\n").arg(result.reason);
    text += QLatin1Char('\n');
    if (result.verdict == Verdict::Fail)
        text += QStringLiteral("     %1\n").arg(result.reason) + framesText(result);
    return text;
}

QString countText(const VerdictCount &count, double seconds)
{
    return QStringLiteral("-- %1: %2 passed, %3 failed, %4 skipped in %5 s")
        .arg(plural(count.total(), "check", "checks"))
        .arg(count.passed)
        .arg(count.failed)
        .arg(count.skipped)
        .arg(QString::number(seconds, 'f', 1));
}

bool writeJunit(const QString &path, const std::vector<CheckResult> &results,
                const SuiteFacts &facts, QString *error)
{
    // QSaveFile writes to a temporary file and puts it in place of path only on commit, so a
    // return before that leaves an earlier report as it was. A failure writes through error, which
    // must not be null.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    const VerdictCount count = countVerdicts(results);
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"),
                       QStringLiteral("modbus-ascii-poll conformance (%1)").arg(facts.profile));
    xml.writeAttribute(QStringLiteral("tests"), QString::number(count.total()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(count.failed));
    // Verdict has no value for an error, so this count is fixed at zero and a check that did not
    // hold is counted under failures.
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(count.skipped));
    xml.writeAttribute(QStringLiteral("time"), QString::number(facts.seconds, 'f', 3));
    // Local time, written without an offset from UTC.
    xml.writeAttribute(QStringLiteral("timestamp"),
                       QDateTime::currentDateTime().toString(Qt::ISODate));
    xml.writeAttribute(QStringLiteral("hostname"), QHostInfo::localHostName());
    xml.writeStartElement(QStringLiteral("properties"));
    for (const auto &p : {qMakePair(QStringLiteral("target"), facts.target),
                          qMakePair(QStringLiteral("station"), QString::number(facts.station)),
                          qMakePair(QStringLiteral("profile"), facts.profile)}) {
        xml.writeStartElement(QStringLiteral("property"));
        xml.writeAttribute(QStringLiteral("name"), p.first);
        xml.writeAttribute(QStringLiteral("value"), p.second);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    for (const CheckResult &r : results) {
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("classname"),
                           QStringLiteral("conformance.%1").arg(facts.profile));
        xml.writeAttribute(QStringLiteral("name"), r.id);
        xml.writeAttribute(QStringLiteral("time"), QString::number(r.seconds, 'f', 3));
        // A passed check gets no child element, which is how JUnit readers tell it from a failed
        // or skipped one.
        if (r.verdict == Verdict::Fail) {
            xml.writeStartElement(QStringLiteral("failure"));
            xml.writeAttribute(QStringLiteral("message"), r.reason);
            // writeCharacters escapes characters such as < and &, so titles and frames cannot
            // break the markup.
            xml.writeCharacters(r.title + QLatin1Char('\n') + framesText(r));
            xml.writeEndElement();
        } else if (r.verdict == Verdict::Skip) {
            xml.writeStartElement(QStringLiteral("skipped"));
            xml.writeAttribute(QStringLiteral("message"), r.reason);
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    // The order matters: after a failed write hasError is true, commit is not called, and the file
    // at path stays unchanged.
    if (xml.hasError() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
