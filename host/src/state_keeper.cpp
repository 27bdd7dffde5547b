#include "state_keeper.h"

#include "state_file.h"
#include "trace.h"

namespace {

// After a failed save (a full disk, the folder made read-only) the next try
// waits at least this long, so that a lasting fault costs one try a second.
constexpr int RETRY_AFTER_FAILURE_MS = 1000;

}  // namespace

StateKeeper::StateKeeper(const QString &path, MemoryImage &memory, const Trace &trace, int delayMs)
    : path_(path), memory_(memory), trace_(trace), delayMs_(delayMs)
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this]() { saveDue(); });
}

void StateKeeper::changed()
{
    dirty_ = true;
    if (!timer_.isActive())
        timer_.start(delayMs_);
}

bool StateKeeper::saveNow(QString *error)
{
    timer_.stop();
    // Cleared first: a change made while the save runs is saved next time.
    dirty_ = false;
    if (stateFile::save(path_, memory_, error)) {
        failing_ = false;
        return true;
    }
    dirty_ = true;
    return false;
}

void StateKeeper::saveDue()
{
    QString error;
    const bool wasFailing = failing_;
    if (saveNow(&error)) {
        if (wasFailing)
            trace_.event(QStringLiteral("LB and LW saved to %1 again").arg(path_));
        else
            trace_.trace(QStringLiteral("LB and LW saved to %1").arg(path_));
        return;
    }
    // One message per run of failures, not one per try.
    if (!wasFailing)
        printError(QStringLiteral("cannot save LB and LW: %1; trying again every %2 ms")
                       .arg(error)
                       .arg(qMax(delayMs_, RETRY_AFTER_FAILURE_MS)));
    failing_ = true;
    timer_.start(qMax(delayMs_, RETRY_AFTER_FAILURE_MS));
}
