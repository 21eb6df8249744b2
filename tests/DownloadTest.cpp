// The download against real local servers and proxies on loopback.
#include "DownloadFile.h"
#include "HttpTestServer.h"
#include "ProxyServers.h"
#include "ProxySetting.h"
#include "Subprocess.h"
#include "TempDir.h"

#include <chrono>
#include <clocale>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <string>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace
{
const std::string kManifest = "<?xml version=\"1.0\"?>\n<update-info>\n<general><version>2.0.2"
                              "</version></general>\n</update-info>\n";

std::string AllBytes()
{
    std::string bytes;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            bytes += static_cast<char>(b);
    return bytes + "\r\n\n\r";
}

CProxySetting Proxy(const std::string& text)
{
    CProxySetting proxy;
    proxy.Read(wxString::FromUTF8(text));
    return proxy;
}

std::string ProxyText(const std::string& type, unsigned short port, const std::string& extra = "")
{
    return "ProxyHost=127.0.0.1,Port=" + std::to_string(port) + ",Type=" + type + extra;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Sets LC_CTYPE for one scope.
class ScopedCType
{
public:
    explicit ScopedCType(const char* name) : m_previous(std::setlocale(LC_CTYPE, nullptr))
    {
        m_ok = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~ScopedCType() { std::setlocale(LC_CTYPE, m_previous.c_str()); }
    bool Ok() const { return m_ok; }

private:
    std::string m_previous;
    bool m_ok = false;
};

class Download : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    void SetUp() override
    {
        const std::string root = m_dir.MakeDirs("www");
        ASSERT_TRUE(WriteFile(root + "/CheckUpdate.xml", kManifest));
        ASSERT_TRUE(WriteFile(root + "/bytes.bin", AllBytes()));
        ASSERT_TRUE(WriteFile(root + "/sentinel.txt", "sentinel"));
        ASSERT_TRUE(m_server.Start(root));
    }

    std::string Target() const { return m_dir / "CheckUpdate.xml"; }
    std::string Url(const std::string& path) const { return m_server.Url(path); }

    // Nothing reached the server before now: a last request is its first
    // connection (connections are logged in the order they are accepted).
    void ExpectNoConnectionSoFar()
    {
        ASSERT_TRUE(DownloadFile(Url("/sentinel.txt"), m_dir / "sentinel", CProxySetting()));
        EXPECT_EQ(m_server.ConnectionCount(), 1) << m_server.LogText();
    }

    TempDir m_dir;
    HttpTestServer m_server;
};

TEST_F(Download, StoresTheBodyByteForByte)
{
    EXPECT_TRUE(DownloadFile(Url("/CheckUpdate.xml"), Target(), CProxySetting()));
    EXPECT_EQ(ReadFile(Target()), kManifest);
    EXPECT_TRUE(DownloadFile(Url("/bytes.bin"), Target(), CProxySetting()));
    EXPECT_EQ(ReadFile(Target()), AllBytes());
    EXPECT_TRUE(DownloadFile(Url("/big?bytes=3000000"), Target(), CProxySetting()));
    EXPECT_EQ(ReadFile(Target()).size(), 3000000u);
}

TEST_F(Download, OnlyTheSchemeHttpAsWrittenIsFetched)
{
    const std::string rest = "127.0.0.1:" + std::to_string(m_server.Port()) + "/CheckUpdate.xml";
    for (const std::string& url : {"https://" + rest, "HTTP://" + rest, "Http://" + rest,
                                   "ftp://" + rest, rest, std::string()})
    {
        EXPECT_FALSE(DownloadFile(url, Target(), CProxySetting())) << url;
        EXPECT_FALSE(FileExists(Target())) << url;
    }
    ExpectNoConnectionSoFar();
}

TEST_F(Download, AMissingFolderFailsBeforeAnyConnection)
{
    const std::string target = m_dir / "missing/CheckUpdate.xml";
    EXPECT_FALSE(DownloadFile(Url("/CheckUpdate.xml"), target, CProxySetting()));
    EXPECT_FALSE(FileExists(target));
    ExpectNoConnectionSoFar();
}

TEST_F(Download, AnHttpErrorStatusIsAFinishedTransferThatKeepsThePage)
{
    for (const std::string code : {"404", "500"})
    {
        EXPECT_TRUE(DownloadFile(Url("/status/" + code), Target(), CProxySetting())) << code;
        const std::string page = ReadFile(Target());
        EXPECT_TRUE(Contains(page, "<html")) << page;
        EXPECT_TRUE(Contains(page, "Error code: " + code)) << page;
    }
    EXPECT_TRUE(DownloadFile(Url("/no-such-file.xml"), Target(), CProxySetting()));
    EXPECT_TRUE(Contains(ReadFile(Target()), "Error code: 404"));
}

TEST_F(Download, ABodyCutShortFailsAndKeepsWhatArrived)
{
    EXPECT_FALSE(DownloadFile(Url("/cutoff"), Target(), CProxySetting()));
    EXPECT_EQ(ReadFile(Target()), std::string(100, 'x'));
}

TEST_F(Download, AServerThatGoesSilentIsGivenUp)
{
    for (const std::string path : {"/stall", "/stall-after-headers"})
    {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(DownloadHttpFile(Url(path), Target(), CProxySetting(), 2)) << path;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, 1500ms) << path; // it was the stall limit that ended it
        EXPECT_LT(elapsed, 30s) << path;
        EXPECT_EQ(ReadFile(Target()), "") << path;
    }
}

TEST_F(Download, ASlowTransferThatKeepsMovingIsNotCutOff)
{
    // Four seconds of a few bytes every half second, against a 2 s stall limit.
    EXPECT_TRUE(DownloadHttpFile(Url("/slow?seconds=4"), Target(), CProxySetting(), 2));
    std::string expected;
    for (int i = 0; i < 8; ++i)
        expected += "slow\n";
    EXPECT_EQ(ReadFile(Target()), expected);
}

TEST_F(Download, TheUrlMustFit1023BytesInTheLocalesEncoding)
{
    const std::string base = Url("/");
    const std::string fits = base + std::string(1023 - base.size(), 'a');
    const std::string tooLong = fits + "a";
    ASSERT_EQ(fits.size(), 1023u);

    EXPECT_FALSE(DownloadFile(tooLong, Target(), CProxySetting()));
    EXPECT_FALSE(FileExists(Target()));
    {
        ScopedCType c("C");
        ASSERT_TRUE(c.Ok());
        // "é" has no form in the C locale's character set.
        EXPECT_FALSE(
            DownloadFile(wxString::FromUTF8(base + "\xC3\xA9"), Target(), CProxySetting()));
        EXPECT_FALSE(FileExists(Target()));
    }
    ExpectNoConnectionSoFar();

    // 1021 bytes and a two-byte "é" fit in UTF-8; 1022 and "é" do not.
    ScopedCType utf8("C.UTF-8");
    ASSERT_TRUE(utf8.Ok());
    const std::string ascii1021 = base + std::string(1021 - base.size(), 'a');
    EXPECT_FALSE(
        DownloadFile(wxString::FromUTF8(ascii1021 + "a\xC3\xA9"), Target(), CProxySetting()));
    EXPECT_FALSE(FileExists(Target()));
    EXPECT_EQ(m_server.ConnectionCount(), 1);
    EXPECT_TRUE(
        DownloadFile(wxString::FromUTF8(ascii1021 + "\xC3\xA9"), Target(), CProxySetting()));
    EXPECT_TRUE(DownloadFile(fits, Target(), CProxySetting()));
    EXPECT_TRUE(Contains(ReadFile(Target()), "Error code: 404"));
    EXPECT_EQ(m_server.ConnectionCount(), 3);
}

TEST_F(Download, AWriteErrorFailsTheDownload)
{
    // Writes to /dev/full fail with "no space left". A large body fails in
    // fwrite; a small one stays in the stdio buffer until fclose.
    EXPECT_FALSE(DownloadFile(Url("/big?bytes=1000000"), "/dev/full", CProxySetting()));
    EXPECT_FALSE(DownloadFile(Url("/CheckUpdate.xml"), "/dev/full", CProxySetting()));
    EXPECT_EQ(m_server.ConnectionCount(), 2);
}

TEST_F(Download, AnHttpProxyCarriesTheTransferThroughATunnel)
{
    TinyProxy proxy;
    ASSERT_TRUE(proxy.Start());
    EXPECT_TRUE(
        DownloadFile(Url("/CheckUpdate.xml"), Target(), Proxy(ProxyText("HTTP", proxy.Port()))));
    EXPECT_EQ(ReadFile(Target()), kManifest);
    const std::string log = proxy.LogText();
    EXPECT_TRUE(Contains(log, "CONNECT 127.0.0.1:" + std::to_string(m_server.Port()) + " HTTP/1.1"))
        << log;
    EXPECT_TRUE(Contains(log, "Established connection to host \"127.0.0.1\"")) << log;
}

TEST_F(Download, AnHttpProxyWithBasicAuthentication)
{
    TinyProxy proxy;
    ASSERT_TRUE(proxy.Start("updater", "s3cret"));
    const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(m_server.Port());
    struct Case
    {
        std::string extra;
        bool result;
    };
    for (const Case& c : {Case{",Authentication=true,UserName=updater,Password=s3cret", true},
                          Case{",Authentication=true,UserName=updater,Password=wrong", false},
                          Case{",Authentication=false,UserName=updater,Password=s3cret", false}})
    {
        const size_t before = proxy.LogText().size();
        EXPECT_EQ(DownloadFile(Url("/CheckUpdate.xml"), Target(),
                               Proxy(ProxyText("HTTP", proxy.Port(), c.extra))),
                  c.result)
            << c.extra;
        const std::string log = proxy.LogText().substr(before);
        EXPECT_TRUE(Contains(log, connect)) << c.extra << "\n" << log;
        EXPECT_EQ(Contains(log, "Established connection"), c.result) << c.extra << "\n" << log;
    }
    // Only the accepted tunnel reached the server.
    EXPECT_EQ(m_server.ConnectionCount(), 1);
}

TEST_F(Download, ProxyCredentialsAreSentOnlyWhenAuthenticationIsOn)
{
    // A second test server in the place of the proxy shows the CONNECT it
    // receives (and refuses it).
    HttpTestServer fakeProxy;
    ASSERT_TRUE(fakeProxy.Start(m_dir.MakeDirs("empty")));
    struct Case
    {
        std::string extra;
        std::string header; // empty: no credentials at all
    };
    for (const Case& c :
         {Case{",Authentication=true", "Proxy-Authorization: Basic Og=="},
          Case{",Authentication=true,UserName=,Password=", "Proxy-Authorization: Basic Og=="},
          Case{",Authentication=true,UserName=bob,Password=s3cret",
               "Proxy-Authorization: Basic Ym9iOnMzY3JldA=="},
          Case{",UserName=bob,Password=s3cret", ""},
          Case{",Authentication=True,UserName=bob,Password=s3cret", ""}})
    {
        const size_t before = fakeProxy.LogText().size();
        EXPECT_FALSE(DownloadFile(Url("/CheckUpdate.xml"), Target(),
                                  Proxy(ProxyText("HTTP", fakeProxy.Port(), c.extra))));
        const std::string log = fakeProxy.LogText().substr(before);
        EXPECT_TRUE(Contains(log, "CONNECT 127.0.0.1:" + std::to_string(m_server.Port()))) << log;
        if (c.header.empty())
            EXPECT_FALSE(Contains(log, "Proxy-Authorization")) << c.extra << "\n" << log;
        else
            EXPECT_TRUE(Contains(log, c.header + "\n")) << c.extra << "\n" << log;
    }
    EXPECT_EQ(m_server.ConnectionCount(), 0);
}

TEST_F(Download, AProxyPortLibcurlRefusesFailsTheDownload)
{
    // libcurl takes a port written in the host in preference to its port
    // option; without the check an out-of-range port would be ignored and
    // the transfer would go through the host's port.
    HttpTestServer fakeProxy;
    ASSERT_TRUE(fakeProxy.Start(m_dir.MakeDirs("empty")));
    for (const std::string port : {"70000", "-1"})
    {
        const std::string text = "ProxyHost=127.0.0.1:" + std::to_string(fakeProxy.Port()) +
                                 ",Port=" + port + ",Type=HTTP";
        EXPECT_FALSE(DownloadFile(Url("/CheckUpdate.xml"), Target(), Proxy(text))) << text;
    }
    EXPECT_EQ(fakeProxy.ConnectionCount(), 0) << fakeProxy.LogText();
    EXPECT_EQ(m_server.ConnectionCount(), 0);
}

TEST_F(Download, SocksProxiesWithoutLoginCarryTheTransfer)
{
    DanteProxy dante;
    ASSERT_TRUE(dante.Start());
    const std::string target = "-> 127.0.0.1." + std::to_string(m_server.Port());
    struct Case
    {
        std::string type;
        std::string protocol;
    };
    for (const Case& c : {Case{"SOCKET4", "socks_v4"}, Case{"SOCKET5", "socks_v5"}})
    {
        const size_t before = dante.LogText().size();
        EXPECT_TRUE(
            DownloadFile(Url("/CheckUpdate.xml"), Target(), Proxy(ProxyText(c.type, dante.Port()))))
            << c.type;
        EXPECT_EQ(ReadFile(Target()), kManifest);
        // danted may write its lines just after the transfer ends.
        const bool logged = WaitUntil(
            [&]
            {
                const std::string log = dante.LogText().substr(before);
                return Contains(log, "using proxyprotocol " + c.protocol) &&
                       Contains(log, "tcp/connect [") && Contains(log, target);
            },
            5s);
        EXPECT_TRUE(logged) << c.type << "\n" << dante.LogText().substr(before);
    }
}

TEST_F(Download, Socks5WithLogin)
{
    MicroSocks socks;
    ASSERT_TRUE(socks.Start("updater", "s3cret"));
    const std::string connected = "connected to 127.0.0.1:" + std::to_string(m_server.Port());
    struct Case
    {
        std::string extra;
        bool result;
    };
    for (const Case& c : {Case{",Authentication=true,UserName=updater,Password=s3cret", true},
                          Case{",Authentication=true,UserName=updater,Password=wrong", false},
                          Case{",UserName=updater,Password=s3cret", false}})
    {
        const size_t before = socks.LogText().size();
        EXPECT_EQ(DownloadFile(Url("/CheckUpdate.xml"), Target(),
                               Proxy(ProxyText("SOCKET5", socks.Port(), c.extra))),
                  c.result)
            << c.extra;
        if (c.result)
        {
            EXPECT_EQ(ReadFile(Target()), kManifest);
            EXPECT_TRUE(
                WaitUntil([&] { return Contains(socks.LogText().substr(before), connected); }, 5s))
                << socks.LogText();
        }
    }
    // The log names each connection microsocks made; only the accepted login made one.
    SleepFor(100ms);
    const std::string log = socks.LogText();
    EXPECT_EQ(log.find(connected), log.rfind(connected)) << log;
    EXPECT_EQ(m_server.ConnectionCount(), 1);
}

TEST_F(Download, AnEmptySocksHostConnectsDirectly)
{
    // Nothing listens on the proxy port: only a direct connection succeeds.
    const unsigned short unused = FreeLoopbackPort();
    const std::string text = "ProxyHost=,Port=" + std::to_string(unused) + ",Type=SOCKET5";
    EXPECT_TRUE(DownloadFile(Url("/CheckUpdate.xml"), Target(), Proxy(text)));
    EXPECT_EQ(ReadFile(Target()), kManifest);
    EXPECT_EQ(m_server.ConnectionCount(), 1);
}

TEST_F(Download, AProxyThatDoesNotAnswerFails)
{
    const unsigned short unused = FreeLoopbackPort();
    for (const std::string type : {"HTTP", "SOCKET4", "SOCKET5"})
    {
        EXPECT_FALSE(
            DownloadFile(Url("/CheckUpdate.xml"), Target(), Proxy(ProxyText(type, unused))))
            << type;
        EXPECT_EQ(ReadFile(Target()), "") << type;
    }
    EXPECT_EQ(m_server.ConnectionCount(), 0);
}
} // namespace
