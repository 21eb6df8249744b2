#pragma once

#include <wx/string.h>

// The update offer for the client, built from the update record's texts as
// the manifest gave them: nothing is trimmed, escaped or checked.
wxString BuildOfferMessage(const wxString& version, const wxString& introduction,
                           const wxString& downloadURI, bool force);
