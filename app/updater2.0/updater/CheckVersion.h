#pragma once

#include "Thread.h"

#include <wx/string.h>

class CFolderSetting;
class CProxySetting;
class CUpdateInfo;

// The check task: probes connectivity, downloads and parses the manifest,
// applies the force and version rules, and posts exactly one result event
// as its last act.
class CCheckVersion : public CThread
{
public:
    CCheckVersion();
    ~CCheckVersion() override;

    // The proxy record the download uses; the owner sets it before Run.
    void SetProxy(const CProxySetting* proxy) { m_proxy = proxy; }

    // One blocking TCP connect to the build's probe host and port.
    static bool IsInternetConnected();
    static bool TestConnection(const wxString& host);

    // The manifest's path in the temp folder.
    wxString GetManifestPath() const;
    // Its detached signature, fetched by a build with a manifest public key.
    wxString GetSignaturePath() const;

protected:
    ExitCode Entry() override;

private:
    CUpdateInfo& m_updateInfo;
    CFolderSetting& m_folderSetting;
    const CProxySetting* m_proxy = nullptr;
};
