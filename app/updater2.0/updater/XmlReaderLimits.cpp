#include "XmlReaderLimits.h"

#include <algorithm>
#include <expat.h>
#include <memory>
#include <string>
#include <wx/ffile.h>
#include <wx/log.h>
#include <wx/strconv.h>

using namespace XmlReaderLimits;

namespace
{
// The reader's feed: where its pieces of text are cut.
constexpr size_t kReaderChunk = 1024;

struct ParserFree
{
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

struct Scan
{
    XML_Parser parser = nullptr;
    int depth = 0;
    unsigned nodes = 0;
    long long lastEnd = 0; // of the last event, in file bytes
    unsigned long long textLength = 0; // of the text node being joined
    unsigned long long copying = 0;
    wxString limit; // the limit passed, once one is
};

void Refuse(Scan& scan, const wxString& what)
{
    if (scan.limit.empty())
        scan.limit = what;
    XML_StopParser(scan.parser, XML_FALSE);
}

// Every event passes here with the file bytes it covers; bytes between two
// events belong to tokens no handler was told of, and count as one token.
void Covered(Scan& scan, bool text)
{
    const long long start = XML_GetCurrentByteIndex(scan.parser);
    const long long count = XML_GetCurrentByteCount(scan.parser);
    if (start < 0)
        return;
    const long long gap = start - scan.lastEnd;
    if (gap > static_cast<long long>(kMaxTokenBytes) ||
        (!text && count > static_cast<long long>(kMaxTokenBytes)))
        Refuse(scan, wxString::Format("a token longer than %zu bytes", kMaxTokenBytes));
    scan.lastEnd = std::max(scan.lastEnd, start + count);
}

void NewNode(Scan& scan)
{
    if (++scan.nodes > kMaxNodes)
        Refuse(scan, wxString::Format("more than %u nodes", kMaxNodes));
}

void XMLCALL OnStartElement(void* data, const XML_Char*, const XML_Char** attributes)
{
    Scan& scan = *static_cast<Scan*>(data);
    Covered(scan, false);
    NewNode(scan);
    scan.textLength = 0;
    // Entity references in values are expanded: the values count too.
    size_t bytes = 0;
    int count = 0;
    for (const XML_Char** a = attributes; *a; a += 2, ++count)
        bytes += std::char_traits<char>::length(a[0]) + std::char_traits<char>::length(a[1]);
    if (count > kMaxAttributes)
        Refuse(scan, wxString::Format("more than %d attributes on one element", kMaxAttributes));
    if (bytes > kMaxTokenBytes)
        Refuse(scan, wxString::Format("a token longer than %zu bytes", kMaxTokenBytes));
    if (++scan.depth > kMaxDepth)
        Refuse(scan, wxString::Format("elements nested more than %d deep", kMaxDepth));
}

void XMLCALL OnEndElement(void* data, const XML_Char*)
{
    Scan& scan = *static_cast<Scan*>(data);
    Covered(scan, false);
    --scan.depth;
    scan.textLength = 0;
}

// The reader appends each piece to the text so far, a copy of it; its
// pieces are expat's, further cut where its 1 KiB reads end.
void XMLCALL OnText(void* data, const XML_Char*, int length)
{
    Scan& scan = *static_cast<Scan*>(data);
    const long long start = XML_GetCurrentByteIndex(scan.parser);
    const long long count = XML_GetCurrentByteCount(scan.parser);
    Covered(scan, true);
    if (scan.textLength == 0)
        NewNode(scan);
    unsigned long long cuts = 0;
    if (start >= 0 && count > 0)
        cuts = static_cast<unsigned long long>((start + count - 1) / kReaderChunk -
                                               start / kReaderChunk);
    const unsigned long long pieces = cuts + 1;
    const unsigned long long added = static_cast<unsigned long long>(length);
    for (unsigned long long piece = 0; piece < pieces; ++piece)
    {
        const unsigned long long before = scan.textLength;
        const unsigned long long bytes = added / pieces + (piece < added % pieces ? 1 : 0);
        scan.textLength += bytes;
        if (before > 0)
            scan.copying += scan.textLength * (bytes > kCopyingPieceBytes ? bytes / 16 : 1);
    }
    if (scan.copying > kMaxTextCopying)
        Refuse(scan, "a text too long to join");
}

// Whatever ends the text being joined.
void XMLCALL OnTextEnd(void* data)
{
    Scan& scan = *static_cast<Scan*>(data);
    Covered(scan, false);
    scan.textLength = 0;
}

// Whatever makes the reader start a new node.
void XMLCALL OnNewNode(void* data)
{
    OnTextEnd(data);
    NewNode(*static_cast<Scan*>(data));
}

void XMLCALL OnComment(void* data, const XML_Char*)
{
    OnNewNode(data);
}

void XMLCALL OnProcessingInstruction(void* data, const XML_Char*, const XML_Char*)
{
    OnNewNode(data);
}

// Like the reader's, it keeps entity references in text from being
// expanded; it also hears of every token no other handler takes.
void XMLCALL OnDefault(void* data, const XML_Char*, int)
{
    Covered(*static_cast<Scan*>(data), false);
}

// The reader's own table for encodings expat does not know: each byte as
// wxCSConv converts it alone. A byte it cannot convert is refused here.
int XMLCALL OnUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info)
{
    wxCSConv conv(name);
    info->map[0] = 0;
    for (int byte = 1; byte < 256; ++byte)
    {
        const char in[2] = {static_cast<char>(byte), 0};
        wchar_t out[10] = {};
        info->map[byte] = conv.MB2WC(out, in, 2) == wxCONV_FAILED ? -1 : static_cast<int>(out[0]);
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return 1;
}

bool Fail(wxString* why, const wxString& text)
{
    if (why)
        *why = text;
    return false;
}
} // namespace

bool IsWithinXmlReaderLimits(const wxString& path, wxString* why)
{
    wxLogNull quiet; // the file's faults are told by the result
    wxFFile file;
    if (!file.Open(path, "rb"))
        return true;
    // Read to one chunk past the limit at most.
    std::string bytes;
    char chunk[64 * 1024];
    while (bytes.size() <= kMaxFileBytes)
    {
        const size_t read = file.Read(chunk, sizeof chunk);
        if (file.Error())
            return Fail(why, "the file cannot be read");
        bytes.append(chunk, read);
        if (read < sizeof chunk)
            break;
    }
    if (bytes.size() > kMaxFileBytes)
        return Fail(why, wxString::Format("beyond the reader's limits (larger than %zu bytes)",
                                          kMaxFileBytes));
    const size_t length = bytes.size();

    const std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser)
        return Fail(why, "out of memory");
    Scan scan;
    scan.parser = parser.get();
    XML_SetUserData(parser.get(), &scan);
    XML_SetElementHandler(parser.get(), OnStartElement, OnEndElement);
    XML_SetCharacterDataHandler(parser.get(), OnText);
    XML_SetCdataSectionHandler(parser.get(), OnNewNode, OnTextEnd);
    XML_SetCommentHandler(parser.get(), OnComment);
    XML_SetProcessingInstructionHandler(parser.get(), OnProcessingInstruction);
    XML_SetDefaultHandler(parser.get(), OnDefault);
    XML_SetUnknownEncodingHandler(parser.get(), OnUnknownEncoding, nullptr);

    // In pieces of half the token limit: expat scans a token again from its
    // start on every call, so each byte is scanned a few times at most; and
    // a token still open past the limit is refused before it ends.
    XML_Status status = XML_STATUS_OK;
    for (size_t done = 0; status == XML_STATUS_OK;)
    {
        const size_t piece = std::min(kMaxTokenBytes / 2, length - done);
        const bool last = done + piece == length;
        status = XML_Parse(parser.get(), bytes.data() + done, static_cast<int>(piece),
                           last ? XML_TRUE : XML_FALSE);
        done += piece;
        if (last)
            break;
        if (status == XML_STATUS_OK && done - static_cast<size_t>(scan.lastEnd) > kMaxTokenBytes)
        {
            Refuse(scan, wxString::Format("a token longer than %zu bytes", kMaxTokenBytes));
            break;
        }
    }
    if (!scan.limit.empty())
        return Fail(why, "beyond the reader's limits (" + scan.limit + ")");
    if (status != XML_STATUS_OK)
    {
        // In the reader's words.
        const int line = static_cast<int>(XML_GetCurrentLineNumber(parser.get()));
        return Fail(why, wxString::Format("XML parsing error: '%s' at line %d",
                                          XML_ErrorString(XML_GetErrorCode(parser.get())), line));
    }
    if (length - static_cast<size_t>(scan.lastEnd) > kMaxTokenBytes)
        return Fail(why, wxString::Format("beyond the reader's limits (a token longer than %zu "
                                          "bytes)",
                                          kMaxTokenBytes));
    return true;
}
