/*
 * Builds the installer's command from the same three inputs in two forms, one string and one
 * argument vector, sharing the FORCE or NORMAL value.
 */
#include "InstallerCommand.h"

namespace InstallerCommand
{
namespace
{
wxString InstallValue(bool force)
{
    return force ? "FORCE" : "NORMAL";
}
} // namespace

wxString GetCommandLine(const wxString& installerPath, const wxString& appFolder, bool force)
{
    return "\"" + installerPath + "\"" + " /DRAVOPATH=\"" + appFolder + "\"" + " /INSTALL=\"" +
           InstallValue(force) + "\"";
}

std::vector<wxString> GetArguments(const wxString& installerPath, const wxString& appFolder,
                                   bool force)
{
    // No quotes are added here, so force false yields "/INSTALL=NORMAL".
    return {installerPath, "/DRAVOPATH=" + appFolder, "/INSTALL=" + InstallValue(force)};
}
} // namespace InstallerCommand
