#include "UpdateInfo.h"

#include "FolderSetting.h"
#include "UpdateLog.h"

#include <expat.h>
#include <memory>
#include <wx/file.h>
#include <wx/log.h>

namespace
{
// wxXmlDocument frees its tree recursively, so a deep enough nesting
// overflows the stack; and it joins the pieces in which expat hands over a
// text (1 KiB reads, each line apart) by copying the text so far for every
// piece, so one long text of many pieces takes hours. Both are measured
// first, with expat fed as the reader feeds it.
constexpr int kMaxDepth = 1024;
// Bytes of text copied again while joining: seconds of work at most. A text
// of 200 KB in short lines stays below it, 50 MB in one line goes far beyond.
constexpr unsigned long long kMaxTextCopying = 1ULL << 30;
constexpr size_t kReaderChunk = 1024;

struct ParserFree
{
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

struct ReaderLoad
{
    XML_Parser parser = nullptr;
    int depth = 0;
    unsigned long long textLength = 0; // of the text node being joined
    unsigned long long copying = 0;
    bool tooMuch = false;
};

void StopParser(ReaderLoad& load)
{
    load.tooMuch = true;
    XML_StopParser(load.parser, XML_FALSE);
}

void XMLCALL OnStartElement(void* data, const XML_Char*, const XML_Char**)
{
    ReaderLoad& load = *static_cast<ReaderLoad*>(data);
    load.textLength = 0;
    if (++load.depth > kMaxDepth)
        StopParser(load);
}

void XMLCALL OnEndElement(void* data, const XML_Char*)
{
    ReaderLoad& load = *static_cast<ReaderLoad*>(data);
    --load.depth;
    load.textLength = 0;
}

void XMLCALL OnText(void* data, const XML_Char*, int length)
{
    ReaderLoad& load = *static_cast<ReaderLoad*>(data);
    if (load.textLength > 0)
        load.copying += load.textLength + static_cast<unsigned long long>(length);
    load.textLength += static_cast<unsigned long long>(length);
    if (load.copying > kMaxTextCopying)
        StopParser(load);
}

// Whatever makes the reader start a new node.
void XMLCALL OnNewNode(void* data)
{
    static_cast<ReaderLoad*>(data)->textLength = 0;
}

void XMLCALL OnComment(void* data, const XML_Char*)
{
    OnNewNode(data);
}

void XMLCALL OnProcessingInstruction(void* data, const XML_Char*, const XML_Char*)
{
    OnNewNode(data);
}

// Like the reader's, it keeps entity references in text from being expanded.
void XMLCALL OnDefault(void*, const XML_Char*, int)
{
}

// False when the reader would overflow the stack or take far too long on the
// file. Any other fault is left for the reader to report.
bool IsWithinReaderLimits(const wxString& path)
{
    wxFile file;
    if (!file.Open(path))
        return true;
    const std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser)
        return true;
    ReaderLoad load;
    load.parser = parser.get();
    XML_SetUserData(parser.get(), &load);
    XML_SetElementHandler(parser.get(), OnStartElement, OnEndElement);
    XML_SetCharacterDataHandler(parser.get(), OnText);
    XML_SetCdataSectionHandler(parser.get(), OnNewNode, OnNewNode);
    XML_SetCommentHandler(parser.get(), OnComment);
    XML_SetProcessingInstructionHandler(parser.get(), OnProcessingInstruction);
    XML_SetDefaultHandler(parser.get(), OnDefault);

    char buffer[kReaderChunk];
    for (;;)
    {
        const ssize_t length = file.Read(buffer, sizeof buffer);
        if (length < 0)
            return true;
        const bool last = static_cast<size_t>(length) < sizeof buffer;
        if (XML_Parse(parser.get(), buffer, static_cast<int>(length), last) != XML_STATUS_OK ||
            last)
            return !load.tooMuch;
    }
}

bool IsXmlSpaceOnly(const wxString& text)
{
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
    if (!IsWithinReaderLimits(path))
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
            if (version->GetType() == wxXML_ELEMENT_NODE && version->GetName() == "version")
                m_forceVersions.Add(GetText(*version));
        }
    }
}
