/*
 * Parses the client's comma-separated "key=value" proxy text into CProxySetting's fields. Read
 * splits the text into items and passes each key and value to Store. Store matches key names
 * case-insensitively in ASCII and returns a reason when an item has no effect or an unexpected
 * one. Read turns those reasons, repeated keys and items split by a comma in a password into
 * notes. ShownItem masks the value of any key containing "pass" before it reaches a note. Later
 * items overwrite earlier ones, so the last value of each key wins.
 */
#include "ProxySetting.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace
{
bool IsSpace(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading decimal digits after optional white space and sign, as atol reads
// them; 0 when there are none. Values beyond 32 bits saturate. `digits` and
// `rest` tell whether there were digits and text after them.
int32_t ParsePort(const wxString& text, bool* digits = nullptr, bool* rest = nullptr)
{
    const size_t length = text.length();
    size_t pos = 0;
    while (pos < length && IsSpace(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < length && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';

    // The negative limit is one larger, 2147483648, so "-2147483648" reads exactly while
    // "99999999999" saturates to 2147483647.
    const int64_t limit = negative ? -int64_t(std::numeric_limits<int32_t>::min())
                                   : std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    const size_t first = pos;
    for (; pos < length && text[pos] >= '0' && text[pos] <= '9'; ++pos)
    {
        value = value * 10 + (text[pos] - '0');
        // Clamping inside the loop keeps the value within 64 bits however many digits follow.
        if (value > limit)
            value = limit;
    }
    if (digits)
        *digits = pos > first;
    if (rest)
        *rest = pos > first && pos < length;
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
    // The whole text must be used up, so "Ports" does not equal "Port".
    return i == text.length();
}

CProxySetting::ProxyType ParseType(const wxString& value)
{
    if (EqualsNoCase(value, "HTTP"))
        return CProxySetting::PROXY_HTTP;
    // Only the spellings "SOCKET4" and "SOCKET5" are accepted. Anything else, an empty value
    // included, means no proxy.
    if (EqualsNoCase(value, "SOCKET4"))
        return CProxySetting::PROXY_SOCKS4;
    if (EqualsNoCase(value, "SOCKET5"))
        return CProxySetting::PROXY_SOCKS5;
    return CProxySetting::PROXY_NONE;
}

const char* const kKeys[] = {"ProxyHost", "Port", "Type", "Authentication", "UserName",
                             "Password"};

// The key's own spelling, or nullptr for an unknown key.
const char* KnownKey(const wxString& key)
{
    for (const char* name : kKeys)
        if (EqualsNoCase(key, name))
            return name;
    return nullptr;
}

// An item as it is shown in a note: the value of anything that may be a
// password is left out.
wxString ShownItem(const wxString& item, const wxString& key)
{
    wxString lower;
    for (const wxUniChar c : key)
        lower << ((c >= 'A' && c <= 'Z') ? wxUniChar(c.GetValue() - 'A' + 'a') : c);
    // The key is lowered in ASCII and searched for "pass", so "Password", "PASS" and "mypassx" all
    // hide the value.
    if (lower.find("pass") == wxString::npos)
        return "\"" + item + "\"";
    return "\"" + key + "=(not shown)\"";
}
} // namespace

bool CProxySetting::Read(wxString text, wxArrayString* ignored)
{
    if (text.empty())
    {
        m_type = PROXY_NONE;
        return false;
    }

    // The last item seen for each known key, to report the ones replaced.
    wxString lastShown[sizeof kKeys / sizeof kKeys[0]];
    bool afterPassword = false;
    size_t start = 0;
    while (start < text.length())
    {
        size_t end = text.find(',', start);
        if (end == wxString::npos)
            end = text.length();
        const wxString item = text.substr(start, end - start);
        start = end + 1;
        // Empty items come from ",," or a leading comma. A trailing comma gives none, because the
        // loop ends at the text's length.
        if (item.empty())
        {
            if (ignored)
                ignored->Add("\"\": an empty item (two commas in a row, or a leading comma)");
            continue;
        }

        const size_t eq = item.find('=');
        // With no '=', the whole item is the key and the value stays empty.
        const wxString key = item.substr(0, eq);
        wxString value;
        bool cut = false;
        if (eq != wxString::npos)
        {
            const size_t next = item.find('=', eq + 1);
            cut = next != wxString::npos;
            // Only the text up to a second '=' is the value: "ProxyHost=a=b" stores "a" and notes
            // the cut.
            value = item.substr(eq + 1, next == wxString::npos ? wxString::npos : next - eq - 1);
        }
        // Store runs whether or not notes are wanted, so the record comes out the same with or
        // without `ignored`.
        wxString why = Store(key, value);
        const char* known = KnownKey(key);
        const bool followsPassword = afterPassword;
        // Remembered for the next item: a comma inside a password splits it, and the following
        // item holds its rest.
        afterPassword = known != nullptr && EqualsNoCase(key, "Password");
        if (!ignored)
            continue;

        wxString shown = ShownItem(item, key);
        // An item without '=' whose whole text is a known key, such as "Port", keeps Store's own
        // reason instead.
        if (eq == wxString::npos && !known)
        {
            why = "no \"=\": not a key=value item";
            if (followsPassword)
            {
                // A comma in the password cuts it there: this is its rest.
                shown = "\"(not shown)\"";
                why += " (after a Password item: a comma ends the password)";
            }
        }
        if (cut)
            why += wxString(why.empty() ? "" : "; ") +
                   "the text from the second \"=\" on is not read";
        if (known)
        {
            // KnownKey returns an element of kKeys itself, so std::find's pointer comparison
            // locates its index.
            wxString& last = lastShown[std::find(std::begin(kKeys), std::end(kKeys), known) -
                                       std::begin(kKeys)];
            // For example, "Port=80,Port=81" notes "\"Port=80\": replaced by the later
            // \"Port=81\"".
            if (!last.empty())
                ignored->Add(last + ": replaced by the later " + shown);
            last = shown;
        }
        if (!why.empty())
            ignored->Add(shown + ": " + why);
    }
    return true;
}

wxString CProxySetting::Store(const wxString& key, const wxString& value)
{
    if (EqualsNoCase(key, "ProxyHost"))
        m_host = value;
    else if (EqualsNoCase(key, "Port"))
    {
        bool digits = false;
        bool rest = false;
        m_port = ParsePort(value, &digits, &rest);
        if (!digits)
            return "no number: the port is 0";
        if (rest)
            return "only the number at the start is read";
    }
    else if (EqualsNoCase(key, "Type"))
    {
        m_type = ParseType(value);
        if (m_type == PROXY_NONE)
            return "\"" + value + "\" is not a type (HTTP, SOCKET4 or SOCKET5): no proxy";
    }
    else if (EqualsNoCase(key, "Authentication"))
    {
        // The match is exact and case-sensitive: "TRUE" turns authentication off with a note,
        // while "false" in any case turns it off silently.
        m_authentication = value == "true";
        if (!m_authentication && EqualsNoCase(value, "true"))
            return "\"" + value + "\" is not \"true\" (lower case only): authentication off";
        if (!m_authentication && !EqualsNoCase(value, "false"))
            return "only \"true\" turns authentication on: authentication off";
    }
    else if (EqualsNoCase(key, "UserName"))
        m_userName = value;
    else if (EqualsNoCase(key, "Password"))
        m_password = value;
    else
    {
        size_t blanks = 0;
        while (blanks < key.length() && IsSpace(key[blanks]))
            ++blanks;
        // " Port=80" is reported as having a blank before a known key rather than as an unknown
        // key.
        if (blanks > 0 && KnownKey(key.substr(blanks)))
            return "a blank before the key: not read";
        return "unknown key \"" + key + "\"";
    }
    return wxString();
}
