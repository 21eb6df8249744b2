// The update decision in process: the force rule, then the version rule.
#include "UpdateDecision.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{
// Every case is decided against this current version.
const char kCurrent[] = "2.0.1.090818";

struct DecisionCase
{
    const char* name;
    std::vector<const char*> force;
    const char* offered;
    UpdateDecision::Kind kind;
    // Index of the entry that forced the update, or -1 when none did.
    int forcingEntry;
};

wxArrayString Entries(const std::vector<const char*>& force)
{
    wxArrayString entries;
    for (const char* entry : force)
        entries.Add(entry);
    return entries;
}
} // namespace

TEST(UpdateDecision, ForceEntriesFirstThenTheVersion)
{
    const UpdateDecision::Kind none = UpdateDecision::NO_NEW_VERSION;
    const UpdateDecision::Kind newer = UpdateDecision::NEWER_VERSION;
    const UpdateDecision::Kind forced = UpdateDecision::FORCED;
    // Entries are checked before the version, so a forcing entry wins even over an older offer. A
    // range splits at its first dash, so "1-2-3" runs from 1 to "2-3" and forces nothing. Range
    // ends count, a reversed range forces only when the current version is one of its ends, and an
    // empty high end stands for the low end. In the first-forcing row, entry 1 wins because "1.0"
    // misses and "2.0-3.0" already covers the current version.
    const std::vector<DecisionCase> cases = {
        {"nothing", {}, "2.0.1.090818", none, -1},
        {"older offered", {}, "1.0", none, -1},
        {"newer offered", {}, "2.0.1.090819", newer, -1},
        {"leading zeros do not count", {}, "2.0.1.90818", none, -1},
        {"no version", {}, "", none, -1},
        {"exact entry forces an older offer", {"2.0.1.090818"}, "1.0", forced, 0},
        {"other exact entry", {"2.0.1.090817"}, "1.0", none, -1},
        {"range", {"2.0.0-2.0.2"}, "1.0", forced, 0},
        {"range ends included", {"2.0.1.090818-3.0", "1.0-2.0.1.090818"}, "1.0", forced, 0},
        {"range below", {"1.0-2.0.0"}, "3.0", newer, -1},
        {"reversed range", {"2.0.2-2.0.0"}, "1.0", none, -1},
        {"reversed range with the current end", {"2.0.1.090818-2.0.0"}, "1.0", forced, 0},
        {"empty low end", {"-2.0.1.090818"}, "1.0", forced, 0},
        {"empty low end below", {"-2.0.1"}, "1.0", none, -1},
        {"empty high end", {"2.0-"}, "1.0", none, -1},
        {"empty high end equal to its low end", {"2.0.1.090818-"}, "1.0", forced, 0},
        {"split at the first dash", {"1-2-3"}, "1.0", none, -1},
        {"first forcing entry wins", {"1.0", "2.0-3.0", "2.0.1.090818"}, "3.0", forced, 1},
        {"no entry forces, newer offered", {"1.0", "3.0-4.0"}, "2.0.2", newer, -1},
    };
    for (const DecisionCase& c : cases)
    {
        // DecideUpdate takes the entries, the offer and the current version; leading zeros in a
        // part are ignored, so 90818 equals 090818.
        const UpdateDecision decision = DecideUpdate(Entries(c.force), c.offered, kCurrent);
        EXPECT_EQ(decision.kind, c.kind) << c.name;
        EXPECT_EQ(decision.forcingEntry, c.forcingEntry) << c.name;
    }
}
