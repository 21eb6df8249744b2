// The updater's own words on standard error when a start-up or a send goes
// wrong: what the integrator must change. The client's messages and the log
// are checked elsewhere and stay as they are.
#include "CheckRun.h"
#include "TcpListener.h"
#include "TempDir.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace
{
// 5000 bytes of introduction make the offer larger than the 4096-byte pool that the pool case
// sets.
const std::string kLongIntroduction(5000, 'x');
// The offer the long manifest leads to; only its size is used, inside the pool case's expected
// message.
const std::string kOffer = "Request: Update ###NewVersion:3.0###Description:" +
                           kLongIntroduction +
                           "###DownloadURI:http://downloads.example/setup.exe###"
                           "Install:normal###";

// The smallest manifest with a version, an introduction and a download address; the introduction
// is pasted in unescaped, so it must not contain markup.
std::string ManifestWith(const std::string& introduction)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update-info><general>"
           "<version>3.0</version><introduction>" +
           introduction +
           "</introduction><downloadURI>http://downloads.example/setup.exe</downloadURI>"
           "</general></update-info>\n";
}

struct MessageCase
{
    const char* name;
    // Returns what must live during the run, if anything.
    std::function<std::shared_ptr<void>(CheckSetup&, const TempDir& bareHome)> prepare;
    // The exit status the updater must end with: 255 where start-up fails, and 0 in the two cases
    // where it does not.
    int exitStatus;
    std::string message; // HOME in it stands for the run's home folder
};

// Lets gtest print a case by its name in failure output.
std::ostream& operator<<(std::ostream& out, const MessageCase& c)
{
    return out << c.name;
}

class UpdaterMessages : public ::testing::TestWithParam<MessageCase>
{
};

TEST_P(UpdaterMessages, SayWhatIsWrongOnStandardError)
{
    const MessageCase& c = GetParam();
    TempDir bareHome; // without AppData/Local/Tarnwick2
    CheckSetup setup;
    setup.manifest = ManifestWith("New");
    // The returned pointer keeps a helper such as the listener alive until the run has ended;
    // cases that need none return nullptr.
    const std::shared_ptr<void> keep = c.prepare(setup, bareHome);
    CheckRun run;
    const CheckResult result = run.Run(TARNWICK_UPDATER_HEADLESS, setup);
    // A run ended by a signal or by the timeout fails here, before its exit code is compared.
    ASSERT_TRUE(result.status.exited);
    EXPECT_EQ(result.status.code, c.exitStatus);
    std::string message = c.message;
    // Every HOME placeholder is replaced with the run's actual home path before the comparison.
    for (size_t at; (at = message.find("HOME")) != std::string::npos;)
        message.replace(at, 4, run.Home());
    // Only a substring match is required, so other text around the message on standard error does
    // not fail the test.
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterMessages,
    ::testing::Values(
        MessageCase{"FoldersCannotBeMade",
                    [](CheckSetup& setup, const TempDir& bareHome) {
                        // This home lacks the application folder, so creating the update folder
                        // under it fails; no peer is started.
                        setup.home = bareHome.Path();
                        setup.peer = false;
                        return nullptr;
                    },
                    255,
                    "\ntarnwick-updater: cannot create the folder "
                    "HOME/AppData/Local/Tarnwick2/update/ (No such file or directory): the "
                    "folder HOME/AppData/Local/Tarnwick2 must exist and be writable\n"
                    "Create Folder failed.\n"},
        MessageCase{"NobodyListensOnTheClientPort",
                    [](CheckSetup& setup, const TempDir&) {
                        setup.peer = false;
                        return nullptr;
                    },
                    255,
                    "\ntarnwick-updater: nobody answers on local port 10102: the client must "
                    "be listening there (ACE_MEM_Acceptor) before it starts the updater\n"},
        MessageCase{"ListenerThatNeverCompletesTheLink",
                    [](CheckSetup& setup, const TempDir&) {
                        // The plain TCP listener accepts connections on the client's port but
                        // never completes the link, so the updater's attempt runs out its timer.
                        setup.peer = false;
                        return std::make_shared<TcpListener>(10102);
                    },
                    255,
                    "\ntarnwick-updater: no link to the client on local port 10102 (Timer "
                    "expired): the client must be listening there (ACE_MEM_Acceptor) before it "
                    "starts the updater\n"},
        MessageCase{"OfferDidNotFitTheClientsPool",
                    [](CheckSetup& setup, const TempDir&) {
                        // With the long introduction the offer exceeds the 4096-byte pool, yet the
                        // run is still expected to exit with status 0.
                        setup.manifest = ManifestWith(kLongIntroduction);
                        setup.peerOptions.poolSize = 4096;
                        return nullptr;
                    },
                    0,
                    "\ntarnwick-updater: a message of " + std::to_string(kOffer.size()) +
                        " bytes did not fit the client's shared-memory pool of 4096 bytes; the "
                        "link is closed: the client must presize its pool "
                        "(ACE_MEM_Acceptor::init_buffer_size) for the longest offer\n"},
        MessageCase{"ConnectedToServerEndsItsLine",
                    [](CheckSetup&, const TempDir&) { return nullptr; }, 0,
                    "connected to server\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });
} // namespace
