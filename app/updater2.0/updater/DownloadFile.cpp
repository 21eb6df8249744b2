#include "DownloadFile.h"

#include "ProxySetting.h"

#include <cwchar>
#include <curl/curl.h>
#include <memory>
#include <string>
#include <vector>
#include <wx/uri.h>

namespace
{
constexpr size_t kUrlBufferSize = 1024;
constexpr long kConnectTimeoutSeconds = 60;
// libcurl's default of 16 KiB per receive costs six times the system calls
// of the curl tool's 100 KiB on a fast link.
constexpr long kReceiveBufferBytes = 100 * 1024;

struct CurlCleanup
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

// The open target file; Close reports what fclose says, since buffered data
// that cannot reach the disk (a full disk) fails only there.
class CTargetFile
{
public:
    explicit CTargetFile(const char* path) : m_file(std::fopen(path, "w")) {}
    ~CTargetFile()
    {
        if (m_file)
            std::fclose(m_file);
    }
    CTargetFile(const CTargetFile&) = delete;
    CTargetFile& operator=(const CTargetFile&) = delete;

    FILE* Get() const { return m_file; }
    bool Close()
    {
        FILE* file = m_file;
        m_file = nullptr;
        return file && std::fclose(file) == 0;
    }

private:
    FILE* m_file;
};

// The C library's wide-to-multibyte conversion in the current locale; false
// for a character the locale cannot represent.
bool ToLocal(const wxString& text, std::string& out)
{
    const auto buffer = text.wc_str(); // a pointer or, in UTF-8 builds, a buffer
    const wchar_t* wide = buffer;
    std::mbstate_t state{};
    const wchar_t* source = wide;
    const size_t length = std::wcsrtombs(nullptr, &source, 0, &state);
    if (length == static_cast<size_t>(-1))
        return false;
    std::vector<char> bytes(length + 1, '\0');
    state = std::mbstate_t{};
    source = wide;
    std::wcsrtombs(bytes.data(), &source, bytes.size(), &state);
    out.assign(bytes.data(), length);
    return true;
}

size_t WriteCallback(char* data, size_t size, size_t count, void* file)
{
    return WriteData(data, size, count, static_cast<FILE*>(file)) * size;
}

long ProxyType(CProxySetting::ProxyType type)
{
    switch (type)
    {
    case CProxySetting::PROXY_SOCKS4:
        return CURLPROXY_SOCKS4;
    case CProxySetting::PROXY_SOCKS5:
        return CURLPROXY_SOCKS5;
    default:
        return CURLPROXY_HTTP;
    }
}

// The options of one transfer, in the order libcurl is given them. Any
// option libcurl refuses (a port outside 0..65535, say) fails the download
// rather than sending it somewhere else.
bool SetOptions(CURL* curl, const char* url, FILE* file, const CProxySetting& proxy,
                const std::string& host, const std::string& credentials, long stallSeconds)
{
    bool ok = curl_easy_setopt(curl, CURLOPT_URL, url) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEDATA, file) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCallback) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK;
    // A server or proxy that goes silent would otherwise hold the check forever.
    ok = ok && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes) == CURLE_OK;
    if (!ok || proxy.GetType() == CProxySetting::PROXY_NONE)
        return ok;

    if (proxy.GetType() == CProxySetting::PROXY_HTTP)
        ok = curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_PROXYTYPE, ProxyType(proxy.GetType())) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_PROXY, host.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_PROXYPORT, long(proxy.GetPort())) == CURLE_OK;
    if (ok && proxy.GetAuthentication())
    {
        ok = curl_easy_setopt(curl, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC)) == CURLE_OK;
        ok = ok && curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, credentials.c_str()) == CURLE_OK;
    }
    return ok;
}

void ReadFacts(CURL* curl, CURLcode result, DownloadFacts& facts)
{
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &facts.status);
    curl_off_t bytes = 0;
    if (curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &bytes) == CURLE_OK)
        facts.bytes = bytes;
    const char* redirect = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
        facts.redirectUrl = redirect;
    if (result != CURLE_OK)
        facts.error = curl_easy_strerror(result);
}
} // namespace

bool DownloadFile(wxString url, wxString path, const CProxySetting& proxy, DownloadFacts* facts)
{
    // wxURL parses its scheme as wxURI does, but would also build a socket
    // object for it on this (worker) thread.
    if (wxURI(url).GetScheme() != "http")
    {
        if (facts)
            facts->error = "not an http URL";
        return false;
    }
    return DownloadHttpFile(url, path, proxy, DOWNLOAD_STALL_SECONDS, facts);
}

bool DownloadHttpFile(wxString url, wxString path, const CProxySetting& proxy, long stallSeconds,
                      DownloadFacts* facts)
{
    std::string localUrl;
    if (!ToLocal(url, localUrl) || localUrl.size() >= kUrlBufferSize)
        return false;
    std::vector<char> urlBuffer(kUrlBufferSize, '\0');
    localUrl.copy(urlBuffer.data(), localUrl.size());

    std::string localPath;
    if (!ToLocal(path, localPath))
        return false;
    std::string host;
    std::string credentials;
    const bool useProxy = proxy.GetType() != CProxySetting::PROXY_NONE;
    if (useProxy && !ToLocal(proxy.GetHost(), host))
        return false;
    if (useProxy && proxy.GetAuthentication() &&
        !ToLocal(proxy.GetUserName() + ":" + proxy.GetPassword(), credentials))
        return false;

    CTargetFile file(localPath.c_str());
    if (!file.Get())
        return false;

    CurlHandle curl(curl_easy_init());
    if (!curl)
        return false;
    if (!SetOptions(curl.get(), urlBuffer.data(), file.Get(), proxy, host, credentials,
                    stallSeconds))
        return false;
    const CURLcode result = curl_easy_perform(curl.get());
    if (facts)
        ReadFacts(curl.get(), result, *facts);
    curl.reset();
    const bool closed = file.Close();
    return result == CURLE_OK && closed;
}

size_t WriteData(void* data, size_t size, size_t count, FILE* file)
{
    return std::fwrite(data, size, count, file);
}
