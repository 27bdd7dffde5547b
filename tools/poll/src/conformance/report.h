// The report of a conformance run: the verdict of each check with its
// reason and frames, the count of verdicts (made once, for the summary and
// the JUnit file alike), the lines printed and the JUnit file.
#ifndef MAS_POLL_CONFORMANCE_REPORT_H
#define MAS_POLL_CONFORMANCE_REPORT_H

#include <QByteArray>
#include <QString>

#include <vector>

enum class Verdict { Pass, Fail, Skip };

// A frame a check sent and what came back, in words when no frame did.
struct Sent {
    QByteArray request;
    bool awaited = true;
    QByteArray reply;   // the frame received, empty if none
    QString described;  // what came back, in words
};

struct CheckResult {
    QString id;
    QString title;
    Verdict verdict = Verdict::Pass;
    QString reason;
    std::vector<Sent> frames;
    double seconds = 0;
};

struct VerdictCount {
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    int total() const { return passed + failed + skipped; }
};
VerdictCount countVerdicts(const std::vector<CheckResult> &results);

// "PASS fc3-q1  read 1 holding register ...", and for a failure its reason
// and frames on indented lines; a line feed at the end.
QString resultText(const CheckResult &result);

// "-- 90 checks: 88 passed, 1 failed, 1 skipped in 3.2 s".
QString countText(const VerdictCount &count, double seconds);

// What the JUnit file says of the run as a whole.
struct SuiteFacts {
    QString profile;
    QString target;
    int station = 0;
    double seconds = 0;
};

// Writes the JUnit file at path (replaced as a whole, or not at all).
// Returns false with a message in *error.
bool writeJunit(const QString &path, const std::vector<CheckResult> &results,
                const SuiteFacts &facts, QString *error);

#endif  // MAS_POLL_CONFORMANCE_REPORT_H
