/*
 * Decides whether the client's version gets an update. Force entries are tried first, in order,
 * and the offered version is compared with the current one only when none covers it.
 */
#include "UpdateDecision.h"

#include "CompareVersion.h"

UpdateDecision DecideUpdate(const wxArrayString& forceVersions, const wxString& offered,
                            const wxString& current)
{
    UpdateDecision decision;
    for (size_t i = 0; i < forceVersions.size(); ++i)
    {
        if (IsForcedBy(forceVersions[i], current))
        {
            decision.kind = UpdateDecision::FORCED;
            decision.forcingEntry = static_cast<int>(i);
            return decision;
        }
    }
    // Any result other than 1, equal versions included, leaves the decision at NO_NEW_VERSION.
    if (CompareVersion(offered, current) == 1)
        decision.kind = UpdateDecision::NEWER_VERSION;
    return decision;
}

bool IsForcedBy(const wxString& entry, const wxString& current)
{
    const int dash = entry.Find('-');
    if (dash == wxNOT_FOUND)
        return CompareVersion(entry, current) == 0;
    const wxString low = entry.Left(static_cast<size_t>(dash));
    // Only the first dash splits: "1.0-2.0-3" gives low "1.0" and high "2.0-3", and "-1.4" gives
    // an empty low.
    const wxString high = entry.Mid(static_cast<size_t>(dash) + 1);
    return CompareVersion(low, current) == 0 || CompareVersion(high, current) == 0 ||
           (CompareVersion(low, current) == 2 && CompareVersion(high, current) == 1);
}
