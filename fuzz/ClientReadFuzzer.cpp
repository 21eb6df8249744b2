// The updater's handling of what the client sends: CClientHandler::on_ipc_read
// on arbitrary bytes, cut into reads of the size the link's input handler
// uses (a long message arrives in several reads, cut anywhere).
#include "ClientHandler.h"
#include "FuzzSupport.h"

#include <ace/Init_ACE.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{
class CReadProbe : public CClientHandler
{
public:
    int Read(ACE_MEM_Stream& stream, const char* data, int count)
    {
        return on_ipc_read(stream, data, count);
    }
};

CReadProbe* g_handler = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::InitWx();
    ACE::init();
    // Lives for the whole process, as a handler does for a whole link.
    g_handler = new CReadProbe;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ACE_MEM_Stream stream; // never opened: a read does not touch the stream
    const char* bytes = reinterpret_cast<const char*>(data);
    constexpr size_t chunk = CReadProbe::read_size;
    // The input handler calls only with a positive count.
    for (size_t done = 0; done < size;)
    {
        const size_t count = std::min(chunk, size - done);
        if (g_handler->Read(stream, bytes + done, static_cast<int>(count)) != 0)
        {
            std::fputs("on_ipc_read asked to close the link\n", stderr);
            std::abort();
        }
        done += count;
    }
    return 0;
}
