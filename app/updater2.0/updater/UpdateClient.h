#pragma once

#include "ClientHandler.h"

#include <qor/ipc/IPCApp.h>
#include <wx/string.h>

// The updater's link client: connects to the client application, runs the
// link on a private thread-pool reactor and sends it text messages.
// ACE::init must precede construction and ACE::fini follow destruction;
// close() must precede destruction.
class CUpdateClient : public Qor::IPC::App::Memory::Client<CClientHandler>
{
public:
    CUpdateClient();
    ~CUpdateClient() override;
    CUpdateClient(const CUpdateClient&) = delete;
    CUpdateClient& operator=(const CUpdateClient&) = delete;

    // Sends the text up to its first NUL as one UTF-8 message. False when
    // the link is not connected, the text gives no bytes (an empty message
    // would read as the end of the stream at the client), or the send
    // failed outright; true when the bytes were sent, queued, or dropped
    // by a full queue or a logged stream error. A message that did not fit
    // the client's pool is named on standard error with the sizes.
    bool SendText(wxString text);

    // connect(port), saying on standard error what the client must do when
    // it fails: nobody listening there is the usual cause.
    bool ConnectToClient(unsigned short port);
};
