// The updater's link client against the reference client peer, over the
// real shared-memory stream, on free ports.
#include "AceLogCapture.h"
#include "PeerProcess.h"
#include "Platform.h"
#include "RefusingPort.h"
#include "Subprocess.h"
#include "TalkingListener.h"
#include "TempDir.h"
#include "UpdateClient.h"

#include <ace/Init_ACE.h>
#include <ace/TP_Reactor.h>
#include <csignal>
#include <filesystem>
#include <glob.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace
{
// Registered as a global environment, so ACE is initialised once before the binary's first test
// and finalised after its last, not once per test.
class AceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        Platform::PrepareProcess();
        ACE::init();
    }
    void TearDown() override { ACE::fini(); }
};
// AddGlobalTestEnvironment takes ownership of the environment; keeping its result in a namespace
// constant makes the registration run during static initialisation.
const auto* const g_ace = ::testing::AddGlobalTestEnvironment(new AceEnvironment);

// Records every piece that the updater's handler is given.
class RecordingHandler : public CClientHandler
{
public:
    // The client creates the handler, not the test, so what it records lives in static fields; the
    // mutex guards them because the test thread polls them while pieces are being recorded.
    static std::mutex lock;
    static std::vector<int> counts;
    static std::vector<bool> zeroAfter;

protected:
    int on_ipc_read(ACE_MEM_Stream& stream, const char* data, int count) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            counts.push_back(count);
            // For each piece, notes whether the byte right after it is zero; data[count] is read
            // only when count is below read_size, so a piece that fills read_size is always
            // recorded as false.
            zeroAfter.push_back(count < read_size && data[count] == '\0');
        }
        // Recording only observes: the base handler still gets every piece and decides what the
        // link does with it.
        return CClientHandler::on_ipc_read(stream, data, count);
    }
};
std::mutex RecordingHandler::lock;
std::vector<int> RecordingHandler::counts;
std::vector<bool> RecordingHandler::zeroAfter;

class RecordingClient : public Qor::IPC::App::Memory::Client<RecordingHandler>
{
public:
    // Each client gets its own reactor; passing true makes the ACE_Reactor delete the TP_Reactor
    // implementation it wraps.
    RecordingClient() { set_reactor(new ACE_Reactor(new ACE_TP_Reactor, true)); }
    int Send(const std::string& bytes)
    {
        // Returns the handler's send result unchanged; the tests expect it to equal the byte
        // count, 10 for "still here".
        return handler->send(bytes.data(), static_cast<int>(bytes.size()));
    }
};

std::string Utf8(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

class ClientLink : public ::testing::Test
{
protected:
    // Every acceptor pool file found after a test has to exist already before it, so a test that
    // leaves a pool file behind fails in TearDown.
    void SetUp() override { m_poolFilesBefore = AcceptorPoolFiles(); }
    void TearDown() override
    {
        if (m_client)
        {
            m_client->close();
            m_client.reset();
        }
        const std::set<std::string> after = AcceptorPoolFiles();
        for (const std::string& file : after)
            EXPECT_TRUE(m_poolFilesBefore.count(file)) << "left behind: " << file;
    }

    void StartPeer(PeerProcess::Options options = {})
    {
        ASSERT_TRUE(m_peer.Start(options)) << m_peer.Errors();
    }
    CUpdateClient& Client()
    {
        if (!m_client)
            m_client = std::make_unique<CUpdateClient>();
        return *m_client;
    }
    // The peer's normal end after the updater closed the link.
    void ExpectPeerSawTheClose()
    {
        // The order matters: the close has to reach the peer before the peer can print "closed",
        // exit on its own with 0 and remove the pool folder it reported.
        Client().close();
        EXPECT_TRUE(m_peer.WaitForOutput("closed\n", 5s)) << m_peer.Output();
        const auto status = m_peer.Wait(5s);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 0) << m_peer.Errors();
        EXPECT_FALSE(m_peer.PoolFolder().empty());
        EXPECT_FALSE(FileExists(m_peer.PoolFolder()));
    }

    PeerProcess m_peer;
    std::unique_ptr<CUpdateClient> m_client;
    std::set<std::string> m_poolFilesBefore;
};
} // namespace

TEST_F(ClientLink, EachTextArrivesAsOneMessageOfItsUtf8BytesUpToTheFirstNul)
{
    StartPeer();
    ASSERT_TRUE(Client().connect(m_peer.Port()));
    EXPECT_TRUE(Client().is_connected());

    const wxString description = wxString::FromUTF8("Description: Größe ✓ 日本 😀###");
    // Each case pairs a text with the bytes the peer has to receive and the line it prints: byte
    // count, space, then the text with control bytes escaped. The embedded-NUL case has length 7
    // yet delivers only "abc", printed as "3 abc". The last text is 19 bytes, with tab, backslash,
    // CR, LF and 0x01 each counting as one byte.
    const struct
    {
        wxString text;
        std::string bytes;
        std::string line; // as the peer prints it
    } cases[] = {
        {"Action: CheckVersion ###", "Action: CheckVersion ###", "24 Action: CheckVersion ###"},
        {description, Utf8(description), std::to_string(Utf8(description).size()) + " " +
                                             Utf8(description)},
        {wxString(L"abc\0def", 7), "abc", "3 abc"},
        {"tab\there\\back\r\nctl\x01", "tab\there\\back\r\nctl\x01",
         "19 tab\\there\\\\back\\r\\nctl\\x01"},
    };
    for (const auto& item : cases)
        EXPECT_TRUE(Client().SendText(item.text));

    // Messages arrive asynchronously, so the test waits until all four are there before comparing
    // them in order.
    ASSERT_TRUE(WaitUntil([&] { return m_peer.Messages().size() == std::size(cases); }, 5s))
        << m_peer.Output();
    const std::vector<std::string> messages = m_peer.Messages();
    const std::string output = m_peer.Output();
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(messages[i], cases[i].bytes);
        // The newlines on both sides make each expected line match a whole output line, not part
        // of a longer one.
        EXPECT_NE(output.find("\n" + cases[i].line + "\n"), std::string::npos) << output;
    }
    ExpectPeerSawTheClose();
}

TEST_F(ClientLink, TextThatGivesNoBytesSendsNothing)
{
    StartPeer();
    ASSERT_TRUE(Client().connect(m_peer.Port()));
    // An empty text and a text whose first character is NUL both give zero bytes, so SendText
    // returns false and sends nothing, while the link stays up.
    EXPECT_FALSE(Client().SendText(""));
    EXPECT_FALSE(Client().SendText(wxString(L"\0abc", 4)));
    EXPECT_TRUE(Client().is_connected());
    EXPECT_TRUE(Client().SendText("after"));
    ASSERT_TRUE(m_peer.WaitForOutput("5 after\n", 5s)) << m_peer.Output();
    EXPECT_EQ(m_peer.Messages(), std::vector<std::string>{"after"});
    ExpectPeerSawTheClose();
}

TEST_F(ClientLink, LongMessageFromThePeerIsReadInPiecesAndDropped)
{
    {
        // The recorded pieces are static and survive earlier tests, so they are cleared before the
        // peer starts.
        std::lock_guard<std::mutex> guard(RecordingHandler::lock);
        RecordingHandler::counts.clear();
        RecordingHandler::zeroAfter.clear();
    }
    PeerProcess::Options options;
    // The 12000 bytes arrive as two pieces, 10240 and then 12000 - 10240 = 1760; only the shorter
    // second piece is followed by a zero byte.
    options.sendBytes = 12000;
    StartPeer(options);
    // A local RecordingClient replaces CUpdateClient so the pieces can be seen; because it is not
    // m_client, the test closes it here rather than TearDown.
    RecordingClient client;
    ASSERT_TRUE(client.connect(m_peer.Port()));
    const bool read = WaitUntil(
        [] {
            std::lock_guard<std::mutex> guard(RecordingHandler::lock);
            return RecordingHandler::counts.size() >= 2;
        },
        5s);
    EXPECT_TRUE(read);
    {
        std::lock_guard<std::mutex> guard(RecordingHandler::lock);
        EXPECT_EQ(RecordingHandler::counts, (std::vector<int>{10240, 1760}));
        EXPECT_EQ(RecordingHandler::zeroAfter, (std::vector<bool>{false, true}));
    }
    EXPECT_TRUE(client.is_connected());
    EXPECT_EQ(client.Send("still here"), 10);
    EXPECT_TRUE(m_peer.WaitForOutput("10 still here\n", 5s)) << m_peer.Output();
    client.close();
    EXPECT_TRUE(m_peer.WaitForOutput("closed\n", 5s));
}

TEST_F(ClientLink, AfterThePeerClosedSendTextFailsAndTheProcessLivesOn)
{
    PeerProcess::Options options;
    // closeAfter = 1 makes the peer close after the first message, printing "3 one" and then
    // "closing".
    options.closeAfter = 1;
    StartPeer(options);
    ASSERT_TRUE(Client().connect(m_peer.Port()));
    EXPECT_TRUE(Client().SendText("one"));
    ASSERT_TRUE(WaitUntil([&] { return !Client().is_connected(); }, 5s));
    EXPECT_FALSE(Client().SendText("two"));
    // Two closes follow on a link the peer already ended; the peer's status is checked afterwards,
    // so neither close may end the process.
    Client().close();
    Client().close();

    const auto status = m_peer.Wait(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
    EXPECT_NE(m_peer.Output().find("3 one\nclosing\n"), std::string::npos) << m_peer.Output();
    EXPECT_EQ(m_peer.Messages(), std::vector<std::string>{"one"});
}

TEST_F(ClientLink, ConnectWithNobodyListeningFailsAtOnce)
{
    // RefusingPort supplies a port that nothing accepts on; connect has to fail in under 2 s
    // rather than wait out a time-out.
    const RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    const unsigned short port = refusing.Port();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Client().connect(port));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(Client().is_connected());
    EXPECT_FALSE(Client().SendText("nobody"));
}

TEST_F(ClientLink, ConnectWhileConnectedFailsAndLeavesTheLinkAlone)
{
    StartPeer();
    ASSERT_TRUE(Client().connect(m_peer.Port()));
    EXPECT_FALSE(Client().connect(m_peer.Port()));
    EXPECT_TRUE(Client().is_connected());
    EXPECT_TRUE(Client().SendText("one link"));
    EXPECT_TRUE(m_peer.WaitForOutput("8 one link\n", 5s)) << m_peer.Output();
    ExpectPeerSawTheClose();
    Client().close(); // a second close does nothing
}

TEST_F(ClientLink, KeepListeningPeerServesConnectionsInARow)
{
    PeerProcess::Options options;
    options.extraArgs = {"--keep-listening"};
    StartPeer(options);
    // With --keep-listening the peer serves connections one after another. Its whole output is
    // compared, and it grows each run by the 5-byte "run N" line and "closed", so any extra line
    // fails.
    std::string expected = "listening " + std::to_string(m_peer.Port()) + "\n";
    for (int run = 1; run <= 3; ++run)
    {
        CUpdateClient client;
        ASSERT_TRUE(client.connect(m_peer.Port())) << "run " << run;
        EXPECT_TRUE(client.SendText("run " + std::to_string(run)));
        client.close();
        expected += "5 run " + std::to_string(run) + "\nclosed\n";
        EXPECT_TRUE(WaitUntil([&] { return m_peer.Output() == expected; }, 5s))
            << m_peer.Output();
    }
    EXPECT_EQ(m_peer.Messages(), (std::vector<std::string>{"run 1", "run 2", "run 3"}));
    // After SIGTERM the peer exits normally with 128 plus the signal number, rather than being
    // ended by the signal, and removes its pool folder.
    m_peer.Kill(SIGTERM);
    const auto status = m_peer.Wait(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 128 + SIGTERM);
    EXPECT_FALSE(FileExists(m_peer.PoolFolder()));
}

TEST_F(ClientLink, KeepListeningPeerEndsOnItsTimeOutAfterTheLastConnection)
{
    PeerProcess::Options options;
    options.extraArgs = {"--keep-listening"};
    // With a 3-second time-out the peer ends on its own after the last connection with code 3; the
    // 15-second wait leaves room for that.
    options.timeoutSeconds = 3;
    StartPeer(options);
    {
        CUpdateClient client;
        ASSERT_TRUE(client.connect(m_peer.Port()));
        EXPECT_TRUE(client.SendText("once"));
        client.close();
    }
    const auto status = m_peer.Wait(15s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 3);
    EXPECT_EQ(m_peer.Output(), "listening " + std::to_string(m_peer.Port()) + "\n4 once\nclosed\n");
    EXPECT_FALSE(FileExists(m_peer.PoolFolder()));
}

// Each bad argument has to make the peer exit with 2, print nothing on stdout and write one error
// line plus the --help hint on stderr.
TEST(ClientPeerUsage, BadArgumentsSayWhatIsWrongInOneLineAndAHint)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
        {{"--port", "abc"}, "bad value for --port: \"abc\" (a number from 0 to 65535)"},
        {{"--port", "65536"}, "bad value for --port: \"65536\" (a number from 0 to 65535)"},
        {{"--timeout", "0"}, "bad value for --timeout: \"0\" (a number from 1 to 86400)"},
        {{"--close-after"}, "--close-after needs a value"},
        {{"--abort-after", "0"},
         "bad value for --abort-after: \"0\" (a number from 1 to 1073741824)"},
        {{"--keep"}, "unknown option --keep"},
    };
    for (const auto& [args, message] : table)
    {
        Subprocess::Options options;
        // argv[0] is the peer program path given by the build, and the bad arguments follow it.
        options.argv = {TARNWICK_CLIENT_PEER};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        const CapturedRun run = RunCaptured(options, 10s);
        EXPECT_TRUE(run.status.exited);
        EXPECT_EQ(run.status.code, 2) << message;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "tarnwick-client-peer: " + message +
                      "\nTry 'tarnwick-client-peer --help' for more information.\n");
    }
}

TEST_F(ClientLink, CloseOfANeverConnectedClientDoesNothing)
{
    // Closing a client that never connected returns without effect, and TearDown closes it a third
    // time.
    Client().close();
    Client().close();
    EXPECT_FALSE(Client().is_connected());
    EXPECT_FALSE(Client().SendText("never"));
}

TEST_F(ClientLink, MessageLargerThanThePeersPoolEndsTheLinkWithoutACrash)
{
    PeerProcess::Options options;
    // With a 4096-byte pool on the peer, a 12000-byte text cannot fit. SendText still returns
    // true, but the link then counts as disconnected, and the peer ends normally having received
    // only "fits".
    options.poolSize = 4096;
    StartPeer(options);
    ASSERT_TRUE(Client().connect(m_peer.Port()));
    EXPECT_TRUE(Client().SendText("fits"));
    ASSERT_TRUE(m_peer.WaitForOutput("4 fits\n", 5s)) << m_peer.Output();

    {
        AceLogCapture log;
        // The stream's error is logged and the bytes dropped; the stream is
        // not used again.
        EXPECT_TRUE(Client().SendText(wxString('x', 12000)));
        bool logged = false;
        for (const auto& [priority, text] : log.Lines())
            logged = logged || (priority == LM_ERROR && text.find(" send \r\n") != std::string::npos);
        EXPECT_TRUE(logged);
    }
    EXPECT_FALSE(Client().is_connected());
    EXPECT_FALSE(Client().SendText("after"));
    ExpectPeerSawTheClose();
    EXPECT_EQ(m_peer.Messages(), std::vector<std::string>{"fits"});
}

namespace
{
// Each row's name becomes its test name and is what gtest prints for it.
struct BadListener
{
    const char* name;
    std::string reply; // what it sends on accepting; empty: nothing at all
};

void PrintTo(const BadListener& listener, std::ostream* out)
{
    *out << listener.name;
}

// Builds raw bytes from small integers, one char per value, so NULs and 0xFF can be written
// inline.
std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int value : values)
        bytes += static_cast<char>(value);
    return bytes;
}

// Deriving from ClientLink keeps its TearDown check that no pool file is left behind.
class ConnectToABadListener : public ClientLink, public ::testing::WithParamInterface<BadListener>
{
};
} // namespace

TEST_P(ConnectToABadListener, FailsWithinItsTimeAndWritesNothing)
{
    TempDir cwd;
    const std::string precious = cwd.MakeDirs("keep") + "/precious";
    WriteFile(precious, "precious");
    std::string reply = GetParam().reply;
    // The marker is replaced by a reply laid out like the other rows: two zero bytes, the name
    // length low byte first, then the name with its NUL. For example, a 40-byte path gives length
    // 41 and the bytes 0, 0, 41, 0.
    if (reply == "@PRECIOUS@")
    {
        // A well-formed handshake naming an existing file that is no pool.
        const std::string name = precious + '\0';
        reply = Bytes({0, 0, static_cast<int>(name.size() & 0xFF),
                       static_cast<int>(name.size() >> 8)}) +
                name;
    }
    // Port 0 lets the system pick a free port, and the listener sends the reply when it accepts.
    TalkingListener listener(0, reply);

    const auto oldCwd = std::filesystem::current_path();
    // The client runs with the temporary folder as its working directory, so any relative file it
    // might create lands there and shows up in the listing; the old directory is restored right
    // after connect.
    std::filesystem::current_path(cwd.Path());
    const auto start = std::chrono::steady_clock::now();
    const bool connected = Client().connect(listener.Port());
    const auto took = std::chrono::steady_clock::now() - start;
    std::filesystem::current_path(oldCwd);

    EXPECT_FALSE(connected);
    EXPECT_LT(took, 5s);
    EXPECT_FALSE(Client().is_connected());
    EXPECT_FALSE(Client().SendText("anyone?"));
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(cwd.Path()))
        entries.push_back(entry.path().filename().string());
    // Only the pre-made keep folder may be present, and the precious file has to keep its content.
    EXPECT_EQ(entries, std::vector<std::string>{"keep"});
    EXPECT_EQ(ReadFile(precious), "precious");
}

// Row lengths follow the same layout: 13 is "garbage-name" plus NUL and 12 is "/etc/passwd" plus
// NUL. 0xFFFF promises far more than the 300 bytes sent, and 8 covers "/tmp/abc" with no NUL.
INSTANTIATE_TEST_SUITE_P(
    ClientLink, ConnectToABadListener,
    ::testing::Values(
        BadListener{"Silent", ""},
        BadListener{"HttpAnswer", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        BadListener{"StrategyThenSilence", Bytes({0, 0})},
        BadListener{"UnknownStrategy", Bytes({7, 0, 5, 0}) + "abcd"},
        BadListener{"RelativeFileName", Bytes({0, 0, 13, 0}) + "garbage-name" + Bytes({0})},
        BadListener{"NameLongerThanAPath", Bytes({0, 0, 0xFF, 0xFF}) + std::string(300, 'a')},
        BadListener{"NameWithoutItsEnd", Bytes({0, 0, 8, 0}) + "/tmp/abc"},
        BadListener{"SystemFile", Bytes({0, 0, 12, 0}) + "/etc/passwd" + Bytes({0})},
        BadListener{"FileThatIsNoPool", "@PRECIOUS@"}),
    [](const ::testing::TestParamInfo<BadListener>& row) { return row.param.name; });
