#pragma once

#include <vector>
#include <wx/string.h>

// The installer's command line: the installer path, then
// /DRAVOPATH="<application folder>" and /INSTALL="FORCE"|"NORMAL".
namespace InstallerCommand
{
// The documented one-string (Windows) form, quotes included.
wxString GetCommandLine(const wxString& installerPath, const wxString& appFolder, bool force);

// The same command as an argument vector: the quotes of the one-string form
// are its quoting, not part of the values.
std::vector<wxString> GetArguments(const wxString& installerPath, const wxString& appFolder,
                                   bool force);
} // namespace InstallerCommand
