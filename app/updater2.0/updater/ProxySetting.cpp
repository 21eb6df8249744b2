#include "ProxySetting.h"

#include <limits>

namespace
{
bool IsSpace(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading decimal digits after optional white space and sign, as atol reads
// them; 0 when there are none. Values beyond 32 bits saturate.
int32_t ParsePort(const wxString& text)
{
    const size_t length = text.length();
    size_t pos = 0;
    while (pos < length && IsSpace(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < length && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';

    const int64_t limit = negative ? -int64_t(std::numeric_limits<int32_t>::min())
                                   : std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    for (; pos < length && text[pos] >= '0' && text[pos] <= '9'; ++pos)
    {
        value = value * 10 + (text[pos] - '0');
        if (value > limit)
            value = limit;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// Keys and type names are ASCII; a comparison through the C library's case
// mapping would depend on LC_CTYPE (a Turkish "I", a Kelvin sign "K").
bool EqualsNoCase(const wxString& text, const char* name)
{
    size_t i = 0;
    for (; name[i] != '\0'; ++i)
    {
        if (i >= text.length())
            return false;
        wxUniChar c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = wxUniChar(c.GetValue() - 'A' + 'a');
        char n = name[i];
        if (n >= 'A' && n <= 'Z')
            n = static_cast<char>(n - 'A' + 'a');
        if (c != n)
            return false;
    }
    return i == text.length();
}

CProxySetting::ProxyType ParseType(const wxString& value)
{
    if (EqualsNoCase(value, "HTTP"))
        return CProxySetting::PROXY_HTTP;
    if (EqualsNoCase(value, "SOCKET4"))
        return CProxySetting::PROXY_SOCKS4;
    if (EqualsNoCase(value, "SOCKET5"))
        return CProxySetting::PROXY_SOCKS5;
    return CProxySetting::PROXY_NONE;
}
} // namespace

bool CProxySetting::Read(wxString spec)
{
    if (spec.empty())
    {
        m_type = PROXY_NONE;
        return false;
    }

    size_t start = 0;
    while (start < spec.length())
    {
        size_t end = spec.find(',', start);
        if (end == wxString::npos)
            end = spec.length();
        const wxString item = spec.substr(start, end - start);
        start = end + 1;
        if (item.empty())
            continue;

        const size_t eq = item.find('=');
        const wxString key = item.substr(0, eq);
        wxString value;
        if (eq != wxString::npos)
        {
            const size_t next = item.find('=', eq + 1);
            value = item.substr(eq + 1, next == wxString::npos ? wxString::npos : next - eq - 1);
        }
        Store(key, value);
    }
    return true;
}

void CProxySetting::Store(const wxString& key, const wxString& value)
{
    if (EqualsNoCase(key, "ProxyHost"))
        m_host = value;
    else if (EqualsNoCase(key, "Port"))
        m_port = ParsePort(value);
    else if (EqualsNoCase(key, "Type"))
        m_type = ParseType(value);
    else if (EqualsNoCase(key, "Authentication"))
        m_authentication = value == "true";
    else if (EqualsNoCase(key, "UserName"))
        m_userName = value;
    else if (EqualsNoCase(key, "Password"))
        m_password = value;
}
