// The link on the client application's own port, 10102.
#include "AceLogCapture.h"
#include "PeerProcess.h"
#include "Platform.h"
#include "Subprocess.h"
#include "UpdateClient.h"

#include <ace/Init_ACE.h>
#include <ace/MEM_Addr.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace TestSupport;

// The process is prepared and ACE initialised before the peer or any ACE address is used; the
// ACE::fini near the end balances this init.
TEST(ClientLinkPort, UpdaterReachesThePeerOnItsDefaultPort)
{
    Platform::PrepareProcess();
    ACE::init();
    PeerProcess peer;
    PeerProcess::Options options;
    options.port = 10102;
    ASSERT_TRUE(peer.Start(options)) << peer.Errors();
    ASSERT_EQ(peer.Port(), 10102);

    // The peer's name is this host's own numeric address (by host name, not
    // the loop-back name), with the port.
    ACE_TCHAR host[256] = {};
    ACE_MEM_Addr(10102).get_remote_addr().addr_to_string(host, 256, 1);
    const std::string peerName = "Peer Name :" + std::string(host) + "\r\n";
    // Guards the expected name's shape: it has to end with the port and CRLF, just as the
    // peer-name log line does.
    ASSERT_NE(peerName.find(":10102\r\n"), std::string::npos);

    auto* client = new CUpdateClient;
    {
        AceLogCapture log;
        ASSERT_TRUE(client->connect(10102));
        bool named = false;
        bool connected = false;
        for (const auto& [priority, text] : log.Lines())
        {
            // A line counts only when it opens with a parenthesised prefix that is followed by a
            // space and the whole expected peer name.
            named = named || (priority == LM_DEBUG && text.rfind("(", 0) == 0 &&
                              text.find(") " + peerName) != std::string::npos);
            connected = connected || (priority == LM_DEBUG && text == "connected to server\r\n");
        }
        EXPECT_TRUE(named) << peerName;
        EXPECT_TRUE(connected);
    }
    EXPECT_TRUE(client->SendText("Action: CheckVersion ###"));
    // The peer prints each message as its byte count, a space and its text; "Action: CheckVersion
    // ###" is 24 bytes.
    EXPECT_TRUE(peer.WaitForOutput("24 Action: CheckVersion ###\n", 5s)) << peer.Output();
    client->close();
    delete client;
    ACE::fini();

    // The client is closed and ACE finalised before this wait, so the peer sees the link end and
    // has to exit with 0.
    const auto status = peer.Wait(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(peer.Messages(), std::vector<std::string>{"Action: CheckVersion ###"});
}
