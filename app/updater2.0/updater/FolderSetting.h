#pragma once

#include <wx/string.h>

// Where the updater's files live: the executable folder, the per-user update
// folder and its "temp" subfolder. Every folder path ends with a separator,
// so callers form file paths by plain concatenation.
class CFolderSetting
{
public:
    // The process-wide instance, created on first use (on the main thread).
    static CFolderSetting& Instance();

    CFolderSetting() = default;
    CFolderSetting(const CFolderSetting&) = delete;
    CFolderSetting& operator=(const CFolderSetting&) = delete;

    // Computes the executable and update folders from the program path
    // (argv[0]), the system's major version and the home folder.
    void Init();
    void Init(const wxString& programPath, int majorVersion, const wxString& home);

    // Creates the update folder (one level only) and its temp folder when
    // missing; true when both exist afterwards.
    bool CreateFolder();

    wxString GetAppFolder() const { return m_appFolder; }
    wxString GetUpdateFolder() const { return m_updateFolder; }
    wxString GetTempFolder() const { return m_tempFolder; }

    // The last component of a path: the text after the last "\" or "/".
    static wxString GetFileName(wxString path);

    // The update folder for a major version: 5 and 6 are the per-user
    // layouts, anything else is "update" next to the executable.
    static wxString GetUpdateFolder(int majorVersion, const wxString& home,
                                    const wxString& programPath);

private:
    wxString m_exeFolder;
    wxString m_updateFolder;
    wxString m_appFolder;
    wxString m_tempFolder;
};
