#pragma once

#include "ProxySetting.h"

#include <cstdint>
#include <memory>
#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/string.h>

class CAppShell;
class CCheckVersion;
class CInstanceLock;
class CTaskEvent;
class CUpdateClient;

// The updater's application object: start-up, the two run modes, the update
// controller, error reporting and shut-down. Each executable's wx
// application holds one, attaches it and hands it start-up and exit;
// everything else about the process is decided here.
class CUpdaterApp : public wxEvtHandler
{
public:
    // The client's link service on the local host.
    static constexpr unsigned short CLIENT_PORT = 10102;

    explicit CUpdaterApp(CAppShell& shell);
    ~CUpdaterApp() override;
    CUpdaterApp(const CUpdaterApp&) = delete;
    CUpdaterApp& operator=(const CUpdaterApp&) = delete;

    // Task events queued to the wx application object (by the worker)
    // are handed on to this object.
    void AttachTo(wxEvtHandler& application);

    // Start-up with the process's arguments (argv[0] is the program path).
    // False ends the process with exit status 255.
    bool OnInit(int argc, wxChar** argv);
    int OnExit();

    // Starts the installer with the application folder and the force flag;
    // true when the installer process was created.
    bool LaunchInstaller(wxString installerPath, bool force);

    // Dispatches a task event to this object at once, on the caller's stack.
    void RaiseTaskEvent(wxEventType type, int32_t code, int64_t value);

private:
    bool InitCheckMode(const wxArrayString& params);
    void DoStep(int32_t step);
    bool StartCheckVersion();
    bool SendText(const wxString& text);
    void Exit();

    void ForwardTaskEvent(CTaskEvent& event);
    void OnTaskComplete(CTaskEvent& event);
    void OnTaskCommand(CTaskEvent& event);
    void OnTaskError(CTaskEvent& event);

    CAppShell& m_shell;
    std::unique_ptr<CUpdateClient> m_pClient;
    int32_t m_nStep = 0;
    std::unique_ptr<CCheckVersion> m_pTask;
    bool m_bTaskStarted = false; // its thread ran and must be joined
    CProxySetting m_proxySetting;
    bool m_bForce = false;
    std::unique_ptr<CInstanceLock> m_pLock;

    wxDECLARE_EVENT_TABLE();
};
