#include "CheckVersion.h"

#include "BuildSettings.h"
#include "CompareVersion.h"
#include "DownloadFile.h"
#include "FolderSetting.h"
#include "ProxySetting.h"
#include "TaskEvent.h"
#include "UpdateInfo.h"
#include "UpdateLog.h"

#include <wx/filefn.h>
#include <wx/socket.h>

namespace
{
enum CheckError
{
    ERROR_NO_CONNECTION = 1,
    ERROR_SERVER = 2,
    ERROR_FILE_CORRUPT = 10,
    ERROR_NO_NEW_VERSION = 11,
};

wxThread::ExitCode ThreadExitCode(long code)
{
    return reinterpret_cast<wxThread::ExitCode>(code);
}

void Log(const wxString& line)
{
    CUpdateLog::Instance().WriteLine(line);
}
} // namespace

CCheckVersion::CCheckVersion()
    : CThread(wxTHREAD_JOINABLE), m_updateInfo(CUpdateInfo::Instance()),
      m_folderSetting(CFolderSetting::Instance())
{
}

CCheckVersion::~CCheckVersion() = default;

wxString CCheckVersion::GetManifestPath() const
{
    return m_folderSetting.GetTempFolder() + "CheckUpdate.xml";
}

wxThread::ExitCode CCheckVersion::Entry()
{
    if (TestDestroy())
        return ThreadExitCode(0);

    if (!IsInternetConnected())
    {
        PostTaskEvent(EVT_TASK_ERROR, ERROR_NO_CONNECTION, 0);
        return ThreadExitCode(1);
    }

    Log("now downloading CheckUpdate.xml!");
    const CProxySetting direct;
    if (!DownloadFile(UPDATE_URL, GetManifestPath(), m_proxy ? *m_proxy : direct))
    {
        Log("download CheckUpdate.xml failed!");
        PostTaskEvent(EVT_TASK_ERROR, ERROR_SERVER, 0);
        return ThreadExitCode(1);
    }
    Log("download CheckUpdate.xml successed!");

    if (!m_updateInfo.Parse(GetManifestPath()))
    {
        Log("analy CheckUpdate.xml failed!");
        PostTaskEvent(EVT_TASK_ERROR, ERROR_FILE_CORRUPT, 0);
        return ThreadExitCode(1);
    }
    Log("analy CheckUpdate.xml successed!");
    wxRemoveFile(GetManifestPath());

    const wxArrayString forceVersions = m_updateInfo.GetForceVersions();
    const wxString current = CURRENT_VERSION;
    if (FindForcingEntry(forceVersions, current) >= 0)
    {
        PostTaskEvent(EVT_TASK_COMPLETE, TASK_CHECKVERSION, 1);
        return ThreadExitCode(0);
    }
    if (CompareVersion(m_updateInfo.GetVersion(), current) == 1)
    {
        Log("Check Version Complete!");
        PostTaskEvent(EVT_TASK_COMPLETE, TASK_CHECKVERSION, 0);
        return ThreadExitCode(0);
    }
    PostTaskEvent(EVT_TASK_ERROR, ERROR_NO_NEW_VERSION, 0);
    return ThreadExitCode(0);
}

int CCheckVersion::FindForcingEntry(const wxArrayString& forceVersions, const wxString& current)
{
    for (size_t i = 0; i < forceVersions.size(); ++i)
    {
        if (IsForcedBy(forceVersions[i], current))
            return static_cast<int>(i);
    }
    return -1;
}

bool CCheckVersion::IsForcedBy(const wxString& entry, const wxString& current)
{
    const int dash = entry.Find('-');
    if (dash == wxNOT_FOUND)
        return CompareVersion(entry, current) == 0;
    const wxString low = entry.Left(static_cast<size_t>(dash));
    const wxString high = entry.Mid(static_cast<size_t>(dash) + 1);
    return CompareVersion(low, current) == 0 || CompareVersion(high, current) == 0 ||
           (CompareVersion(low, current) == 2 && CompareVersion(high, current) == 1);
}

bool CCheckVersion::IsInternetConnected()
{
    return TestConnection(PROBE_HOST);
}

bool CCheckVersion::TestConnection(const wxString& host)
{
    wxIPV4address address;
    if (!address.Hostname(host) || !address.Service(PROBE_PORT))
        return false;
    // Blocking socket: this runs on the worker, away from the event loop.
    wxSocketClient socket(wxSOCKET_BLOCK);
    const bool connected = socket.Connect(address, true);
    socket.Close();
    return connected;
}
