#pragma once

#include <memory>
#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/string.h>

class ACE_Process_Mutex;
class CAppShell;

// The updater's application object: start-up and the two run modes. Each
// executable's wx application holds one and hands it its start-up and exit;
// everything else about the process is decided here.
class CUpdaterApp : public wxEvtHandler
{
public:
    explicit CUpdaterApp(CAppShell& shell);
    ~CUpdaterApp() override;
    CUpdaterApp(const CUpdaterApp&) = delete;
    CUpdaterApp& operator=(const CUpdaterApp&) = delete;

    // Start-up with the process's arguments (argv[0] is the program path).
    // False ends the process with exit status 255.
    bool OnInit(int argc, wxChar** argv);
    int OnExit();

    // Starts the installer with the application folder and the force flag;
    // true when the installer process was created.
    bool LaunchInstaller(wxString installerPath, bool force);

    // The command-line parameters after the program path, as the library's
    // parser delivers them; empty when there are none or parsing fails.
    static wxArrayString ParseCommandLine(int argc, wxChar** argv);

private:
    bool InitCheckMode(const wxArrayString& params);

    CAppShell& m_shell;
    std::unique_ptr<ACE_Process_Mutex> m_pLock;
};
