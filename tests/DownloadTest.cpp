// The download against real local servers and proxies on loopback.
#include "DownloadFile.h"
#include "HttpTestServer.h"
#include "PlantedFile.h"
#include "ProxyServers.h"
#include "ProxySetting.h"
#include "RefusingPort.h"
#include "Subprocess.h"
#include "TempDir.h"

#include <chrono>
#include <clocale>
#include <curl/curl.h>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>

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

// A download as the check task makes it.
bool Fetch(const wxString& url, const wxString& path, const CProxySetting& proxy)
{
    return DownloadFile(url, path, proxy, ManifestDownloadLimits());
}

// The check task's limits with another stall limit.
CDownloadLimits StallAfter(long seconds)
{
    CDownloadLimits limits = ManifestDownloadLimits();
    limits.stallSeconds = seconds;
    return limits;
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
        ASSERT_TRUE(Fetch(Url("/sentinel.txt"), m_dir / "sentinel", CProxySetting()));
        EXPECT_EQ(m_server.ConnectionCount(), 1) << m_server.LogText();
    }

    TempDir m_dir;
    HttpTestServer m_server;
};

TEST_F(Download, StoresTheBodyByteForByte)
{
    EXPECT_TRUE(Fetch(Url("/CheckUpdate.xml"), Target(), CProxySetting()));
    EXPECT_EQ(ReadFile(Target()), kManifest);
    EXPECT_TRUE(Fetch(Url("/bytes.bin"), Target(), CProxySetting()));
    EXPECT_EQ(ReadFile(Target()), AllBytes());
    EXPECT_TRUE(Fetch(Url("/big?bytes=3000000"), Target(), CProxySetting()));
    EXPECT_EQ(ReadFile(Target()).size(), 3000000u);
    EXPECT_TRUE(Fetch(Url("/CheckUpdate.xml"), Target(), CProxySetting()));
    EXPECT_EQ(ReadFile(Target()), kManifest); // the longer file was truncated
}

TEST_F(Download, OnlyTheSchemeHttpAsWrittenIsFetched)
{
    const std::string rest = "127.0.0.1:" + std::to_string(m_server.Port()) + "/CheckUpdate.xml";
    for (const std::string& url : {"https://" + rest, "HTTP://" + rest, "Http://" + rest,
                                   "ftp://" + rest, rest, std::string()})
    {
        EXPECT_FALSE(Fetch(url, Target(), CProxySetting())) << url;
        EXPECT_FALSE(FileExists(Target())) << url;
    }
    ExpectNoConnectionSoFar();
}

TEST_F(Download, AMissingFolderFailsBeforeAnyConnection)
{
    const std::string target = m_dir / "missing/CheckUpdate.xml";
    EXPECT_FALSE(Fetch(Url("/CheckUpdate.xml"), target, CProxySetting()));
    EXPECT_FALSE(FileExists(target));
    ExpectNoConnectionSoFar();
}

TEST_F(Download, AnHttpErrorStatusIsAFinishedTransferThatKeepsThePage)
{
    for (const std::string code : {"404", "500"})
    {
        EXPECT_TRUE(Fetch(Url("/status/" + code), Target(), CProxySetting())) << code;
        const std::string page = ReadFile(Target());
        EXPECT_TRUE(Contains(page, "<html")) << page;
        EXPECT_TRUE(Contains(page, "Error code: " + code)) << page;
    }
    EXPECT_TRUE(Fetch(Url("/no-such-file.xml"), Target(), CProxySetting()));
    EXPECT_TRUE(Contains(ReadFile(Target()), "Error code: 404"));
}

TEST_F(Download, ABodyCutShortFailsAndKeepsWhatArrived)
{
    EXPECT_FALSE(Fetch(Url("/cutoff"), Target(), CProxySetting()));
    EXPECT_EQ(ReadFile(Target()), std::string(100, 'x'));
}

TEST_F(Download, AServerThatGoesSilentIsGivenUp)
{
    for (const std::string path : {"/stall", "/stall-after-headers"})
    {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(DownloadHttpFile(Url(path), Target(), CProxySetting(), StallAfter(2))) << path;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, 1500ms) << path; // it was the stall limit that ended it
        EXPECT_LT(elapsed, 30s) << path;
        EXPECT_EQ(ReadFile(Target()), "") << path;
    }
}

TEST_F(Download, ASlowTransferThatKeepsMovingIsNotCutOff)
{
    // Four seconds of a few bytes every half second, against a 2 s stall limit.
    EXPECT_TRUE(DownloadHttpFile(Url("/slow?seconds=4"), Target(), CProxySetting(), StallAfter(2)));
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

    EXPECT_FALSE(Fetch(tooLong, Target(), CProxySetting()));
    EXPECT_FALSE(FileExists(Target()));
    {
        ScopedCType c("C");
        ASSERT_TRUE(c.Ok());
        // "é" has no form in the C locale's character set.
        EXPECT_FALSE(
            Fetch(wxString::FromUTF8(base + "\xC3\xA9"), Target(), CProxySetting()));
        EXPECT_FALSE(FileExists(Target()));
    }
    ExpectNoConnectionSoFar();

    // 1021 bytes and a two-byte "é" fit in UTF-8; 1022 and "é" do not.
    ScopedCType utf8("C.UTF-8");
    ASSERT_TRUE(utf8.Ok());
    const std::string ascii1021 = base + std::string(1021 - base.size(), 'a');
    EXPECT_FALSE(
        Fetch(wxString::FromUTF8(ascii1021 + "a\xC3\xA9"), Target(), CProxySetting()));
    EXPECT_FALSE(FileExists(Target()));
    EXPECT_EQ(m_server.ConnectionCount(), 1);
    EXPECT_TRUE(
        Fetch(wxString::FromUTF8(ascii1021 + "\xC3\xA9"), Target(), CProxySetting()));
    EXPECT_TRUE(Fetch(fits, Target(), CProxySetting()));
    EXPECT_TRUE(Contains(ReadFile(Target()), "Error code: 404"));
    EXPECT_EQ(m_server.ConnectionCount(), 3);
}

// A file size limit for this process (writes past it fail with EFBIG, as on
// a full disk), restored with the signal it raises at the end of the scope.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_previous) == 0;
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    bool Ok() const { return m_ok; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = SIG_DFL;
    bool m_ok = false;
};

TEST_F(Download, AWriteErrorFailsTheDownload)
{
    // A large body fails in fwrite; a small one stays in the stdio buffer
    // until fclose.
    ScopedFileSizeLimit limit(10);
    ASSERT_TRUE(limit.Ok());
    EXPECT_FALSE(Fetch(Url("/big?bytes=1000000"), Target(), CProxySetting()));
    EXPECT_FALSE(Fetch(Url("/CheckUpdate.xml"), Target(), CProxySetting()));
    EXPECT_EQ(m_server.ConnectionCount(), 2);
}

TEST_F(Download, ATargetThatIsNotARegularFileIsNeitherFollowedNorOpened)
{
    for (const PlantedFile::Kind kind : kAllPlantedKinds)
    {
        const std::string target = m_dir / (std::string(KindName(kind)) + ".xml");
        PlantedFile planted;
        ASSERT_TRUE(planted.Plant(kind, target)) << KindName(kind);
        bool result = true;
        EXPECT_TRUE(planted.RunsWithoutBlocking(
            [&] { result = Fetch(Url("/CheckUpdate.xml"), target, CProxySetting()); }))
            << KindName(kind);
        EXPECT_FALSE(result) << KindName(kind);
        EXPECT_TRUE(planted.Untouched()) << KindName(kind);
    }
    // A device is not a regular file either.
    EXPECT_FALSE(Fetch(Url("/CheckUpdate.xml"), "/dev/null", CProxySetting()));
    ExpectNoConnectionSoFar();
}

// What a transfer left behind under a size limit.
struct SizeCase
{
    std::string name;
    std::string route;
    std::optional<long long> limit; // nullopt: the check task's own; 0: none
    bool result;
    long long left; // bytes in the file afterwards
};

// Test names show the row's name, not its bytes.
void PrintTo(const SizeCase& c, std::ostream* out)
{
    *out << c.name;
}

class DownloadSizeLimit : public Download, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(DownloadSizeLimit, ABodyPastTheLimitIsAFailedDownloadCutAtTheLimit)
{
    const SizeCase& c = GetParam();
    CDownloadLimits limits = ManifestDownloadLimits();
    limits.maxBytes = c.limit.value_or(limits.maxBytes);
    EXPECT_EQ(DownloadFile(Url(c.route), Target(), CProxySetting(), limits), c.result);
    const std::string left = ReadFile(Target());
    ASSERT_EQ(static_cast<long long>(left.size()), c.left);
    // What was kept is the body's start: bytes 0, 1, ..., 255, 0, ...
    for (size_t i = 0; i < left.size(); i += 4099)
        ASSERT_EQ(static_cast<unsigned char>(left[i]), i % 256) << i;
    EXPECT_EQ(m_server.ConnectionCount(), 1);
}

const long long kManifestMax = ManifestDownloadLimits().maxBytes;
const std::string kManifestMaxText = std::to_string(kManifestMax);
const std::string kPastManifestMax = std::to_string(kManifestMax + 1);

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadSizeLimit,
    ::testing::Values(
        // Announced longer than the limit: refused before the body is written.
        SizeCase{"AnnouncedOneByteTooLong", "/big?bytes=65537", 65536, false, 0},
        SizeCase{"AnnouncedFarTooLong", "/big?bytes=100000000", 65536, false, 0},
        SizeCase{"AnnouncedPastTheManifestLimit", "/big?bytes=" + kPastManifestMax, {}, false, 0},
        // Not announced: written up to the limit, then cut off.
        SizeCase{"UnannouncedOneByteTooLong", "/big?bytes=65537&length=none", 65536, false, 65536},
        SizeCase{"Endless", "/endless", 65536, false, 65536},
        SizeCase{"EndlessPastTheManifestLimit", "/endless", {}, false, kManifestMax},
        // Exactly the limit is accepted, announced or not.
        SizeCase{"AnnouncedExactly", "/big?bytes=65536", 65536, true, 65536},
        SizeCase{"UnannouncedExactly", "/big?bytes=65536&length=none", 65536, true, 65536},
        SizeCase{"AnnouncedExactlyTheManifestLimit", "/big?bytes=" + kManifestMaxText, {}, true,
                 kManifestMax},
        SizeCase{"UnannouncedExactlyTheManifestLimit",
                 "/big?bytes=" + kManifestMaxText + "&length=none", {}, true, kManifestMax},
        // No limit.
        SizeCase{"NoLimit", "/big?bytes=" + kPastManifestMax + "&length=none", 0, true,
                 kManifestMax + 1}),
    [](const auto& row) { return row.param.name; });

TEST_F(Download, ABodyThatTricklesPastTheOverallLimitIsGivenUp)
{
    // A byte every 0.2 s keeps the 2 s stall rule quiet; the 3 s overall
    // limit ends it.
    const CDownloadLimits limits{0, 2, 3};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(DownloadHttpFile(Url("/trickle?every=0.2"), Target(), CProxySetting(), limits));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 2500ms);
    EXPECT_LT(elapsed, 30s);
    const std::string left = ReadFile(Target());
    EXPECT_GT(left.size(), 3u);
    EXPECT_EQ(left, std::string(left.size(), 't'));
}

TEST_F(Download, AnHttpProxyCarriesTheTransferThroughATunnel)
{
    TinyProxy proxy;
    ASSERT_TRUE(proxy.Start());
    EXPECT_TRUE(
        Fetch(Url("/CheckUpdate.xml"), Target(), Proxy(ProxyText("HTTP", proxy.Port()))));
    EXPECT_EQ(ReadFile(Target()), kManifest);
    const std::string log = proxy.LogText();
    EXPECT_TRUE(Contains(log, "CONNECT 127.0.0.1:" + std::to_string(m_server.Port()) + " HTTP/1.1"))
        << log;
    EXPECT_TRUE(Contains(log, "Established connection to host \"127.0.0.1\"")) << log;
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
        EXPECT_FALSE(Fetch(Url("/CheckUpdate.xml"), Target(),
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
        EXPECT_FALSE(Fetch(Url("/CheckUpdate.xml"), Target(), Proxy(text))) << text;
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
            Fetch(Url("/CheckUpdate.xml"), Target(), Proxy(ProxyText(c.type, dante.Port()))))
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

// A proxy that asks for a login, of each kind the download speaks to.
struct LoginProxy
{
    const char* name;
    std::string type;
    std::function<std::unique_ptr<ProxyProcess>()> start; // started with updater / s3cret
    // The same login turned off, in the way each kind is written.
    std::string loginOff;
    // Logged for each tunnel asked for, whatever the login (empty: nothing).
    std::function<std::string(unsigned short server)> asked;
    // Logged once the proxy opened a connection to the server.
    std::function<std::string(unsigned short server)> opened;
};

class DownloadThroughLoginProxy : public Download,
                                  public ::testing::WithParamInterface<LoginProxy>
{
};

TEST_P(DownloadThroughLoginProxy, OnlyTheRightLoginCarriesTheTransfer)
{
    const LoginProxy& kind = GetParam();
    const std::unique_ptr<ProxyProcess> proxy = kind.start();
    ASSERT_TRUE(proxy);
    const std::string asked = kind.asked(m_server.Port());
    const std::string opened = kind.opened(m_server.Port());
    struct Case
    {
        std::string extra;
        bool result;
    };
    for (const Case& c : {Case{",Authentication=true,UserName=updater,Password=s3cret", true},
                          Case{",Authentication=true,UserName=updater,Password=wrong", false},
                          Case{kind.loginOff, false}})
    {
        const size_t before = proxy->LogText().size();
        EXPECT_EQ(Fetch(Url("/CheckUpdate.xml"), Target(),
                        Proxy(ProxyText(kind.type, proxy->Port(), c.extra))),
                  c.result)
            << c.extra;
        if (c.result)
        {
            EXPECT_EQ(ReadFile(Target()), kManifest);
            EXPECT_TRUE(
                WaitUntil([&] { return Contains(proxy->LogText().substr(before), opened); }, 5s))
                << proxy->LogText();
        }
        // A proxy answers a login only after deciding on it, and logs a
        // connection before answering: what it logged for a refused login
        // is complete once the download returned.
        const std::string log = proxy->LogText().substr(before);
        EXPECT_TRUE(asked.empty() || Contains(log, asked)) << c.extra << "\n" << log;
        EXPECT_EQ(Contains(log, opened), c.result) << c.extra << "\n" << log;
    }
    // Once the proxy has ended, its log is whole: it names a connection to
    // the server once, for the accepted login, and only that one arrived.
    proxy->Stop();
    const std::string log = proxy->LogText();
    EXPECT_EQ(log.find(opened), log.rfind(opened)) << log;
    EXPECT_EQ(m_server.ConnectionCount(), 1);
}

template <class Proxy>
std::function<std::unique_ptr<ProxyProcess>()> StartWithLogin()
{
    return []
    {
        auto proxy = std::make_unique<Proxy>();
        return proxy->Start("updater", "s3cret") ? std::unique_ptr<ProxyProcess>(std::move(proxy))
                                                 : nullptr;
    };
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DownloadThroughLoginProxy,
    ::testing::Values(
        // tinyproxy: Basic authentication on the CONNECT.
        LoginProxy{"HttpBasic", "HTTP", StartWithLogin<TinyProxy>(),
                   ",Authentication=false,UserName=updater,Password=s3cret",
                   [](unsigned short server)
                   { return "CONNECT 127.0.0.1:" + std::to_string(server); },
                   [](unsigned short) { return std::string("Established connection"); }},
        // microsocks: SOCKS5 user name and password.
        LoginProxy{"Socks5", "SOCKET5", StartWithLogin<MicroSocks>(),
                   ",UserName=updater,Password=s3cret",
                   [](unsigned short) { return std::string(); },
                   [](unsigned short server)
                   { return "connected to 127.0.0.1:" + std::to_string(server); }}),
    [](const ::testing::TestParamInfo<LoginProxy>& row) { return row.param.name; });

TEST_F(Download, AnEmptySocksHostConnectsDirectly)
{
    // Nothing listens on the proxy port: only a direct connection succeeds.
    const RefusingPort unused;
    ASSERT_NE(unused.Port(), 0);
    const std::string text = "ProxyHost=,Port=" + std::to_string(unused.Port()) + ",Type=SOCKET5";
    EXPECT_TRUE(Fetch(Url("/CheckUpdate.xml"), Target(), Proxy(text)));
    EXPECT_EQ(ReadFile(Target()), kManifest);
    EXPECT_EQ(m_server.ConnectionCount(), 1);
}

TEST_F(Download, AProxyThatDoesNotAnswerFails)
{
    const RefusingPort unused;
    ASSERT_NE(unused.Port(), 0);
    for (const std::string type : {"HTTP", "SOCKET4", "SOCKET5"})
    {
        EXPECT_FALSE(
            Fetch(Url("/CheckUpdate.xml"), Target(), Proxy(ProxyText(type, unused.Port()))))
            << type;
        EXPECT_EQ(ReadFile(Target()), "") << type;
    }
    EXPECT_EQ(m_server.ConnectionCount(), 0);
}
} // namespace
