// The battery of a conformance run: one row a check (its name, what it
// expects in a sentence, the profiles it belongs to, the scratch values it
// needs and its body), and the one runner every row goes through.
#ifndef MAS_POLL_CONFORMANCE_BATTERY_H
#define MAS_POLL_CONFORMANCE_BATTERY_H

#include "report.h"
#include "session.h"

#include <functional>
#include <vector>

// Which profiles a check belongs to.
constexpr unsigned DRIVER = 1;
constexpr unsigned GENERIC = 2;
constexpr unsigned BOTH = DRIVER | GENERIC;

// The scratch values a check writes, which the runner takes (their first
// values in the ledger) and marks written before the body runs.
struct Need {
    enum class Kind {
        Nothing,  // writes nothing that can be read back
        Scratch,  // count addresses of area, anywhere in its scratch ranges
        Limits    // the scratch addresses 59,999 to 60,001 of area; count of
                  // them from 59,999 taken
    };
    Kind kind = Kind::Nothing;
    Area area = Area::Registers;
    int count = 0;
};
Need scratchOf(Area area, int count);
Need limitsOf(Area area, int count);

struct Check {
    QString id;
    QString title;
    unsigned profiles;
    Need need;
    std::function<void(Session &, const Taken &)> body;
    bool damaged = false;  // sends a damaged frame: runs after the restore
};

std::vector<Check> battery(bool driver);

// Takes the scratch values the check needs, runs its body and times it.
CheckResult runCheck(Session &session, const Check &check);

#endif  // MAS_POLL_CONFORMANCE_BATTERY_H
