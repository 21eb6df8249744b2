#include "ClientHandler.h"

#include <wx/string.h>

CClientHandler::CClientHandler() = default;
CClientHandler::~CClientHandler() = default;

int CClientHandler::on_ipc_read(ACE_MEM_Stream&, const char* data, int count)
{
    // Nothing the client says changes what the updater does.
    const wxString text(data, wxConvUTF8, static_cast<size_t>(count));
    return 0;
}

int CClientHandler::on_ipc_write(ACE_MEM_Stream&)
{
    return 0;
}

int CClientHandler::on_ipc_close(ACE_MEM_Stream&)
{
    return 0;
}
