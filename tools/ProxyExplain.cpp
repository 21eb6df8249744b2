/*
 * Explains a proxy text in words by reading it through CProxySetting and noting what libcurl will
 * then do with the values it yields. ExplainProxy copies the parsed settings into a
 * ProxyExplanation, then fills in the type and port notes. PortInHost finds a port written inside
 * the host, which takes precedence over the Port item.
 */
#include "ProxyExplain.h"

#include "ProxySetting.h"

namespace
{
// The port written in a proxy host such as "http://host:3128" or
// "[::1]:3128"; libcurl takes it over the Port item. -1 when there is none.
long long PortInHost(const wxString& host)
{
    wxString rest = host;
    const size_t scheme = rest.find("://");
    if (scheme != wxString::npos)
        rest = rest.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    // Without brackets, a port is taken only when there is at most one colon, so a bare "::1"
    // gives -1.
    size_t colon = wxString::npos;
    if (rest.StartsWith("["))
    {
        const size_t close = rest.find(']');
        if (close != wxString::npos && close + 1 < rest.length() && rest[close + 1] == ':')
            colon = close + 1;
    }
    else if (rest.find(':') == rest.rfind(':'))
        colon = rest.find(':');
    // A host with no port colon, or with nothing after the colon, gives -1.
    if (colon == wxString::npos || colon + 1 >= rest.length())
        return -1;
    long long port = 0;
    for (size_t i = colon + 1; i < rest.length(); ++i)
    {
        // Any non-digit makes the port invalid. The check against 65535, made before each digit is
        // added, keeps a long run of digits from growing without bound.
        if (rest[i] < '0' || rest[i] > '9' || port > 65535)
            return -1;
        port = port * 10 + (rest[i] - '0');
    }
    return port;
}
} // namespace

ProxyExplanation ExplainProxy(const wxString& text)
{
    ProxyExplanation out;
    CProxySetting proxy;
    // Read's false result marks the text as empty; the items Read passes over are collected into
    // ignored.
    out.empty = !proxy.Read(text, &out.ignored);
    out.host = proxy.GetHost();
    out.port = proxy.GetPort();
    out.authentication = proxy.GetAuthentication();
    out.userName = proxy.GetUserName();
    out.passwordSet = !proxy.GetPassword().empty();

    switch (proxy.GetType())
    {
    case CProxySetting::PROXY_HTTP:
        out.type = "HTTP";
        out.typeNote = "a tunnel through the proxy with CONNECT";
        break;
    case CProxySetting::PROXY_SOCKS4:
        out.type = "SOCKS4";
        break;
    case CProxySetting::PROXY_SOCKS5:
        out.type = "SOCKS5";
        break;
    // Any other type returns here, before the host and port notes, because libcurl then uses
    // neither.
    default:
        out.type = "no proxy";
        out.typeNote = "a direct connection, unless libcurl's proxy environment variables name "
                       "one; host, port and authentication are not used";
        return out;
    }
    // An empty host replaces the type's note, including the CONNECT note set for HTTP.
    if (out.host.empty())
        out.typeNote = "the host is empty: libcurl connects directly";

    const long long hostPort = PortInHost(out.host);
    // A port inside the host takes precedence over the Port item. Otherwise a port of 0 is noted
    // as libcurl's default, and a value outside 0-65535 is noted as refused.
    if (hostPort >= 0)
    {
        out.port = hostPort;
        out.portNote = "from ProxyHost; the Port item is not used";
    }
    else if (out.port == 0)
        out.portNote = "libcurl's default, 1080";
    else if (out.port < 0 || out.port > 65535)
        out.portNote = "outside 0-65535: libcurl refuses it and every download fails";
    return out;
}
