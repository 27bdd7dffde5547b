// The run: the battery's checks of the profile one after the other, the
// restore before the damaged frames and at the end, the summary and the
// JUnit file.
#include "conformance.h"

#include "battery.h"
#include "report.h"
#include "session.h"

#include "common/text.h"
#include "poll_output.h"
#include "poll_status.h"

#include <QElapsedTimer>
#include <QStringList>

namespace {

// Each range is given twice, as references in the user's own counting and as protocol addresses.
// Range first 99, count 10, counted from 1, reads "references 100-109 (addresses 99-108)"; with
// zeroBased both pairs are the same.
QString rangesText(const QVector<AddressRange> &ranges, bool zeroBased)
{
    QStringList parts;
    for (const AddressRange &r : ranges)
        parts.append(QStringLiteral("references %1-%2 (addresses %3-%4)")
                         .arg(r.first + (zeroBased ? 0 : 1))
                         .arg(r.last() + (zeroBased ? 0 : 1))
                         .arg(r.first)
                         .arg(r.last()));
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}

// The restore's own line: what the read-back did not confirm, address by
// address, with the value due there.
CheckResult restoreResult(const Session &session, const QString &givenUp)
{
    CheckResult r;
    r.id = QStringLiteral("restore");
    r.title = QStringLiteral("every value written is written back and read back");
    const QVector<Unrestored> left = session.ledger().unrestored();
    // With nothing outstanding, r goes back as it was constructed, with no verdict or reason set
    // here.
    if (left.isEmpty())
        return r;
    QStringList problems;
    // The reason for giving up goes in front of the addresses it left behind.
    if (!givenUp.isEmpty())
        problems.append(givenUp);
    const int base = session.options().zeroBased ? 0 : 1;
    for (const Unrestored &u : left)
        problems.append(QStringLiteral("%1 at address %2 (reference %3) should hold %4 again")
                            .arg(latin1(u.area == Area::Registers ? "register" : "coil"))
                            .arg(u.address)
                            .arg(u.address + base)
                            .arg(valueText(u.area, u.firstValue)));
    r.verdict = Verdict::Fail;
    r.reason = QStringLiteral("not restored: %1").arg(problems.join(QStringLiteral("\n     ")));
    return r;
}

}  // namespace

// Returns the exit status of the whole run. The trace, the exchange and the session are built in
// that order because each is handed to the next, and the restore at the end is reached on every
// path, a stop signal included.
int runConformance(const PollOptions &options, Line &line, const volatile std::sig_atomic_t &stop,
                   FrameExchange::FrameHook frames)
{
    std::FILE *out = stdout;
    // Without --trace no trace at all, so that nothing of it is formatted.
    std::function<void(const QString &)> trace;
    if (options.trace)
        trace = [out](const QString &text) {
            writeText(out, traceStamp() + QLatin1Char(' ') + text + QLatin1Char('\n'));
        };
    FrameExchange exchange(line, options.timeoutSeconds, stop, trace);
    exchange.setFrameHook(std::move(frames));
    Session session(options, exchange, stop);
    const ConformanceOptions &c = options.conformance;
    const bool driver = c.profile == ConformanceProfile::Driver;
    const unsigned profile = driver ? DRIVER : GENERIC;
    // The four texts go in through one arg call, which replaces its markers in a single pass, so a
    // percent sign in the line's name is not taken for a marker.
    writeText(out,
              QStringLiteral("-- conformance of station %1 at %2, profile %3; scratch "
                             "registers: %4; scratch coils: %5\n")
                  .arg(options.station)
                  .arg(line.name(), conformanceProfileName(c.profile),
                       rangesText(c.scratchWords, options.zeroBased),
                       rangesText(c.scratchBits, options.zeroBased)));
    QElapsedTimer clock;
    clock.start();
    std::vector<CheckResult> results;
    bool restoredBeforeDamage = false;
    for (const Check &check : battery(driver)) {
        // check.profiles is a bit mask, so one check can belong to both profiles.
        if ((check.profiles & profile) == 0)
            continue;
        if (stop)
            break;
        // Damaged frames may leave the slave silent, so the first of them to run is preceded by a
        // restore while it still answers. What this restore gives back is dropped: the one after
        // the loop tries again for whatever is still outstanding.
        if (check.damaged && !restoredBeforeDamage) {
            session.restore();
            restoredBeforeDamage = true;
        }
        results.push_back(runCheck(session, check));
        writeText(out, resultText(results.back()));
    }
    // Read before the final restore, so a signal that arrives only during the restore does not
    // mark the checks as cut short.
    const bool interrupted = stop != 0;
    const QString givenUp = session.restore();
    const bool wrote = session.ledger().wroteAnything();
    const bool restored = session.ledger().unrestored().isEmpty();
    if (wrote) {
        results.push_back(restoreResult(session, givenUp));
        writeText(out, resultText(results.back()));
    }

    // Counted after the restore's own line was added, so a failed restore is among the failures.
    const VerdictCount count = countVerdicts(results);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    QString summary = countText(count, seconds);
    if (interrupted)
        summary += QStringLiteral("; interrupted, the rest not run");
    if (wrote)
        summary += restored
            ? QStringLiteral("; restored: the %1 and %2 written hold their first values again")
                  .arg(plural(session.ledger().everWritten(Area::Registers), "register",
                              "registers"),
                       plural(session.ledger().everWritten(Area::Coils), "coil", "coils"))
            : QStringLiteral("; NOT RESTORED, see the restore line above");
    writeText(out, summary + QLatin1Char('\n'));

    // The gravest outcome decides: with two failed checks, one skipped and everything restored the
    // status is EXIT_CHECK_FAILED, but a single address left unrestored makes it
    // EXIT_NOT_RESTORED.
    int status = EXIT_OK;
    if (!restored)
        status = EXIT_NOT_RESTORED;
    else if (count.failed > 0)
        status = EXIT_CHECK_FAILED;
    else if (count.skipped > 0 || interrupted)
        status = EXIT_CHECKS_INCOMPLETE;
    if (!c.junitPath.isEmpty()) {
        QString error;
        const SuiteFacts facts{conformanceProfileName(c.profile), line.name(), options.station,
                               seconds};
        if (!writeJunit(c.junitPath, results, facts, &error)) {
            writeText(stderr, QStringLiteral("modbus-ascii-poll: %1\n").arg(error));
            // A report that cannot be written changes the status only of a run that was otherwise
            // good; a failed check or restore keeps its own status.
            if (status == EXIT_OK)
                status = EXIT_CANNOT_OPEN;
        }
    }
    return status;
}
