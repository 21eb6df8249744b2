#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

// What the updater makes of a proxy text, in words: read by CProxySetting
// itself, with what libcurl then does with the values.
struct ProxyExplanation
{
    bool empty = false;      // an empty text: no proxy at all
    wxString type;           // "HTTP", "SOCKS4", "SOCKS5" or "no proxy"
    wxString typeNote;       // how libcurl uses it
    wxString host;
    long long port = 0;      // what libcurl is given as the port
    wxString portNote;       // e.g. that 0 means 1080
    bool authentication = false;
    wxString userName;
    bool passwordSet = false;
    wxArrayString ignored;   // "<item>": why, one per line
};

ProxyExplanation ExplainProxy(const wxString& text);
