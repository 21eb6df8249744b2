#pragma once

#include <cstdio>
#include <string>
#include <wx/string.h>

// A JSON string literal of a text (UTF-8, control characters escaped).
inline std::string JsonString(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    std::string out = "\"";
    for (size_t i = 0; i < bytes.length(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(bytes.data()[i]);
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        }
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}
