// What the integrator's and the release engineer's guides and the manual page
// say about the real programs: the acceptor example as printed, the client's
// pool files, the folder the installer is told, the proxy port, and the
// manifest's encodings.
#include "CheckRun.h"
#include "PeerProcess.h"
#include "DownloadFile.h"
#include "FolderSetting.h"
#include "HttpTestServer.h"
#include "ProxyServers.h"
#include "ProxySetting.h"
#include "Subprocess.h"
#include "TcpListener.h"
#include "TempDir.h"
#include "UpdateInfo.h"
#include "UpdateLog.h"

#include <ace/MEM_Acceptor.h>
#include <ace/MEM_Addr.h>
#include <ace/MEM_Stream.h>
#include <curl/curl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace
{
// No size or overall limit; a stall of ten seconds ends a download that hangs.
const CDownloadLimits kTenSecondStall{0, 10, 0};
const std::string kClientVersion = "2.0.1.090818";
// Where Serve writes the manifest, relative to the web root. Serve creates its folder first.
const std::string kManifestPath = "Tarnwick2.0/configupdate/Win32/Beta_CheckUpdate.xml";

// The download address in every built manifest, expected back in the offer message.
const std::string kDownloadUri = "http://downloads.example/setup.exe";

// Builds a minimal manifest offering version 3.0 at kDownloadUri. The introduction is inserted as
// is, so it must not contain XML markup characters.
std::string Manifest(const std::string& introduction)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update-info><general>"
           "<version>3.0</version><introduction>" +
           introduction +
           "</introduction><downloadURI>" + kDownloadUri + "</downloadURI></general></update-info>\n";
}

// The update server and the probe of the loopback updater, and a HOME for it.
class LoopbackCheck : public ::testing::Test
{
protected:
    // Prepares the local folder under HOME and the web root, writes the manifest, starts the
    // update server on the loopback update port and last requires the probe listener to be open.
    // The && chain stops at the first failure, so a false return may leave the server unstarted.
    bool Serve(const std::string& manifest)
    {
        m_home.MakeDirs("AppData/Local/Tarnwick2");
        m_www.MakeDirs("Tarnwick2.0/configupdate/Win32");
        return WriteFile(m_www / kManifestPath, manifest) &&
               m_server.Start(m_www.Path(), TARNWICK_LOOPBACK_UPDATE_PORT) && m_probe.Ok();
    }

    TempDir m_home;
    TempDir m_www;
    HttpTestServer m_server;
    // Opened on the probe port when the fixture is built, before the test body runs, so Serve only
    // has to check Ok.
    TcpListener m_probe{TARNWICK_LOOPBACK_PROBE_PORT};
};

// The fenced block of the document that starts with firstLine.
std::string Block(const std::string& document, const std::string& firstLine)
{
    // Searching for the whole line between newlines keeps a mention of firstLine inside running
    // text from matching. A missing line gives the empty string, which the tests assert against.
    const size_t start = document.find("\n" + firstLine + "\n");
    if (start == std::string::npos)
        return "";
    const size_t end = document.find("\n```", start + 1);
    // The block runs from firstLine through the newline before the closing fence, or to the end
    // when no fence follows. For "a\nX\nbody\n```", start is 1, end is 8 and the result is
    // "X\nbody\n".
    return document.substr(start + 1, end - start);
}
} // namespace

TEST_F(LoopbackCheck, TheGuidesAcceptorExampleBuildsAsPrintedAndReceivesTheOutcome)
{
    const std::string guide = ReadFile(TARNWICK_SOURCE_DIR "/docs/integration.md");
    const std::string source = Block(guide, "// acceptor.cpp: a minimal client end of the link.");
    ASSERT_NE(source, "");
    // This block's first line is the command itself, so running the whole block through the shell
    // compiles the example exactly as the guide prints it.
    const std::string build = Block(guide, "g++ -std=c++17 -Wall -Wextra acceptor.cpp -o acceptor "
                                           "$(pkg-config --cflags --libs ACE)");
    ASSERT_NE(build, "");

    TempDir work;
    ASSERT_TRUE(WriteFile(work / "acceptor.cpp", source));
    Subprocess::Options compile;
    // The shell expands the $(pkg-config ...) substitution in the printed command.
    compile.argv = {"/bin/sh", "-c", build};
    compile.cwd = work.Path();
    compile.stderrPath = work / "compile.err";
    const ExitStatus compiled = RunProcess(compile, 300s);
    // On failure the compiler's messages go into the assertion message.
    ASSERT_TRUE(compiled.exited && compiled.code == 0) << ReadFile(work / "compile.err");
    EXPECT_EQ(ReadFile(work / "compile.err"), ""); // no warnings either

    // With the demo's manifest, it prints what the guide shows.
    ASSERT_TRUE(Serve(ReadFile(TARNWICK_SOURCE_DIR "/tools/demo/Beta_CheckUpdate.xml")));
    // This block starts with the prompt and command line. Only the lines after it, taken further
    // down, are the expected output.
    const std::string shown =
        Block(guide, "$ ./acceptor \"$PWD/build/app/updater2.0/updater/"
                     "tarnwick-updater-headless-loopback\"");
    ASSERT_NE(shown, "");
    // Pool files from elsewhere may already exist. Comparing against this snapshot afterwards
    // shows that the run added or removed none.
    const std::set<std::string> poolFilesBefore = AcceptorPoolFiles();
    Subprocess::Options run;
    run.argv = {work / "acceptor", TARNWICK_UPDATER_HEADLESS};
    run.env = {{"HOME", m_home.Path()}};
    run.stdoutPath = work / "out";
    const ExitStatus status = RunProcess(run, 60s);
    EXPECT_TRUE(status.exited && status.code == 0);
    EXPECT_EQ(ReadFile(work / "out"), shown.substr(shown.find('\n') + 1));
    EXPECT_EQ(AcceptorPoolFiles(), poolFilesBefore);

    // A relative path is refused: the updater takes its folder from it.
    run.argv = {work / "acceptor", "tarnwick-updater-headless"};
    EXPECT_EQ(RunProcess(run, 20s).code, 2);
}

namespace
{
// One pool size, and whether an offer of about 5,000 bytes fits in it.
struct PoolCase
{
    const char* name;
    size_t poolSize;
    bool messageFits;
};

// gtest names and prints each row by its name alone.
void PrintTo(const PoolCase& c, std::ostream* out)
{
    *out << c.name;
}

// Reuses LoopbackCheck's server, HOME and probe for each pool size.
class ClientPool : public LoopbackCheck, public ::testing::WithParamInterface<PoolCase>
{
};
} // namespace

// A message that does not fit is lost, and the pool file stays although both
// ends close normally.
TEST_P(ClientPool, AnOfferThatDoesNotFitIsLostAndLeavesThePoolFile)
{
    const PoolCase& c = GetParam();
    const std::string introduction(4900, 'x'); // an offer of about 5,000 bytes
    ASSERT_TRUE(Serve(Manifest(introduction)));
    TempDir pool;
    ACE_MEM_Acceptor acceptor;
    // The shared-memory pool gets the row's size: 4096 bytes cannot hold the 4900-character
    // introduction, and 1 MiB can.
    acceptor.init_buffer_size(static_cast<ACE_OFF_T>(c.poolSize));
    // Pool files are created in this temporary folder under the MEM_Acceptor prefix, so the count
    // further down finds only the files this acceptor left.
    acceptor.mmap_prefix((pool / "MEM_Acceptor").c_str());
    // The acceptor listens before the updater starts, so the updater's connection has somewhere to
    // arrive. The accept call then waits at most 10 s.
    ASSERT_EQ(acceptor.open(ACE_MEM_Addr(10102), 1), 0);

    Subprocess updater;
    Subprocess::Options options;
    options.argv = {TARNWICK_UPDATER_HEADLESS};
    options.env = {{"HOME", m_home.Path()}};
    ASSERT_TRUE(updater.Start(options));
    ACE_MEM_Stream stream;
    ACE_Time_Value connectWait(10);
    ASSERT_EQ(acceptor.accept(stream, nullptr, &connectWait), 0);
    std::vector<std::string> messages;
    // The buffer matches the pool, so any message that fits the pool also fits one read.
    std::vector<char> buffer(c.poolSize);
    // Each recv is taken as one whole message. The loop ends on the peer's close, an error or 30 s
    // without data, each of which returns 0 or less.
    for (;;)
    {
        ACE_Time_Value readWait(30);
        const ssize_t size = stream.recv(buffer.data(), buffer.size(), &readWait);
        if (size <= 0)
            break;
        messages.emplace_back(buffer.data(), static_cast<size_t>(size));
    }
    stream.close();
    acceptor.close();
    const auto status = updater.Wait(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);

    // The action message always arrives; the offer arrives only when it fit the pool.
    const std::vector<std::string> expected =
        c.messageFits ? std::vector<std::string>{kAction, Offer("3.0", introduction, kDownloadUri)}
                      : std::vector<std::string>{kAction};
    EXPECT_EQ(messages, expected);
    size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(pool.Path()))
        left += entry.path().filename().string().rfind("MEM_Acceptor", 0) == 0;
    EXPECT_EQ(left, c.messageFits ? 0u : 1u);
}

// The lambda gives each instance the row's name.
INSTANTIATE_TEST_SUITE_P(Sizes, ClientPool,
                         ::testing::Values(PoolCase{"Pool4KiB", 4096, false},
                                           PoolCase{"Pool1MiB", 1024 * 1024, true}),
                         [](const auto& row) { return std::string(row.param.name); });

namespace
{
struct StartCase
{
    const char* name;
    // How the updater is named: "absolute", "PATH" or "relative".
    std::string how;
    bool absoluteFolder; // true: the installer is told the program's folder
    std::string folder;  // otherwise: the folder the installer is told
};

void PrintTo(const StartCase& c, std::ostream* out)
{
    *out << c.name;
}

class StartedBy : public ::testing::TestWithParam<StartCase>
{
};
} // namespace

TEST_P(StartedBy, TheInstallerIsToldTheFolderOfThePathAsReceived)
{
    const StartCase& c = GetParam();
    const std::filesystem::path program(TARNWICK_UPDATER_HEADLESS);
    // The folder keeps its trailing slash, as the absolute case expects it in the installer's
    // arguments.
    const std::string folder = program.parent_path().string() + "/";
    const std::string name = program.filename().string();
    TempDir home;
    home.MakeDirs("AppData/Local/Tarnwick2");
    // The fixture script is expected to write to the file named by TARNWICK_RECORD its own path
    // and then its arguments, one per line.
    const std::string installer = std::string(TARNWICK_FIXTURES_DIR) + "/record-installer.sh";

    Subprocess::Options options;
    options.env = {{"HOME", home.Path()}, {"TARNWICK_RECORD", home / "record"}};
    // env starts the program with the name exactly as given here.
    if (c.how == "absolute")
        options.argv = {program.string()};
    else if (c.how == "PATH")
        options.argv = {"/usr/bin/env", "PATH=" + folder + ":/usr/bin:/bin", name};
    else
        options.argv = {"/usr/bin/env", "./" + name};
    // Running in the program's folder makes "./name" resolve to the same program in the relative
    // case.
    options.cwd = folder;
    // Every launch form gets the same trailing arguments: the Install command and the installer to
    // run.
    options.argv.insert(options.argv.end(), {"Install", installer});
    EXPECT_EQ(RunProcess(options, 20s).code, 255);
    // The installer may write its record after the updater has exited, so the file is polled for
    // up to 10 s.
    ASSERT_TRUE(WaitUntil([&] { return FileExists(home / "record"); }, 10s));
    // The expected folder follows the path as received: the program's folder with its slash for an
    // absolute path, "./" for "./name", and "/" for a bare name found through PATH.
    EXPECT_EQ(ReadFile(home / "record"), installer + "\n/DRAVOPATH=" +
                                             (c.absoluteFolder ? folder : c.folder) +
                                             "\n/INSTALL=NORMAL\n");
}

INSTANTIATE_TEST_SUITE_P(Paths, StartedBy,
                         ::testing::Values(StartCase{"AbsolutePath", "absolute", true, ""},
                                           StartCase{"ThroughPATH", "PATH", false, "/"},
                                           StartCase{"RelativePath", "relative", false, "./"}),
                         [](const auto& row) { return std::string(row.param.name); });

namespace
{
// Builds a proxy setting from its text form, the comma-separated key=value list the tests write.
CProxySetting Proxy(const std::string& text)
{
    CProxySetting proxy;
    proxy.Read(wxString::FromUTF8(text));
    return proxy;
}

class ProxyPort : public ::testing::TestWithParam<const char*>
{
protected:
    // libcurl's global state is set up once for the suite and torn down after its last row.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }
    TempDir m_dir;
};
} // namespace

// No usable Port: libcurl's default proxy port. A listener stands in for the
// proxy and hangs up once the connection came, which ends the transfer.
TEST_P(ProxyPort, WithoutAPortTheProxyIsAskedOn1080)
{
    // Port 1080 must be free on this machine, because the listener plays the proxy there.
    auto proxy = std::make_unique<TcpListener>(1080);
    ASSERT_TRUE(proxy->Ok()) << "port 1080 is busy";
    bool downloaded = true;
    // The download runs on its own thread because Accept blocks this one until the connection
    // arrives.
    std::thread download([&] {
        downloaded = DownloadHttpFile("http://127.0.0.1:9/m.xml", m_dir / "m.xml", Proxy(GetParam()),
                                      kTenSecondStall);
    });
    EXPECT_GE(proxy->Accept(20s), 0);
    // Destroying the listener closes it, which hangs up the accepted connection and lets the
    // download return false.
    proxy.reset();
    download.join();
    EXPECT_FALSE(downloaded);
}

// No Port key, a Port that is not a number, and a key written " Port" with a leading space all
// leave the port unset.
INSTANTIATE_TEST_SUITE_P(Texts, ProxyPort,
                         ::testing::Values("ProxyHost=127.0.0.1,Type=SOCKET5",
                                           "ProxyHost=127.0.0.1,Port=x,Type=SOCKET4",
                                           "ProxyHost=127.0.0.1,Type=HTTP, Port=3128"));

namespace
{
// A file on a local server, and tinyproxy in front of it.
class ThroughTinyProxy : public ::testing::Test
{
protected:
    // Each test gets a fresh web root, HTTP server and proxy. libcurl's global state is set up per
    // test here, paired with TearDown.
    void SetUp() override
    {
        curl_global_init(CURL_GLOBAL_ALL);
        ASSERT_TRUE(WriteFile(www / "m.xml", "manifest"));
        ASSERT_TRUE(server.Start(www.Path()));
        ASSERT_TRUE(proxy.Start());
        // The proxy's port is kept as text for building setting strings.
        port = std::to_string(proxy.Port());
    }
    void TearDown() override { curl_global_cleanup(); }

    TempDir www;
    HttpTestServer server;
    TinyProxy proxy;
    std::string port;
};
} // namespace

TEST_F(ThroughTinyProxy, AProxyHostWithASchemeTakesThePortWrittenThere)
{
    // The CONNECT line the proxy logs for a tunnel to the test server.
    const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(server.Port());
    size_t tunnels = 0;
    // The second text also sets Port=9, yet the download must succeed, so the port written in the
    // ProxyHost URL is the one used.
    for (const std::string& text : {"ProxyHost=http://127.0.0.1:" + port + ",Type=HTTP",
                                    "ProxyHost=http://127.0.0.1:" + port + ",Port=9,Type=HTTP"})
    {
        EXPECT_TRUE(DownloadHttpFile(wxString::FromUTF8(server.Url("/m.xml")), www / "out",
                                     Proxy(text), kTenSecondStall))
            << text;
        EXPECT_EQ(ReadFile(www / "out"), "manifest") << text;
        // The proxy's own log shows the tunnel of this download.
        ++tunnels;
        // Counts the tunnel lines in the whole log. The count must equal the number of downloads
        // so far, so each pass checks that its own download added exactly one.
        const auto logged = [&] {
            const std::string log = proxy.LogText();
            size_t count = 0;
            // Searching again from one past each hit counts every occurrence.
            for (size_t at = log.find(tunnel); at != std::string::npos; at = log.find(tunnel, at + 1))
                ++count;
            return count == tunnels;
        };
        // The proxy may log after the download returns, so the count is polled for up to 5 s.
        EXPECT_TRUE(WaitUntil(logged, 5s)) << text << "\n" << proxy.LogText();
    }
}

namespace
{
struct EnvironmentCase
{
    const char* name;
    bool explicitProxy; // else no proxy type in the text
    std::string variable;
    // Whether this case's request is expected in the proxy's log.
    bool throughTheProxy;
};
} // namespace

// The proxy variables of the environment: used without a proxy type, and
// no_proxy even bypasses an explicit proxy.
TEST_F(ThroughTinyProxy, LibcurlReadsTheProxyVariablesOfTheEnvironment)
{
    const std::string target = "127.0.0.1:" + std::to_string(server.Port());
    const EnvironmentCase cases[] = {
        {"http_proxy without a type", false, "http_proxy", true},
        {"no_proxy with an explicit proxy", true, "no_proxy", false},
    };
    for (const EnvironmentCase& c : cases)
    {
        // Only log text written after this offset belongs to this case.
        const size_t logged = proxy.LogText().size();
        ::setenv(c.variable.c_str(),
                 c.variable == "no_proxy" ? "127.0.0.1" : ("http://127.0.0.1:" + port).c_str(), 1);
        const std::string text =
            c.explicitProxy ? "ProxyHost=127.0.0.1,Port=" + port + ",Type=HTTP" : "";
        EXPECT_TRUE(DownloadHttpFile(wxString::FromUTF8(server.Url("/m.xml")), www / "out",
                                     Proxy(text), kTenSecondStall))
            << c.name;
        ::unsetenv(c.variable.c_str());
        EXPECT_EQ(ReadFile(www / "out"), "manifest") << c.name;
        if (c.throughTheProxy)
        {
            // Polled because the proxy may write its line after the transfer ends.
            EXPECT_TRUE(WaitUntil(
                [&] { return proxy.LogText().find(target, logged) != std::string::npos; }, 5s))
                << c.name << "\n" << proxy.LogText();
        }
        else
        {
            // The server saw the request; the proxy, asked for nothing, logged nothing of it.
            EXPECT_EQ(proxy.LogText().find(target, logged), std::string::npos) << c.name;
        }
    }
}

namespace
{
struct EncodingCase
{
    const char* name;
    // The whole manifest file as raw bytes.
    std::string bytes;
    // Whether Parse should succeed and yield the introduction.
    bool wellFormed;
};

void PrintTo(const EncodingCase& c, std::ostream* out)
{
    *out << c.name;
}

// Writes a little-endian byte order mark, then each input byte followed by a zero byte. Every byte
// becomes the UTF-16 code unit of the same value, which for Latin-1 text is that same character.
// The closing tags are added here too.
std::string Utf16LittleEndian(const std::string& ascii, const std::string& latin1Intro)
{
    std::string out = "\xff\xfe";
    // std::string{ch, '\0'} keeps ch as a char, so a byte above 0x7F is appended unchanged.
    for (const char ch : ascii + latin1Intro + "</introduction></general></update-info>")
        out += std::string{ch, '\0'};
    return out;
}

// The same text as Latin-1 bytes here and as UTF-8 bytes below. The literal is split so that the
// hex escape does not swallow the "e" that follows it.
const std::string kLatin1 = "Gr\xf6\xdf"
                            "ere";
const std::string kUtf8 = "Gr\xc3\xb6\xc3\x9f"
                          "ere";
const std::string kBody = "<update-info><general><introduction>";
const std::string kEnd = "</introduction></general></update-info>";

class ManifestEncoding : public ::testing::TestWithParam<EncodingCase>
{
};
} // namespace

// The XML declaration's encoding is honoured; without one, UTF-8 is assumed.
TEST_P(ManifestEncoding, TheDeclarationDecides)
{
    const EncodingCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir / "m.xml", c.bytes));
    CFolderSetting folders;
    CUpdateLog log;
    CUpdateInfo info(folders, log);
    // Parse reports whether the file read as well-formed XML. A failed parse is expected to leave
    // the introduction empty.
    EXPECT_EQ(info.Parse(dir / "m.xml"), c.wellFormed);
    // A successful parse is expected to yield the same characters whatever the file's encoding, so
    // every successful row compares against the UTF-8 bytes.
    EXPECT_EQ(info.GetIntroduction().utf8_string(), c.wellFormed ? kUtf8 : "");
}

// Latin1Undeclared fails because, with no declaration, its Latin-1 bytes are read as UTF-8, where
// they are not valid.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ManifestEncoding,
    ::testing::Values(
        EncodingCase{"Utf8Declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + kBody + kUtf8 + kEnd,
                     true},
        EncodingCase{"Utf8Undeclared", kBody + kUtf8 + kEnd, true},
        EncodingCase{"Latin1Declared",
                     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + kBody + kLatin1 + kEnd, true},
        EncodingCase{"Latin1Undeclared", kBody + kLatin1 + kEnd, false},
        EncodingCase{"Utf16WithByteOrderMark",
                     Utf16LittleEndian("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + kBody, kLatin1),
                     true}),
    [](const auto& row) { return std::string(row.param.name); });
