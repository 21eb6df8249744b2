#include "UpdateClient.h"

#include <ace/TP_Reactor.h>
#include <climits>

CUpdateClient::CUpdateClient()
{
    set_reactor(new ACE_Reactor(new ACE_TP_Reactor, true));
}

CUpdateClient::~CUpdateClient()
{
    delete reactor;
    reactor = nullptr;
}

bool CUpdateClient::SendText(wxString text)
{
    if (!is_connected())
        return false;
    const size_t nul = text.find(wxUniChar(0));
    if (nul != wxString::npos)
        text.Truncate(nul);
    const wxScopedCharBuffer bytes = text.mb_str(wxConvUTF8);
    if (bytes.data() == nullptr || bytes.length() == 0 || bytes.length() > INT_MAX)
        return false;
    return handler->send(bytes.data(), static_cast<int>(bytes.length())) >= 0;
}
