/*
 * Runs the updater process from start-up to exit. OnInit prepares the folders, takes the
 * single-instance lock and reads the command line. An install request starts the installer and
 * ends start-up. Otherwise check mode links to the client, opens the log and raises TASK_START,
 * which starts the version-check thread before the main loop runs. Task events queued to the
 * application reach this object through AttachTo. A completed check sends the offer, and both
 * completion and error end in the stop command, which joins the thread and leaves the main loop.
 */
#include "UpdaterApp.h"

#include "AppShell.h"
#include "CheckVersion.h"
#include "CommandLine.h"
#include "FolderSetting.h"
#include "InstallerCommand.h"
#include "InstanceLock.h"
#include "OfferMessage.h"
#include "Platform.h"
#include "TaskCodes.h"
#include "TaskEvent.h"
#include "UpdateClient.h"
#include "UpdateInfo.h"
#include "UpdateLog.h"

#include <ace/Init_ACE.h>
#include <curl/curl.h>
#include <wx/app.h>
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
    // The utf8_str temporaries live until the end of the full expression, so their pointers stay
    // valid through the call.
    std::fprintf(stderr, "wx assertion %s failed in %s (%s:%d): %s\n",
                 static_cast<const char*>(cond.utf8_str()), static_cast<const char*>(func.utf8_str()),
                 static_cast<const char*>(file.utf8_str()), line,
                 static_cast<const char*>(msg.utf8_str()));
}

enum Step
{
    // m_nStep starts at 0, which matches no step, so DoStep's default branch ignores it.
    STEP_CHECK_VERSION = 1,
    STEP_OFFER = 2,
};

// Names the folder that must exist: only the last two levels are created.
// wx's own report of the failure has already used up errno.
void ReportFolderFailure(const CFolderSetting& folders)
{
    const wxString update = folders.GetUpdateFolder();
    // If the update folder exists, the failure was its "temp" subfolder. With "/a/b/update/"
    // existing, failed is "/a/b/update/temp" and the parent is "/a/b/update". With it missing, the
    // trailing slash is dropped and the parent is "/a/b".
    const wxString failed = wxDirExists(update) ? update + "temp" : update;
    const wxString parent = wxPathOnly(failed.EndsWith("/") ? failed.substr(0, failed.length() - 1)
                                                             : failed);
    const wxCharBuffer parentName = parent.fn_str();
    int error = 0;
    // ENOENT is used when the parent is missing, and access's errno when the parent is not
    // writable. An error of 0 leaves the reason out of the message.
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

    // The nothrow allocation turns an out-of-memory into a failed start; the lock is then held for
    // the whole run and released first in OnExit.
    m_pLock.reset(new (std::nothrow) CInstanceLock);
    if (!m_pLock)
        return false;
    const wxString lockPath = folders.GetUpdateFolder() + CInstanceLock::FILE_NAME;
    // When TryAcquire fails, start-up ends with no message.
    if (!m_pLock->TryAcquire(std::string(lockPath.fn_str())))
    {
        m_pLock.reset();
        return false;
    }

    wxArrayString params;
    const std::vector<wxString> args(argv, argv + argc);
    // When this check fails, params stays empty and check mode runs with no proxy.
    if (!CommandLine::IsIntact(Platform::GetRawArguments(), args))
    {
        // Whatever moved up into a lost argument's place must not choose
        // the mode, an installer or a proxy.
        std::fputs("An argument is not valid in the locale's encoding: the command line is "
                   "ignored.\n",
                   stderr);
    }
    else if (argc > 1)
    {
        params = CommandLine::Parse(args);
        wxString installerPath;
        bool force = false;
        // Start-up returns false even when the installer was started, so install mode never
        // reaches the main loop.
        if (CommandLine::GetInstallRequest(params, installerPath, force))
        {
            LaunchInstaller(installerPath, force);
            return false;
        }
    }
    return InitCheckMode(params);
}

bool CUpdaterApp::InitCheckMode(const wxArrayString& params)
{
    // The first argument, when there is one, is the proxy setting.
    if (!params.empty())
        m_proxySetting.Read(params[0]);

    if (!m_shell.CreateHiddenFrame())
        return false;
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return false;
    // ACE::init must come before the client is constructed, as CUpdateClient requires.
    ACE::init();

    m_pClient.reset(new (std::nothrow) CUpdateClient);
    if (!m_pClient)
        return false;
    if (!m_pClient->ConnectToClient(CLIENT_PORT))
    {
        // close() comes before destruction, as CUpdateClient requires.
        m_pClient->close();
        m_pClient.reset();
        return false;
    }

    CUpdateLog& log = CUpdateLog::Instance();
    // The log is opened only once the link is up; each such run creates or truncates update.txt in
    // the temp folder.
    log.Open(CFolderSetting::Instance().GetTempFolder() + "update.txt");
    log.WriteLine("UPDATER LOG FILE");
    log.WriteLine(wxString('=', 16));
    log.WriteLine(wxEmptyString);
    log.WriteLine(wxString('*', 53));

    // The probe's sockets run on the worker; wx wants them set up here.
    wxSocketBase::Initialize();
    // TASK_START is handled at once and runs DoStep(STEP_CHECK_VERSION), so the check thread
    // starts inside OnInit.
    RaiseTaskEvent(EVT_TASK_COMPLETE, TASK_START, 0);

    std::fputs("update init", stdout);
    // Flushed so that the text leaves the process now, not when stdout's buffer is next emptied.
    std::fflush(stdout);
    return true;
}

int CUpdaterApp::OnExit()
{
    // The lock is released first. The client is then closed before it is destroyed, and ACE::fini
    // follows its destruction; ACE::fini runs only when a client exists.
    m_pLock.reset();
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
    // Handlers reached this way can raise further events, as DoStep and OnTaskError raise the stop
    // command, so Exit runs inside the handler that raised it.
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
        // The result of this send is not checked; the stop command follows either way.
        SendText(BuildOfferMessage(info.GetVersion(), info.GetIntroduction(),
                                   info.GetDownloadURI(), m_bForce));
        // Raising stop here joins the worker and leaves the main loop from within the completion
        // handler.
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
    // The thread is created but not run until after the CheckVersion action is sent, so the worker
    // can post nothing before that message goes out.
    const bool created = task->Create() == wxTHREAD_NO_ERROR;
    if (!created)
        CUpdateLog::Instance().WriteLine("Can't create thread!");
    if (!SendText("Action: CheckVersion ###"))
        Exit();
    // The task keeps a pointer to m_proxySetting, a member of this object, which outlives m_pTask.
    task->SetProxy(&m_proxySetting);
    if (created)
        m_bTaskStarted = task->Run() == wxTHREAD_NO_ERROR;
    else
        // No thread means no result would ever arrive: report it once the
        // main loop runs, so that its stop can end the loop.
        AddPendingEvent(CTaskEvent(EVT_TASK_ERROR, ERROR_UNKNOWN, 0));
    // The task is kept even when no thread exists, so OnTaskCommand can release it. The result is
    // true whenever the task was allocated.
    m_pTask = std::move(task);
    return true;
}

void CUpdaterApp::OnTaskComplete(CTaskEvent& event)
{
    switch (event.GetCode())
    {
    case TASK_START:
        DoStep(STEP_CHECK_VERSION);
        break;
    case TASK_CHECKVERSION:
        CUpdateLog::Instance().WriteLine("task complete: TASK_CHECKVERSION");
        // Only OFFER_FORCED in the event's value makes the offer forced; m_bForce then goes into
        // the offer message.
        m_bForce = event.GetValue() == OFFER_FORCED;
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
        // The task object is freed only after any Wait has returned.
        m_pTask.reset();
        m_bTaskStarted = false;
    }
    Exit();
}

void CUpdaterApp::OnTaskError(CTaskEvent& event)
{
    wxString logLine;
    wxString message;
    // When GetErrorTexts gives no texts, nothing is logged or sent, but the stop still follows.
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
    // Returns false when no link object exists, so callers need no check of their own.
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
    // Each argument is converted with the locale's encoding and kept with its byte length, because
    // the spawned process receives byte strings.
    for (const wxString& arg : InstallerCommand::GetArguments(installerPath, appFolder, force))
    {
        const wxCharBuffer bytes = arg.mb_str();
        // A text the locale cannot represent would start something else.
        if (!arg.empty() && bytes.length() == 0)
            return false;
        argv.emplace_back(bytes.data(), bytes.length());
    }
    // The result says only whether the process was created; OnInit does not look at it.
    return Platform::SpawnDetached(argv);
}
