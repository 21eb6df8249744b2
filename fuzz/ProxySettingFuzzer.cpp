// CProxySetting::Read on the proxy parameter made from arbitrary bytes, as
// the client passes it on the command line.
#include "FuzzSupport.h"
#include "ProxySetting.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::InitWx();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const wxString text = Fuzz::ToText(data, size);
    CProxySetting proxy;
    const bool read = proxy.Read(text);
    // Only an empty text says "no proxy"; nothing else is an error.
    if (read == text.empty())
    {
        std::fputs("CProxySetting::Read: result disagrees with the text\n", stderr);
        std::abort();
    }
    const int type = proxy.GetType();
    if (type < CProxySetting::PROXY_HTTP || type > CProxySetting::PROXY_NONE)
    {
        std::fputs("CProxySetting::Read: type out of range\n", stderr);
        std::abort();
    }
    // Asking what was ignored changes nothing in what is read.
    CProxySetting explained;
    wxArrayString ignored;
    explained.Read(text, &ignored);
    if (explained.GetHost() != proxy.GetHost() || explained.GetPort() != proxy.GetPort() ||
        explained.GetType() != proxy.GetType() ||
        explained.GetAuthentication() != proxy.GetAuthentication() ||
        explained.GetUserName() != proxy.GetUserName() ||
        explained.GetPassword() != proxy.GetPassword())
    {
        std::fputs("CProxySetting::Read: the list of ignored items changed the record\n",
                   stderr);
        std::abort();
    }
    // What the download makes of the record: the texts in UTF-8.
    const wxString credentials = proxy.GetUserName() + ":" + proxy.GetPassword();
    (void)proxy.GetHost().utf8_str();
    (void)credentials.utf8_str();
    return 0;
}
