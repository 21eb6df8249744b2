#pragma once

#include <cstdio>
#include <string>
#include <wx/string.h>

class CProxySetting;

// A transfer that receives nothing for this long is given up. A slow
// transfer that keeps moving is cut off only by the overall limit.
constexpr long DOWNLOAD_STALL_SECONDS = 60;

// What one download may cost. Each limit ends the transfer as a failed
// download; 0 means no limit.
struct CDownloadLimits
{
    long long maxBytes; // body bytes; an announced longer body is refused up front
    long stallSeconds;  // no byte received for this long
    long totalSeconds;  // the whole transfer, connect included
};

// The limits of the manifest download: the build settings
// TARNWICK_MANIFEST_MAX_BYTES, TARNWICK_MANIFEST_DOWNLOAD_SECONDS and the
// stall rule. Defined with the other build settings.
CDownloadLimits ManifestDownloadLimits();

// What libcurl reports about one transfer, for callers that check the status
// or show it. A redirect is never followed; `redirectUrl` is where it pointed.
struct CDownloadFacts
{
    long status = 0;         // HTTP status of the answer; 0 when none came
    long long bytes = 0;     // body bytes received
    std::string redirectUrl; // empty when the answer was no redirect
    std::string error;       // libcurl's words on a failed transfer
};

// Copies the body of one HTTP response into a file, directly or through the
// proxy. True only for the scheme "http" (as written) and a transfer that
// libcurl completed within the limits and that reached the disk; an HTTP
// error status is a completed transfer. curl_global_init must have run.
// facts, when given, receives what libcurl said about the transfer.
bool DownloadFile(wxString url, wxString path, const CProxySetting& proxy,
                  const CDownloadLimits& limits, CDownloadFacts* facts = nullptr);

// One libcurl transfer of url into path. False without any network activity
// when the URL does not fit 1023 bytes in the locale's multibyte form or the
// file cannot be opened. The target is opened without following a symbolic
// link and without blocking, and must be a regular file.
bool DownloadHttpFile(wxString url, wxString path, const CProxySetting& proxy,
                      const CDownloadLimits& limits, CDownloadFacts* facts = nullptr);

// libcurl's write callback: writes count items of size bytes; returns the
// number of items written (fewer ends the transfer with a write error).
size_t WriteData(void* data, size_t size, size_t count, FILE* file);
