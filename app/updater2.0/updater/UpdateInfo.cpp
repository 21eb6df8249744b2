/*
 * Holds what the update manifest says. Parse first runs the reader-limits check, then loads the
 * file into a wxXmlDocument and walks its root. "general" fills the version, introduction and
 * address, and "force" appends force versions. One process-wide instance shares the folder
 * settings and the log with the rest of the updater.
 */
#include "UpdateInfo.h"

#include "FolderSetting.h"
#include "UpdateLog.h"
#include "XmlReaderLimits.h"

#include <memory>
#include <wx/log.h>

namespace
{
bool IsXmlSpaceOnly(const wxString& text)
{
    // An empty text also counts as space only, so GetText returns empty for it.
    for (const wxUniChar c : text)
    {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

// The content of the first text or CDATA child, as the reader delivered it;
// empty when there is none or it is white space only.
wxString GetText(const wxXmlNode& element)
{
    for (const wxXmlNode* child = element.GetChildren(); child; child = child->GetNext())
    {
        const wxXmlNodeType type = child->GetType();
        // Only the first text or CDATA child is read. If it is white space, later children are not
        // consulted and the result is empty.
        if (type == wxXML_TEXT_NODE || type == wxXML_CDATA_SECTION_NODE)
        {
            const wxString content = child->GetContent();
            return IsXmlSpaceOnly(content) ? wxString() : content;
        }
    }
    return wxString();
}
} // namespace

CUpdateInfo& CUpdateInfo::Instance()
{
    // The folder-setting and log Instance calls complete before this object is built, so those
    // singletons are destroyed after it and its references stay valid.
    static const std::unique_ptr<CUpdateInfo> instance(
        new CUpdateInfo(CFolderSetting::Instance(), CUpdateLog::Instance()));
    return *instance;
}

CUpdateInfo::CUpdateInfo(CFolderSetting& folderSetting, CUpdateLog& log)
    : m_folderSetting(folderSetting), m_log(log)
{
}

bool CUpdateInfo::Parse(wxString path)
{
    const wxString name = m_folderSetting.GetFileName(path);
    m_log.WriteLine("Start parsing " + name);
    // A load failure returns with only the start line logged, without the "NOT succesfully parsed"
    // line.
    if (!LoadDocument(path))
        return false;
    if (ParseDocument())
    {
        m_log.WriteLine(name + " succesfully parsed");
        return true;
    }
    m_log.WriteLine(name + " NOT succesfully parsed");
    return false;
}

bool CUpdateInfo::LoadDocument(wxString path)
{
    // wx reports a missing or malformed file through wxLogError, which a GUI
    // program turns into a dialog; the result says all we need.
    wxLogNull quiet;
    // The limits check runs before wx's reader sees the file; a file that cannot be opened passes
    // it and then fails in Load.
    if (!IsWithinXmlReaderLimits(path))
        return false;
    return m_document.Load(path, "UTF-8");
}

bool CUpdateInfo::ParseDocument()
{
    const wxXmlNode* root = m_document.GetRoot();
    if (!root || root->GetName() != "update-info")
    {
        m_log.WriteLine("UPDATEFILE PARSE ERROR: updateinfo node not found");
        return false;
    }
    for (const wxXmlNode* child = root->GetChildren(); child; child = child->GetNext())
    {
        if (child->GetType() != wxXML_ELEMENT_NODE)
            continue;
        // Children other than "general" and "force" are skipped; a root holding neither still
        // counts as a successful parse.
        if (child->GetName() == "general")
            ReadGeneral(*child);
        else if (child->GetName() == "force")
            ReadForce(*child);
    }
    return true;
}

void CUpdateInfo::ReadGeneral(const wxXmlNode& general)
{
    for (const wxXmlNode* child = general.GetChildren(); child; child = child->GetNext())
    {
        if (child->GetType() != wxXML_ELEMENT_NODE)
            continue;
        // A later "general" element or a repeated child overwrites the field it names; children
        // that are absent leave the field as it was.
        if (child->GetName() == "version")
            m_version = GetText(*child);
        else if (child->GetName() == "introduction")
            m_introduction = GetText(*child);
        else if (child->GetName() == "downloadURI")
            m_downloadURI = GetText(*child);
    }
}

void CUpdateInfo::ReadForce(const wxXmlNode& force)
{
    for (const wxXmlNode* valid = force.GetChildren(); valid; valid = valid->GetNext())
    {
        if (valid->GetType() != wxXML_ELEMENT_NODE || valid->GetName() != "valid")
            continue;
        for (const wxXmlNode* version = valid->GetChildren(); version; version = version->GetNext())
        {
            // A version with no text or only white space adds an empty entry.
            if (version->GetType() == wxXML_ELEMENT_NODE && version->GetName() == "version")
                m_forceVersions.Add(GetText(*version));
        }
    }
}
