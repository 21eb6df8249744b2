#include "UpdaterApp.h"

#include "AppShell.h"
#include "FolderSetting.h"
#include "InstallerCommand.h"
#include "Platform.h"

#include <ace/Process_Mutex.h>
#include <wx/cmdline.h>
#include <wx/log.h>

#include <cstdio>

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
} // namespace

CUpdaterApp::CUpdaterApp(CAppShell& shell) : m_shell(shell)
{
}

CUpdaterApp::~CUpdaterApp() = default;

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
        if (!params.empty() && params[0] == "Install")
        {
            const wxString path = params.size() > 1 ? params[1] : wxString();
            const wxString force = params.size() > 2 ? params[2] : wxString();
            LaunchInstaller(path, force.Lower() == "force");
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

bool CUpdaterApp::InitCheckMode(const wxArrayString&)
{
    // Check mode is not there yet.
    return false;
}

int CUpdaterApp::OnExit()
{
    if (m_pLock)
    {
        m_pLock->release();
        m_pLock.reset();
    }
    return 0;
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
