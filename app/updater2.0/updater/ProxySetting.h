#pragma once

#include <cstdint>
#include <wx/arrstr.h>
#include <wx/string.h>

// The proxy the client asks the updater to use, from its one command-line
// parameter "ProxyHost=..,Port=..,Type=..,Authentication=..,UserName=..,Password=..".
// The password stays in memory: it is never logged.
class CProxySetting
{
public:
    enum ProxyType
    {
        PROXY_HTTP = 0,
        PROXY_SOCKS4 = 1,
        PROXY_SOCKS5 = 2,
        PROXY_NONE = 3
    };

    // Fills the record from the proxy text. False only for an
    // empty one, which means no proxy; nothing in a non-empty one is an error.
    // `ignored`, when given, receives one line per item (or part of one)
    // that had no effect or not the one its writer likely meant: the item
    // in double quotes, a colon and why. Passwords are never shown.
    bool Read(wxString text, wxArrayString* ignored = nullptr);

    wxString GetHost() const { return m_host; }
    int32_t GetPort() const { return m_port; }
    wxString GetUserName() const { return m_userName; }
    wxString GetPassword() const { return m_password; }
    ProxyType GetType() const { return m_type; }
    bool GetAuthentication() const { return m_authentication; }

private:
    // Stores one item; returns why it was ignored, or an empty text.
    wxString Store(const wxString& key, const wxString& value);

    wxString m_host;
    int32_t m_port = 0;
    wxString m_userName;
    wxString m_password;
    ProxyType m_type = PROXY_NONE;
    bool m_authentication = false;
};
