/*
 * Runs the update check on a joinable worker thread: it probes the network, downloads the manifest
 * into the temp folder, checks its signature when the build has a public key, parses it into the
 * shared CUpdateInfo and turns the versions into a decision. Each failure step posts one error
 * event and returns 1. A successful run posts one event for the decision and returns 0. A stop
 * request seen before any work returns 0 without posting anything.
 */
#include "CheckVersion.h"

#include "BuildSettings.h"
#include "DownloadFile.h"
#include "FolderSetting.h"
#include "ManifestSignatureCheck.h"
#include "ProxySetting.h"
#include "TaskEvent.h"
#include "UpdateDecision.h"
#include "UpdateInfo.h"
#include "UpdateLog.h"

#include <wx/filefn.h>
#include <wx/socket.h>

namespace
{
wxThread::ExitCode ThreadExitCode(long code)
{
    // ExitCode is a pointer type, so the numeric code travels cast into it: 0 for success, 1 for
    // failure.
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

wxString CCheckVersion::GetSignaturePath() const
{
    return m_folderSetting.GetTempFolder() + "CheckUpdate.xml.minisig";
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
    // The default-constructed record is used whenever SetProxy was not called and m_proxy is still
    // null.
    const CProxySetting direct;
    if (!DownloadFile(UPDATE_URL, GetManifestPath(), m_proxy ? *m_proxy : direct,
                      ManifestDownloadLimits()))
    {
        Log("download CheckUpdate.xml failed!");
        PostTaskEvent(EVT_TASK_ERROR, ERROR_SERVER, 0);
        return ThreadExitCode(1);
    }
    Log("download CheckUpdate.xml successed!");

    // A build with a public key believes no manifest its key did not sign.
    const bool signedBuild = MANIFEST_PUBLIC_KEY[0] != '\0';
    if (signedBuild)
    {
        const SignatureOutcome outcome =
            CheckManifestSignature(MANIFEST_PUBLIC_KEY, UPDATE_URL, GetManifestPath(),
                                   GetSignaturePath(), m_proxy ? *m_proxy : direct);
        if (outcome != SignatureOutcome::VERIFIED)
        {
            // Only a failed signature download counts as a server error; every other unverified
            // outcome is reported as a corrupt file.
            PostTaskEvent(EVT_TASK_ERROR, outcome == SignatureOutcome::DOWNLOAD_FAILED
                                              ? ERROR_SERVER
                                              : ERROR_FILE_CORRUPT,
                          0);
            return ThreadExitCode(1);
        }
    }

    // In a signed build parsing comes after verification, so unverified content never reaches
    // m_updateInfo.
    if (!m_updateInfo.Parse(GetManifestPath()))
    {
        Log("analy CheckUpdate.xml failed!");
        PostTaskEvent(EVT_TASK_ERROR, ERROR_FILE_CORRUPT, 0);
        return ThreadExitCode(1);
    }
    Log("analy CheckUpdate.xml successed!");
    // The downloaded files are removed only after a successful parse; the failure paths leave them
    // in the temp folder.
    wxRemoveFile(GetManifestPath());
    if (signedBuild)
        wxRemoveFile(GetSignaturePath());

    const UpdateDecision decision = DecideUpdate(m_updateInfo.GetForceVersions(),
                                                 m_updateInfo.GetVersion(), CURRENT_VERSION);
    switch (decision.kind)
    {
    case UpdateDecision::FORCED:
        PostTaskEvent(EVT_TASK_COMPLETE, TASK_CHECKVERSION, OFFER_FORCED);
        break;
    case UpdateDecision::NEWER_VERSION:
        Log("Check Version Complete!");
        PostTaskEvent(EVT_TASK_COMPLETE, TASK_CHECKVERSION, OFFER_NORMAL);
        break;
    case UpdateDecision::NO_NEW_VERSION:
        // Having no newer version is reported through the error event, not through completion.
        PostTaskEvent(EVT_TASK_ERROR, ERROR_NO_NEW_VERSION, 0);
        break;
    }
    return ThreadExitCode(0);
}

bool CCheckVersion::IsInternetConnected()
{
    return TestConnection(PROBE_HOST);
}

bool CCheckVersion::TestConnection(const wxString& host)
{
    wxIPV4address address;
    // Fails when the name cannot be resolved or the port is refused, before any connection
    // attempt.
    if (!address.Hostname(host) || !address.Service(PROBE_PORT))
        return false;
    // Blocking socket: this runs on the worker, away from the event loop.
    wxSocketClient socket(wxSOCKET_BLOCK);
    // With wait set to true, Connect blocks until the connection succeeds or fails; only
    // reachability matters, so the socket is closed at once.
    const bool connected = socket.Connect(address, true);
    socket.Close();
    return connected;
}
