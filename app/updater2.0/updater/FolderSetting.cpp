/*
 * Computes the updater's folders and creates them. Init must run before CreateFolder; the temp and
 * app folders stay empty until CreateFolder has made the update folder.
 */
#include "FolderSetting.h"

#include "Platform.h"

#include <memory>
#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

namespace
{
const wxString Separator()
{
    return wxString(wxFileName::GetPathSeparator());
}

bool EnsureFolder(const wxString& folder)
{
    return wxDirExists(folder) || wxMkdir(folder, 0777);
}
} // namespace

CFolderSetting& CFolderSetting::Instance()
{
    // Created on the first call and destroyed at process exit.
    static const std::unique_ptr<CFolderSetting> instance(new CFolderSetting);
    return *instance;
}

void CFolderSetting::Init()
{
    wxString programPath;
    if (wxTheApp && wxTheApp->argc > 0)
        programPath = wxTheApp->argv[0];
    Init(programPath, Platform::GetOsMajorVersion(), wxGetHomeDir());
}

void CFolderSetting::Init(const wxString& programPath, int majorVersion, const wxString& home)
{
    // "/opt/t/updater" gives "/opt/t/". An empty program path gives just the separator, and the
    // default update folder then becomes "/update/".
    m_exeFolder = wxPathOnly(programPath) + Separator();
    m_updateFolder = GetUpdateFolder(majorVersion, home, programPath);
}

wxString CFolderSetting::GetUpdateFolder(int majorVersion, const wxString& home,
                                         const wxString& programPath)
{
    const wxString sep = Separator();
    switch (majorVersion)
    {
    case 5:
        return home + sep + "Application Data" + sep + "Tarnwick2" + sep + "update" + sep;
    case 6:
        return home + sep + "AppData" + sep + "Local" + sep + "Tarnwick2" + sep + "update" + sep;
    default:
        // wxPathOnly returns no trailing separator, so one is added before "update".
        return wxPathOnly(programPath) + sep + "update" + sep;
    }
}

bool CFolderSetting::CreateFolder()
{
    // wxMkdir creates one level only, so a missing parent folder fails here and the temp folder is
    // never set.
    if (!EnsureFolder(m_updateFolder))
        return false;
    m_tempFolder = m_updateFolder + "temp" + Separator();
    m_appFolder = m_exeFolder;
    return EnsureFolder(m_tempFolder);
}

wxString CFolderSetting::GetFileName(wxString path)
{
    // Cuts after the last backslash, then after the last slash. "a\b/c" becomes "b/c" and then
    // "c"; a path with neither separator comes back unchanged.
    for (const wxUniChar sep : {wxUniChar('\\'), wxUniChar('/')})
    {
        const int pos = path.Find(sep, true);
        if (pos != wxNOT_FOUND)
            path = path.Mid(static_cast<size_t>(pos) + 1);
    }
    return path;
}
