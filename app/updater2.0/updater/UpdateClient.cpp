/*
 * Links the updater to the client application over the shared-memory connection and sends it UTF-8
 * text. Failures are told on standard error rather than to the client. The constructor gives the
 * link its own thread-pool reactor, which the destructor deletes. SendText checks and converts
 * each message before handing it to the connection's handler.
 */
#include "UpdateClient.h"

#include <ace/TP_Reactor.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace
{
// The updater's own words on standard error; the client's messages and the
// log are not the place for them.
void ReportNotConnected(unsigned short port, int error)
{
    // ECONNREFUSED gets its own wording because it means no listener on that port; any other errno
    // is named through strerror.
    if (error == ECONNREFUSED)
        std::fprintf(stderr,
                     "tarnwick-updater: nobody answers on local port %u: the client must be "
                     "listening there (ACE_MEM_Acceptor) before it starts the updater\n",
                     port);
    else
        std::fprintf(stderr,
                     "tarnwick-updater: no link to the client on local port %u (%s): the "
                     "client must be listening there (ACE_MEM_Acceptor) before it starts the "
                     "updater\n",
                     port, std::strerror(error));
}

void ReportDidNotFit(size_t bytes, long long poolBytes)
{
    std::fprintf(stderr,
                 "tarnwick-updater: a message of %zu bytes did not fit the client's "
                 "shared-memory pool of %lld bytes; the link is closed: the client must "
                 "presize its pool (ACE_MEM_Acceptor::init_buffer_size) for the longest "
                 "offer\n",
                 bytes, poolBytes);
}
} // namespace

CUpdateClient::CUpdateClient()
{
    // The second argument makes the reactor delete the thread-pool implementation along with
    // itself.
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
    // A null buffer means the UTF-8 conversion failed; the INT_MAX bound keeps the cast to send's
    // int length from overflowing.
    if (bytes.data() == nullptr || bytes.length() == 0 || bytes.length() > INT_MAX)
        return false;
    // Taken before the send so that ENOMEM is reported only when it first appears during this
    // message, not when a failure was already recorded.
    const int failedBefore = handler->send_failure();
    const bool sent = handler->send(bytes.data(), static_cast<int>(bytes.length())) >= 0;
    if (failedBefore == 0 && handler->send_failure() == ENOMEM)
        ReportDidNotFit(bytes.length(), static_cast<long long>(connector.connector().pool_bytes));
    return sent;
}

bool CUpdateClient::ConnectToClient(unsigned short port)
{
    // Cleared so that the report names this attempt's error, not a stale one.
    errno = 0;
    if (connect(port))
        return true;
    ReportNotConnected(port, errno);
    return false;
}
