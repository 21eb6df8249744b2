#pragma once

#include <qor/ipc/IPCService.h>
#include <wx/object.h>

// The updater's end of the link to the client application. The link runs
// one way: what the client sends is read and ignored.
class CClientHandler : public Qor::IPC::Service::Memory::IClientService, public wxObject
{
public:
    CClientHandler();
    ~CClientHandler() override;

protected:
    // Decodes the bytes (UTF-8) and drops them; the link stays open.
    int on_ipc_read(ACE_MEM_Stream& stream, const char* data, int count) override;
    int on_ipc_write(ACE_MEM_Stream& stream) override;
    int on_ipc_close(ACE_MEM_Stream& stream) override;
};
