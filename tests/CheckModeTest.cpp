// End-to-end check mode: the real loopback executables against the reference
// client peer, a local update server and a probe listener.
#include "CheckRun.h"
#include "ProxyServers.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace
{
// Builds the served manifest. `general` is pasted verbatim into <general>, and each force entry
// becomes one <version> inside <force><valid>. `root` names the outer element, so a row can serve
// a wrong root. Example: Manifest("G", {"1.9"}) gives the XML declaration, then <update-info>,
// <general>G</general>, <force><valid><version>1.9</version></valid></force> and </update-info>,
// one per line. With no force entries an empty <valid> is still written.
std::string Manifest(const std::string& general, const std::vector<std::string>& force = {},
                     const std::string& root = "update-info")
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n<general>" +
                      general + "</general>\n<force><valid>";
    for (const std::string& entry : force)
        xml += "<version>" + entry + "</version>";
    return xml + "</valid></force>\n</" + root + ">\n";
}

// Nothing is escaped, so a caller can pass CDATA or markup as raw XML in the introduction.
std::string General(const std::string& version, const std::string& introduction = "New",
                    const std::string& uri = kUri)
{
    return "<version>" + version + "</version><introduction>" + introduction +
           "</introduction><downloadURI>" + uri + "</downloadURI>";
}

// Puts the lines every successful parse logs first, so a row names only the lines its run ends
// with.
std::vector<std::string> Lines(std::vector<std::string> more)
{
    std::vector<std::string> lines = ParsedManifestLines();
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// The two endings of a run whose manifest parsed: an offer completes the task, and no newer
// version logs this error instead.
const std::vector<std::string> kOfferEnd = {"task complete: TASK_CHECKVERSION"};
const std::vector<std::string> kNoNewVersion = {"ERROR: No new version is found"};

// One table row: the run's setup, then the exit code, messages in order, log bytes and manifest
// expectation that ExpectOutcome checks. Only WrongRoot sets manifestLeft.
struct CheckCase
{
    std::string name;
    CheckSetup setup;
    int exitCode;
    std::vector<std::string> messages;
    std::optional<std::string> log; // exact bytes; nullopt: no log file
    bool manifestLeft;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

// Only the manifest differs from a default setup, so the peer, server and probe run as usual.
CheckSetup Serving(const std::string& manifest)
{
    CheckSetup setup;
    setup.manifest = manifest;
    return setup;
}

std::vector<CheckCase> Cases()
{
    std::vector<CheckCase> cases;
    // The rows read as if the running version compares equal to 2.0.1.090818. This one is newer by
    // one in the last field, so it is offered but not forced.
    cases.push_back({"NewerVersion", Serving(Manifest(General("2.0.1.090819"))), 0,
                     {kAction, Offer("2.0.1.090819", "New", kUri, false)},
                     kOfferLog, false});
    // 1.0 is older, yet the exact entry 2.0.1.090818 in the force list makes the offer forced.
    cases.push_back({"ForcedByExactEntry",
                     Serving(Manifest(General("1.0"), {"1.9", "2.0.1.090818"})), 0,
                     {kAction, Offer("1.0", "New", kUri, true)}, ExpectedLog(Lines(kOfferEnd)),
                     false});
    // The running version lies inside 2.0.0 to 2.0.2, so the older 1.0 is still forced.
    cases.push_back({"ForcedByRange", Serving(Manifest(General("1.0"), {"2.0.0-2.0.2"})), 0,
                     {kAction, Offer("1.0", "New", kUri, true)}, ExpectedLog(Lines(kOfferEnd)),
                     false});
    // A range whose low end is above its high end matches nothing, and 1.0 is not newer, so
    // nothing is offered.
    cases.push_back({"ReversedRangeDoesNotForce",
                     Serving(Manifest(General("1.0"), {"2.0.2-2.0.0"})), 0,
                     {kAction, "CheckUpdate: no ###"}, ExpectedLog(Lines(kNoNewVersion)), false});
    // An empty low end leaves the range open below, and its high end includes the running version.
    cases.push_back({"EmptyLowEndForcesUpToItsHighEnd",
                     Serving(Manifest(General("1.0"), {"-2.0.1.090818"})), 0,
                     {kAction, Offer("1.0", "New", kUri, true)}, ExpectedLog(Lines(kOfferEnd)),
                     false});
    // An empty high end matches only 2.0 itself, which is not the running version.
    cases.push_back({"EmptyHighEndForcesOnlyItsLowEnd",
                     Serving(Manifest(General("1.0"), {"2.0-"})), 0,
                     {kAction, "CheckUpdate: no ###"}, ExpectedLog(Lines(kNoNewVersion)), false});
    // 90818 and 090818 compare as the same number, so the version is equal and not newer.
    cases.push_back({"LeadingZerosAreEqual", Serving(Manifest(General("2.0.1.90818"))), 0,
                     {kAction, "CheckUpdate: no ###"}, ExpectedLog(Lines(kNoNewVersion)), false});
    // A missing version element ends as "no new version", not as a corrupt file.
    cases.push_back({"NoVersionElement",
                     Serving(Manifest("<introduction>x</introduction>")), 0,
                     {kAction, "CheckUpdate: no ###"}, ExpectedLog(Lines(kNoNewVersion)), false});
    // The offer carries the CDATA content unwrapped, with its markup and non-ASCII characters
    // unchanged.
    cases.push_back(
        {"CdataAndNonAsciiIntroduction",
         Serving(Manifest(General("3.0", "<![CDATA[<b>Größer</b> & ✓]]>"))), 0,
         {kAction, Offer("3.0", "<b>Größer</b> & ✓", kUri, false)},
         kOfferLog, false});
    // "###" and a newline inside the introduction are expected in the offer verbatim.
    cases.push_back({"IntroductionWithSeparator",
                     Serving(Manifest(General("3.0", "a###b\nc"))), 0,
                     {kAction, Offer("3.0", "a###b\nc", kUri, false)},
                     kOfferLog, false});
    // Empty and self-closed elements give empty strings, and the version is still offered.
    cases.push_back(
        {"EmptyFields",
         Serving(Manifest("<version>3.0</version><introduction/><downloadURI></downloadURI>")), 0,
         {kAction, Offer("3.0", "", "", false)}, kOfferLog, false});
    // The parse fails at the root, so the log stops at the corrupt-file lines. This is the one row
    // that expects the downloaded manifest to stay.
    cases.push_back(
        {"WrongRoot", Serving(Manifest(General("3.0"), {}, "updateinfo")), 0,
         {kAction, "Error: FileCorrupt ###"},
         ExpectedLog({"starting task: TASK_CHECKVERSION", "now downloading CheckUpdate.xml!",
                      "download CheckUpdate.xml successed!", "Start parsing CheckUpdate.xml",
                      "UPDATEFILE PARSE ERROR: updateinfo node not found",
                      "CheckUpdate.xml NOT succesfully parsed", "analy CheckUpdate.xml failed!",
                      "ERROR: file corrupt"}),
         true});
    // A manifest that is not found, no update server and no probe listener
    // are rows of the fault matrix.
    CheckSetup noClient = Serving(Manifest(General("3.0")));
    // With no peer there are no messages and exit code 255. The log left by an earlier run is
    // expected byte for byte unchanged.
    noClient.peer = false;
    noClient.earlierLog = "earlier run";
    cases.push_back({"NothingListensOnTheClientPort", noClient, 255, {}, "earlier run", false});
    CheckSetup clientLeaves = Serving(Manifest(General("3.0")));
    // The peer closes after receiving kAction. The run still exits 0 and writes the full offer
    // log.
    clientLeaves.peerOptions.closeAfter = 1;
    cases.push_back({"ClientClosesAfterTheFirstMessage", clientLeaves, 0, {kAction},
                     kOfferLog, false});
    CheckSetup lowerCase = Serving(Manifest(General("3.0")));
    // The first parameter is not exactly "Install", so this is check mode and the outcome matches
    // a plain check.
    lowerCase.args = {"install", "/bin/false"};
    cases.push_back({"LowerCaseInstallIsCheckMode", lowerCase, 0,
                     {kAction, Offer("3.0", "New", kUri, false)}, kOfferLog,
                     false});
    return cases;
}

// Combine runs every case once per executable; the first element is the executable path.
class CheckMode : public ::testing::TestWithParam<std::tuple<const char*, CheckCase>>
{
protected:
    void SetUp() override
    {
        // Rows whose executable LacksDisplay rejects are skipped, not failed.
        if (LacksDisplay(std::get<0>(GetParam())))
            GTEST_SKIP() << "no X display";
    }
    CheckRun m_run;
};

class CheckModeProxy : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        if (LacksDisplay(GetParam()))
            GTEST_SKIP() << "no X display";
    }
    CheckRun m_run;
};
} // namespace

TEST_P(CheckMode, ClientLogAndExitStatusAreExact)
{
    const auto& [updater, c] = GetParam();
    const CheckResult result = m_run.Run(updater, c.setup);
    EXPECT_TRUE(result.status.exited);
    ExpectOutcome(result, c.exitCode, c.messages, c.log, c.manifestLeft);
    // A build without a manifest key asks for no signature.
    EXPECT_EQ(result.serverLog.find(".minisig"), std::string::npos) << result.serverLog;
}

// Names are the executable kind plus the case name. They must be unique, which is why every case
// name is distinct.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckMode,
    ::testing::Combine(::testing::Values(TARNWICK_UPDATER_HEADLESS, TARNWICK_UPDATER_GUI),
                       ::testing::ValuesIn(Cases())),
    [](const auto& row) {
        return std::string(IsGtkUpdater(std::get<0>(row.param)) ? "Gui_" : "Headless_") +
               std::get<1>(row.param).name;
    });

TEST_P(CheckModeProxy, AProxyOnTheCommandLineCarriesTheDownload)
{
    // The password appears only on the command line, so finding it on stderr would mean the run
    // echoed it.
    const std::string password = "s3cret-Pa55";
    TinyProxy proxy;
    ASSERT_TRUE(proxy.Start("tom", password));
    CheckSetup setup;
    setup.manifest = Manifest(General("3.0"));
    setup.args = {"ProxyHost=127.0.0.1,Port=" + std::to_string(proxy.Port()) +
                  ",Type=HTTP,Authentication=true,UserName=tom,Password=" + password};
    const CheckResult result = m_run.Run(GetParam(), setup);
    EXPECT_EQ(result.status.code, 0);
    EXPECT_EQ(result.messages,
              (std::vector<std::string>{kAction, Offer("3.0", "New", kUri, false)}));
    EXPECT_EQ(result.log, kOfferLog);
    // The proxy's log must show a CONNECT to the loopback update port, proving the download went
    // through the proxy.
    EXPECT_NE(proxy.LogText().find("CONNECT 127.0.0.1:" +
                                   std::to_string(TARNWICK_LOOPBACK_UPDATE_PORT)),
              std::string::npos)
        << proxy.LogText();
    EXPECT_EQ(result.err.find(password), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Executables, CheckModeProxy,
                         ::testing::Values(TARNWICK_UPDATER_HEADLESS, TARNWICK_UPDATER_GUI),
                         [](const auto& row) { return IsGtkUpdater(row.param) ? "Gui" : "Headless"; });
