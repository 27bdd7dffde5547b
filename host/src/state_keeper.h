// Keeps the state file up to date while the program serves: a change to LB
// or LW (reported by the driver's value-change function) is saved within the
// delay, many changes in that time by one save; SIGHUP and the stop save at
// once. A kill -9 or a power loss so loses at most the changes of the last
// delay, and the file on disk is always a whole image (stateFile::save).
#ifndef MAS_HOST_STATE_KEEPER_H
#define MAS_HOST_STATE_KEEPER_H

#include <QString>
#include <QTimer>

class MemoryImage;
class Trace;

class StateKeeper {
public:
    StateKeeper(const QString &path, MemoryImage &memory, const Trace &trace, int delayMs);
    StateKeeper(const StateKeeper &) = delete;
    StateKeeper &operator=(const StateKeeper &) = delete;

    // A value has changed: saved when the delay since the first unsaved
    // change is up. Later changes never push the save further out.
    void changed();

    // Saves now, changed or not. False with the reason in *error.
    bool saveNow(QString *error);

    bool hasUnsavedChanges() const { return dirty_; }

private:
    void saveDue();

    const QString path_;
    MemoryImage &memory_;
    const Trace &trace_;
    const int delayMs_;
    QTimer timer_;
    bool dirty_ = false;
    bool failing_ = false;  // the last save failed; its message is out
};

#endif  // MAS_HOST_STATE_KEEPER_H
