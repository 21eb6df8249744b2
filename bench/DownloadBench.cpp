// tarnwick-bench-download URL PATH: one DownloadFile transfer, directly (no
// proxy), as the check task makes it but without its size and time limits
// (it streams bodies far past the manifest's). Exit status 0 when it
// succeeded.
#include "DownloadFile.h"
#include "Platform.h"
#include "ProxySetting.h"

#include <cstdio>
#include <curl/curl.h>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fputs("usage: tarnwick-bench-download URL PATH\n", stderr);
        return 2;
    }
    Platform::PrepareProcess();
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return 1;
    const CDownloadLimits unbounded{0, DOWNLOAD_STALL_SECONDS, 0};
    const bool ok =
        DownloadFile(wxString(argv[1]), wxString(argv[2]), CProxySetting(), unbounded);
    curl_global_cleanup();
    return ok ? 0 : 1;
}
