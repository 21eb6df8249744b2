#include "XmlReaderLimits.h"

#include <expat.h>
#include <memory>
#include <wx/file.h>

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

} // namespace

bool IsWithinXmlReaderLimits(const wxString& path)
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
