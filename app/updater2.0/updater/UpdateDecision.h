#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

// What the manifest means for the client version `current`.
struct UpdateDecision
{
    enum Kind
    {
        NO_NEW_VERSION,
        NEWER_VERSION, // a normal offer
        FORCED,        // a forced offer, whatever the offered version
    };
    Kind kind = NO_NEW_VERSION;
    int forcingEntry = -1; // FORCED: index of the first force entry covering `current`
};

// The force rule first (entries in order; the first that covers `current`
// decides), then the version rule: an offer when `offered` is newer.
UpdateDecision DecideUpdate(const wxArrayString& forceVersions, const wxString& offered,
                            const wxString& current);

// Whether one force entry covers `current`: a single version, or a range
// "low-high" split at its first "-", both ends included (either may be empty).
bool IsForcedBy(const wxString& entry, const wxString& current);
