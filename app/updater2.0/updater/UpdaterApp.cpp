#include "UpdaterApp.h"

#include "AppShell.h"
#include "CheckVersion.h"
#include "FolderSetting.h"
#include "InstallerCommand.h"
#include "Platform.h"
#include "TaskEvent.h"
#include "UpdateClient.h"
#include "UpdateInfo.h"
#include "UpdateLog.h"

#include <ace/Init_ACE.h>
#include <ace/Process_Mutex.h>
#include <curl/curl.h>
#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{
// A failed wx assertion would open a modal dialog that nobody sees.
void PrintAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                 const wxString& msg)
{
    std::fprintf(stderr, "wx assertion %s failed in %s (%s:%d): %s\n",
                 static_cast<const char*>(cond.utf8_str()), static_cast<const char*>(func.utf8_str()),
                 static_cast<const char*>(file.utf8_str()), line,
                 static_cast<const char*>(msg.utf8_str()));
}

enum Step
{
    STEP_CHECK_VERSION = 1,
    STEP_OFFER = 2,
};

struct ErrorTexts
{
    const char* logLine;
    const char* message;
};

// Indexed by error code.
const ErrorTexts kErrors[] = {
    {"ERROR: unknown error", "Error: Unknown ###"},
    {"ERROR: no connection", "Error: NoConnection ###"},
    {"ERROR: server error", "Error: ServerError ###"},
    {"ERROR: no disk space", "Error: NoDiskSpace ###"},
    {"ERROR: file not found", "Error: FileNotFound ###"},
    {"ERROR: copy file", "Error: CopyFile ###"},
    {"ERROR: download file", "Error: DownloadFile ###"},
    {"ERROR: delete file", "Error: DeleteFile ###"},
    {"ERROR: run file", "Error: RunFile ###"},
    {"ERROR: close application", "Error: CloseApp ###"},
    {"ERROR: file corrupt", "Error: FileCorrupt ###"},
    {"ERROR: No new version is found", "CheckUpdate: no ###"},
    {"ERROR: write file", "Error: WriteFile ###"},
    {"ERROR: unzip file", "Error: UnzipFile ###"},
};

const int32_t ERROR_UNKNOWN = 0;

// Names the folder that must exist: only the last two levels are created.
// wx's own report of the failure has already used up errno.
void ReportFolderFailure(const CFolderSetting& folders)
{
    const wxString update = folders.GetUpdateFolder();
    const wxString failed = wxDirExists(update) ? update + "temp" : update;
    const wxString parent = wxPathOnly(failed.EndsWith("/") ? failed.substr(0, failed.length() - 1)
                                                             : failed);
    const wxCharBuffer parentName = parent.fn_str();
    int error = 0;
    if (!wxDirExists(parent))
        error = ENOENT;
    else if (::access(parentName.data(), W_OK) != 0)
        error = errno;
    std::fprintf(stderr, "tarnwick-updater: cannot create the folder %s%s%s%s: the folder %s must "
                         "exist and be writable\n",
                 static_cast<const char*>(failed.utf8_str()), error ? " (" : "",
                 error ? std::strerror(error) : "", error ? ")" : "",
                 static_cast<const char*>(parent.utf8_str()));
}
} // namespace

wxBEGIN_EVENT_TABLE(CUpdaterApp, wxEvtHandler)
    EVT_TASK(EVT_TASK_COMPLETE, CUpdaterApp::OnTaskComplete)
    EVT_TASK(EVT_TASK_COMMAND, CUpdaterApp::OnTaskCommand)
    EVT_TASK(EVT_TASK_ERROR, CUpdaterApp::OnTaskError)
wxEND_EVENT_TABLE()

CUpdaterApp::CUpdaterApp(CAppShell& shell) : m_shell(shell)
{
}

CUpdaterApp::~CUpdaterApp() = default;

void CUpdaterApp::AttachTo(wxEvtHandler& application)
{
    // Forwarding, not a handler chain: a chained handler would hand every
    // unprocessed event back to the application and spin the GTK idle loop.
    for (const auto& type : {EVT_TASK_COMPLETE, EVT_TASK_COMMAND, EVT_TASK_ERROR})
        application.Bind(type, &CUpdaterApp::ForwardTaskEvent, this);
}

void CUpdaterApp::ForwardTaskEvent(CTaskEvent& event)
{
    ProcessEvent(event);
}

bool CUpdaterApp::OnInit(int argc, wxChar** argv)
{
    Platform::PrepareProcess();
    // wx's own error logging would open dialogs in the GTK program.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler(PrintAssert);

    CFolderSetting& folders = CFolderSetting::Instance();
    folders.Init();
    if (!folders.CreateFolder())
    {
        ReportFolderFailure(folders);
        m_shell.ShowMessage("Create Folder failed.", "Message");
        return false;
    }

    m_pLock.reset(new (std::nothrow) ACE_Process_Mutex(Platform::GetInstanceLockName().c_str()));
    if (!m_pLock)
        return false;
    if (m_pLock->tryacquire() != 0)
    {
        m_pLock.reset();
        return false;
    }

    wxArrayString params;
    if (argc > 1)
    {
        params = ParseCommandLine(argc, argv);
        wxString installerPath;
        bool force = false;
        if (GetInstallRequest(params, installerPath, force))
        {
            LaunchInstaller(installerPath, force);
            return false;
        }
    }
    return InitCheckMode(params);
}

wxArrayString CUpdaterApp::ParseCommandLine(int argc, wxChar** argv)
{
    wxCmdLineParser parser(argc, argv);
    for (int i = 1; i < argc; ++i)
        parser.AddParam(wxEmptyString, wxCMD_LINE_VAL_STRING, 0);

    wxArrayString params;
    if (parser.Parse(false) != 0)
        return params;
    for (size_t i = 0; i < parser.GetParamCount(); ++i)
        params.Add(parser.GetParam(i));
    return params;
}

bool CUpdaterApp::GetInstallRequest(const wxArrayString& params, wxString& installerPath,
                                    bool& force)
{
    if (params.empty() || params[0] != "Install")
        return false;
    installerPath = params.size() > 1 ? params[1] : wxString();
    const wxString third = params.size() > 2 ? params[2] : wxString();
    force = third.Lower() == "force";
    return true;
}

bool CUpdaterApp::InitCheckMode(const wxArrayString& params)
{
    if (!params.empty())
        m_proxySetting.Read(params[0]);

    if (!m_shell.CreateHiddenFrame())
        return false;
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return false;
    ACE::init();

    m_pClient.reset(new (std::nothrow) CUpdateClient);
    if (!m_pClient)
        return false;
    if (!m_pClient->ConnectToClient(CLIENT_PORT))
    {
        m_pClient->close();
        m_pClient.reset();
        return false;
    }

    CUpdateLog& log = CUpdateLog::Instance();
    log.Open(CFolderSetting::Instance().GetTempFolder() + "update.txt");
    log.WriteLine("UPDATER LOG FILE");
    log.WriteLine(wxString('=', 16));
    log.WriteLine(wxEmptyString);
    log.WriteLine(wxString('*', 53));

    // The probe's sockets run on the worker; wx wants them set up here.
    wxSocketBase::Initialize();
    RaiseTaskEvent(EVT_TASK_COMPLETE, 0, 0);

    std::fputs("update init", stdout);
    std::fflush(stdout);
    return true;
}

int CUpdaterApp::OnExit()
{
    if (m_pLock)
    {
        m_pLock->release();
        m_pLock.reset();
    }
    curl_global_cleanup();
    if (m_pClient)
    {
        m_pClient->close();
        m_pClient.reset();
        ACE::fini();
    }
    CUpdateLog::Instance().Close();
    return 0;
}

void CUpdaterApp::RaiseTaskEvent(wxEventType type, int32_t code, int64_t value)
{
    CTaskEvent event(type, code, value);
    event.SetEventObject(this);
    ProcessEvent(event);
}

void CUpdaterApp::DoStep(int32_t step)
{
    m_nStep = step;
    switch (m_nStep)
    {
    case STEP_CHECK_VERSION:
        CUpdateLog::Instance().WriteLine("starting task: TASK_CHECKVERSION");
        StartCheckVersion();
        break;
    case STEP_OFFER:
    {
        const CUpdateInfo& info = CUpdateInfo::Instance();
        SendText(BuildOfferMessage(info.GetVersion(), info.GetIntroduction(),
                                   info.GetDownloadURI(), m_bForce));
        RaiseTaskEvent(EVT_TASK_COMMAND, TASK_COMMAND_STOP, 0);
        break;
    }
    default:
        break;
    }
}

bool CUpdaterApp::StartCheckVersion()
{
    std::unique_ptr<CCheckVersion> task(new (std::nothrow) CCheckVersion);
    if (!task)
        return false;
    const bool created = task->Create() == wxTHREAD_NO_ERROR;
    if (!created)
        CUpdateLog::Instance().WriteLine("Can't create thread!");
    if (!SendText("Action: CheckVersion ###"))
        Exit();
    task->SetProxy(&m_proxySetting);
    if (created)
        m_bTaskStarted = task->Run() == wxTHREAD_NO_ERROR;
    else
        // No thread means no result would ever arrive: report it once the
        // main loop runs, so that its stop can end the loop.
        AddPendingEvent(CTaskEvent(EVT_TASK_ERROR, ERROR_UNKNOWN, 0));
    m_pTask = std::move(task);
    return true;
}

wxString CUpdaterApp::BuildOfferMessage(const wxString& version, const wxString& introduction,
                                        const wxString& downloadURI, bool force)
{
    wxString message = "Request: Update ###";
    message += "NewVersion:";
    message += version;
    message += "###";
    message += "Description:";
    message += introduction;
    message += "###";
    message += "DownloadURI:";
    message += downloadURI;
    message += "###";
    message += "Install:";
    message += force ? "force" : "normal";
    message += "###";
    return message;
}

void CUpdaterApp::OnTaskComplete(CTaskEvent& event)
{
    switch (event.GetCode())
    {
    case 0:
        DoStep(STEP_CHECK_VERSION);
        break;
    case TASK_CHECKVERSION:
        CUpdateLog::Instance().WriteLine("task complete: TASK_CHECKVERSION");
        m_bForce = event.GetValue() == 1;
        DoStep(STEP_OFFER);
        break;
    default:
        break;
    }
}

void CUpdaterApp::OnTaskCommand(CTaskEvent& event)
{
    if (event.GetCode() != TASK_COMMAND_STOP)
        return;
    if (m_pTask)
    {
        // Joining also reclaims a thread that has already ended.
        if (m_pTask->IsAlive() || m_bTaskStarted)
            m_pTask->Wait();
        m_pTask.reset();
        m_bTaskStarted = false;
    }
    Exit();
}

bool CUpdaterApp::GetErrorTexts(int32_t code, wxString& logLine, wxString& message)
{
    if (code < 0 || code >= static_cast<int32_t>(sizeof kErrors / sizeof kErrors[0]))
        return false;
    logLine = kErrors[code].logLine;
    message = kErrors[code].message;
    return true;
}

void CUpdaterApp::OnTaskError(CTaskEvent& event)
{
    wxString logLine;
    wxString message;
    if (GetErrorTexts(event.GetCode(), logLine, message))
    {
        CUpdateLog::Instance().WriteLine(logLine);
        if (m_pClient)
            SendText(message);
    }
    RaiseTaskEvent(EVT_TASK_COMMAND, TASK_COMMAND_STOP, 0);
}

bool CUpdaterApp::SendText(const wxString& text)
{
    return m_pClient && m_pClient->SendText(text);
}

void CUpdaterApp::Exit()
{
    // Without a running main loop (during start-up) this has no effect.
    if (wxTheApp)
        wxTheApp->ExitMainLoop();
}

bool CUpdaterApp::LaunchInstaller(wxString installerPath, bool force)
{
    const wxString appFolder = CFolderSetting::Instance().GetAppFolder();
    std::vector<std::string> argv;
    for (const wxString& arg : InstallerCommand::GetArguments(installerPath, appFolder, force))
    {
        const wxCharBuffer bytes = arg.mb_str();
        // A text the locale cannot represent would start something else.
        if (!arg.empty() && bytes.length() == 0)
            return false;
        argv.emplace_back(bytes.data(), bytes.length());
    }
    return Platform::SpawnDetached(argv);
}
