#pragma once

#include <cstddef>
#include <wx/string.h>

// What wxXmlDocument is let to read. It feeds expat 1 KiB at a time, and
// Debian's expat scans a token that is not complete yet again from its
// start on every feed, so one long token costs its length squared; it adds
// an element's attributes one by one to the end of a list; it builds a
// node for every element, text and comment; it joins the
// pieces of a text by copying the text so far for each piece; and it frees
// its tree recursively. Each of these is bounded here.
namespace XmlReaderLimits
{
// The largest file read at all: the download limit of the manifest.
constexpr size_t kMaxFileBytes = 4u << 20;
// The longest token (a start tag with its attributes, a comment, a
// processing instruction, a declaration): 4 MiB of such tokens read in
// well under a second.
constexpr size_t kMaxTokenBytes = 128u << 10;
constexpr int kMaxAttributes = 256;
// Elements, texts, CDATA sections, comments and processing instructions:
// the reader builds each as a node of its tree, about a microsecond each.
constexpr unsigned kMaxNodes = 1u << 18;
constexpr int kMaxDepth = 1024;
// Bytes of text copied again while joining the pieces of texts, over the
// whole file: half a second of work at most. A piece of more than 64 bytes
// counts its text so far once for every 16 bytes: such pieces make the
// reader's allocator map fresh memory for each copy, many times dearer.
constexpr unsigned long long kMaxTextCopying = 1ULL << 30;
constexpr unsigned kCopyingPieceBytes = 64;
} // namespace XmlReaderLimits

// True when the file is well-formed XML that wxXmlDocument reads within the
// limits above. The file is read whole and parsed once, with the reader's
// encodings: anything it cannot read, or reads beyond a limit, is false,
// and why (when given) says what in words. A file that cannot be opened is
// left for the reader to report (true).
bool IsWithinXmlReaderLimits(const wxString& path, wxString* why = nullptr);
