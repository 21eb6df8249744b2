/*
 * Sets wxWidgets up for the fuzz targets and turns raw input bytes into texts. A failed wx
 * assertion aborts unless the asserting function's name was registered through TolerateAssertIn.
 * SplitTexts cuts the input at NULs and decodes each piece through ToText.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgout.h>

namespace
{
// Names are matched whole against the asserting function's name.
std::vector<wxString> g_tolerated;

void AbortOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg)
{
    for (const wxString& function : g_tolerated)
    {
        if (func == function)
            return;
    }
    std::fprintf(stderr, "wx assertion %s failed in %s (%s:%d): %s\n",
                 static_cast<const char*>(cond.utf8_str()), static_cast<const char*>(func.utf8_str()),
                 static_cast<const char*>(file.utf8_str()), line,
                 static_cast<const char*>(msg.utf8_str()));
    std::abort();
}

class CNullOutput : public wxMessageOutput
{
protected:
    void Output(const wxString&) override {}
};
} // namespace

namespace Fuzz
{
void InitWx()
{
    if (!wxInitialize())
    {
        std::fputs("wxInitialize failed\n", stderr);
        std::abort();
    }
    wxSetAssertHandler(AbortOnAssert);
    wxLog::EnableLogging(false);
    // Set hands back the output it replaces, which is deleted here.
    delete wxMessageOutput::Set(new CNullOutput);
}

void TolerateAssertIn(const char* function)
{
    g_tolerated.emplace_back(function);
}

wxString ToText(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const wxString text = wxString::FromUTF8(bytes, size);
    // Empty text from non-empty bytes means they were not valid UTF-8, so each byte becomes one
    // ISO-8859-1 character.
    if (size == 0 || !text.empty())
        return text;
    return wxString(bytes, wxConvISO8859_1, size);
}

std::vector<wxString> SplitTexts(const uint8_t* data, size_t size, size_t limit)
{
    std::vector<wxString> texts;
    size_t start = 0;
    // Leaves room for the last text: limit 3 on "a\0b\0c\0d" gives "a", "b", "c\0d". Any input,
    // even an empty one, yields at least one text.
    while (texts.size() + 1 < limit)
    {
        size_t end = start;
        while (end < size && data[end] != 0)
            ++end;
        if (end == size)
            break;
        texts.push_back(ToText(data + start, end - start));
        start = end + 1;
    }
    texts.push_back(ToText(data + start, size - start));
    return texts;
}
} // namespace Fuzz
