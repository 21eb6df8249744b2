#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>
#include <wx/xml/xml.h>

class CFolderSetting;
class CUpdateLog;

// The update manifest "CheckUpdate.xml" and what it says: the offered
// version, its introduction, the installer's address and the versions for
// which the update is forced.
//
//   <update-info>
//     <general><version/><introduction/><downloadURI/></general>
//     <force><valid><version/>...</valid>...</force>
//   </update-info>
class CUpdateInfo
{
public:
    // The process-wide record, created on first use (on the main thread).
    static CUpdateInfo& Instance();

    CUpdateInfo(CFolderSetting& folderSetting, CUpdateLog& log);
    CUpdateInfo(const CUpdateInfo&) = delete;
    CUpdateInfo& operator=(const CUpdateInfo&) = delete;

    // Loads and reads the manifest at path, logging its progress; true when
    // the record was filled from a valid manifest. Fields are not cleared
    // first: absent elements keep earlier values, force entries accumulate.
    bool Parse(wxString path);
    // False when the file cannot be opened, is not well-formed XML, or is
    // beyond what the XML reader takes in time (XmlReaderLimits.h).
    bool LoadDocument(wxString path);
    // False only when the root element is not "update-info".
    bool ParseDocument();

    wxString GetVersion() const { return m_version; }
    wxString GetIntroduction() const { return m_introduction; }
    wxString GetDownloadURI() const { return m_downloadURI; }
    wxArrayString GetForceVersions() const { return m_forceVersions; }

private:
    void ReadGeneral(const wxXmlNode& general);
    void ReadForce(const wxXmlNode& force);

    CFolderSetting& m_folderSetting;
    CUpdateLog& m_log;
    wxString m_version;
    wxString m_introduction;
    wxString m_downloadURI;
    wxArrayString m_forceVersions;
    wxXmlDocument m_document;
};
