#pragma once

#include <cstdio>
#include <string>
#include <wx/string.h>

class CProxySetting;

// A transfer that receives nothing for this long is given up. A slow
// transfer that keeps moving is never cut off; there is no overall limit.
constexpr long DOWNLOAD_STALL_SECONDS = 60;

// What libcurl reports about one transfer, for tools that show it. A
// redirect is never followed; `redirectUrl` is where it pointed.
struct DownloadFacts
{
    long status = 0;        // HTTP status of the answer; 0 when none came
    long long bytes = 0;    // body bytes received
    std::string redirectUrl; // empty when the answer was no redirect
    std::string error;       // libcurl's words on a failed transfer
};

// Copies the body of one HTTP response into a file, directly or through the
// proxy. True only for the scheme "http" (as written) and a transfer that
// libcurl completed and that reached the disk; an HTTP error status is a
// completed transfer. curl_global_init must have run.
bool DownloadFile(wxString url, wxString path, const CProxySetting& proxy,
                  DownloadFacts* facts = nullptr);

// One libcurl transfer of url into path. False without any network activity
// when the URL does not fit 1023 bytes in the locale's multibyte form or the
// file cannot be created. stallSeconds exists for tests.
bool DownloadHttpFile(wxString url, wxString path, const CProxySetting& proxy,
                      long stallSeconds = DOWNLOAD_STALL_SECONDS,
                      DownloadFacts* facts = nullptr);

// libcurl's write callback: writes count items of size bytes; returns the
// number of items written (fewer ends the transfer with a write error).
size_t WriteData(void* data, size_t size, size_t count, FILE* file);
