#pragma once

#include <string>
#include <vector>
#include <wx/arrstr.h>
#include <wx/strconv.h>
#include <wx/string.h>

// Reading the updater's command line.
namespace CommandLine
{
// The parameters after the program path (args[0]), as the library's parser
// delivers them; empty when there are none or parsing fails.
wxArrayString Parse(const std::vector<wxString>& args);

// Install mode: the first parameter is "Install" (exactly); then the
// installer path (empty when missing) and whether the third parameter is
// "force" in any letter case.
bool GetInstallRequest(const wxArrayString& params, wxString& installerPath, bool& force);

// Whether wx's arguments (argv[0] included, as the application got them)
// are all of the raw ones, converted in the locale's encoding, less those
// GTK took for itself. wx drops an argument it cannot convert, and every
// later one moves up: a line that lost one is unreadable. Empty `raw` (not
// saved) cannot be compared and counts as intact. `conv` is the conversion
// wx used: the locale's.
bool IsIntact(const std::vector<std::string>& raw, const std::vector<wxString>& converted,
              const wxMBConv& conv = wxConvLocal);
} // namespace CommandLine
