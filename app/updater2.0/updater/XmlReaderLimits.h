#pragma once

#include <wx/string.h>

// False when wxXmlDocument would overflow the stack or take far too long on
// the file: it frees its tree recursively (elements nested more than 1024
// deep are refused), and it joins the pieces of a text by copying the text
// so far for each piece (more than 1 GiB of such copying is refused). The
// file is read once with expat, fed as the reader feeds it. Any other fault,
// a missing file included, is left for the reader to report.
bool IsWithinXmlReaderLimits(const wxString& path);
