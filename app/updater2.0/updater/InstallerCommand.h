#pragma once

#include <vector>
#include <wx/string.h>

// The installer's command line: the installer path, then
// /DRAVOPATH="<application folder>" and /INSTALL="FORCE"|"NORMAL".
namespace InstallerCommand
{
// The documented one-string (Windows) form, quotes included. Nothing is
// started from it (a shell would split and expand it); it is kept as the
// installer's documented interface, and its test pins GetArguments to it.
wxString GetCommandLine(const wxString& installerPath, const wxString& appFolder, bool force);

// The same command as an argument vector: the quotes of the one-string form
// are its quoting, not part of the values.
std::vector<wxString> GetArguments(const wxString& installerPath, const wxString& appFolder,
                                   bool force);
} // namespace InstallerCommand
