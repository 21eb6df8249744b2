// Check mode of a build with a manifest public key, end to end: the real
// -signed loopback executables, manifests signed by the real minisign tool,
// the reference client peer and the local update server.
#include "CheckRun.h"
#include "Minisign.h"
#include "ProxyServers.h"

#include <functional>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace
{
// Builds the served update-info XML. Rows differ only in version, and the introduction "New"
// matches the one in kOffer.
std::string Manifest(const std::string& version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update-info><general><version>" +
           version + "</version><introduction>New</introduction><downloadURI>" + kUri +
           "</downloadURI></general></update-info>\n";
}

// The message expected from the client when version 3.0 is offered.
const std::string kOffer = Offer("3.0", "New");

// Log lines every row shares: the manifest is fetched first, and then the signature download
// starts.
const std::vector<std::string> kToSignature = {
    "starting task: TASK_CHECKVERSION",    "now downloading CheckUpdate.xml!",
    "download CheckUpdate.xml successed!", "now downloading CheckUpdate.xml.minisig!"};

std::vector<std::string> Then(std::vector<std::string> more)
{
    std::vector<std::string> lines = kToSignature;
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// What follows a good signature. Parsing starts only after the verified line, so an unverified
// manifest is never parsed.
const std::vector<std::string> kVerified = {
    "download CheckUpdate.xml.minisig successed!", "CheckUpdate.xml signature verified",
    "Start parsing CheckUpdate.xml", "CheckUpdate.xml succesfully parsed",
    "analy CheckUpdate.xml successed!"};

std::vector<std::string> Verified(std::vector<std::string> more)
{
    std::vector<std::string> lines = Then(kVerified);
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// After a failed verification the log gives the reason, then the corrupt-file error, and no
// parsing lines.
std::vector<std::string> NotVerified(const std::string& why)
{
    return Then({"download CheckUpdate.xml.minisig successed!",
                 "CheckUpdate.xml signature NOT verified: " + why, "ERROR: file corrupt"});
}

// A signature that could not be fetched ends as a server error rather than a corrupt file, and
// verification is never attempted.
const std::vector<std::string> kSignatureNotDownloaded =
    Then({"download CheckUpdate.xml.minisig failed!", "ERROR: server error"});

// Splits on '\n' without keeping it; a final newline adds no empty line, but two newlines in a row
// do. For "a\nb\n": end is 1, "a" is pushed and start becomes 2. Then end is 3, "b" is pushed and
// start becomes 4, the size, so the loop ends with two lines. When no newline is left, npos makes
// substr take the rest.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();)
    {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// What a row serves: the manifest and its signature, made at run time.
using Scene = std::function<void(CheckSetup&)>;

// Captures version and legacy by value, so the signing runs later, when the row's scene is
// applied. The Legacy row passes true and the Prehashed row takes the default.
Scene Signed(const std::string& version, bool legacy = false)
{
    return [=](CheckSetup& setup) {
        setup.manifest = Manifest(version);
        // An empty string from MinisignSign counts as a failed signing, which the test body
        // rejects.
        setup.signature = MinisignSign(BuildTestKey(), *setup.manifest, legacy);
    };
}

struct SignedCase
{
    const char* name;
    Scene scene;
    std::string outcome; // the client's second message
    std::vector<std::string> log;
    bool filesLeft; // the manifest and its signature stay in the temp folder
};

// Gives gtest the row's name to print, since the scene is a function object.
void PrintTo(const SignedCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<SignedCase> Cases()
{
    const std::string corrupt = "Error: FileCorrupt ###";
    const std::string serverError = "Error: ServerError ###";
    const std::vector<std::string> offerEnd = {"Check Version Complete!",
                                               "task complete: TASK_CHECKVERSION"};
    return {
        {"Prehashed", Signed("3.0"), kOffer, Verified(offerEnd), false},
        {"Legacy", Signed("3.0", true), kOffer, Verified(offerEnd), false},
        {"VerifiedButNothingNewer", Signed("1.0"), "CheckUpdate: no ###",
         Verified({"ERROR: No new version is found"}), false},
        {"ManifestByteChanged",
         [](CheckSetup& setup) {
             // The signature covers the 3.0 manifest, but the 4.0 text is what gets served.
             Signed("3.0")(setup);
             setup.manifest = Manifest("4.0");
         },
         corrupt, NotVerified("the signature does not match the manifest"), true},
        {"AnotherKey",
         [](CheckSetup& setup) {
             // The second key's files live in this folder only while the scene runs. An ASSERT
             // here returns only from the lambda, which is why the test body checks
             // HasFatalFailure.
             TempDir dir;
             MinisignKey other;
             ASSERT_TRUE(MakeMinisignKey(dir.Path(), other));
             setup.manifest = Manifest("3.0");
             setup.signature = MinisignSign(other, *setup.manifest);
         },
         corrupt, NotVerified("the manifest was signed by another key"), true},
        {"TruncatedSignature",
         [](CheckSetup& setup) {
             Signed("3.0")(setup);
             // Halving the file cuts it off before the trusted comment line.
             setup.signature = setup.signature->substr(0, setup.signature->size() / 2);
         },
         corrupt, NotVerified("the signature file has no trusted comment"), true},
        {"GarbageSignature",
         [](CheckSetup& setup) {
             setup.manifest = Manifest("3.0");
             // Bytes that do not start with an untrusted comment line.
             setup.signature = std::string("\x89PNG\r\n\x1a\n garbage");
         },
         corrupt, NotVerified("the signature file does not begin with an untrusted comment"),
         true},
        {"TrustedCommentAltered",
         [](CheckSetup& setup) {
             Signed("3.0")(setup);
             // Rewrites the third line, the trusted comment, with a different timestamp and keeps
             // the other lines, so the comment no longer matches its signature. Only four lines
             // are put back, each ending in '\n'.
             std::vector<std::string> lines = Lines(*setup.signature);
             lines[2] = "trusted comment: timestamp:0\tfile:CheckUpdate.xml\thashed";
             setup.signature =
                 lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n";
         },
         corrupt, NotVerified("the trusted comment does not match its signature"), true},
        {"SignatureMissing", [](CheckSetup& setup) { setup.manifest = Manifest("3.0"); },
         serverError, kSignatureNotDownloaded, true},
        {"SignatureServerError",
         [](CheckSetup& setup) {
             Signed("3.0")(setup);
             // The signature URL is served from the server's "/status/500" route, and the log
             // expects the same failed download as when no signature exists.
             setup.signatureRoute = "/status/500";
         },
         serverError, kSignatureNotDownloaded, true},
        {"SignatureLargerThanASignature",
         [](CheckSetup& setup) {
             Signed("3.0")(setup);
             // A 20000-byte reply at the signature URL is likewise expected to end as a failed
             // download.
             setup.signatureRoute = "/big?bytes=20000";
         },
         serverError, kSignatureNotDownloaded, true},
    };
}

// Each row runs as a pair of an executable path and a case.
class SignedCheck : public ::testing::TestWithParam<std::tuple<const char*, SignedCase>>
{
protected:
    void SetUp() override
    {
        // LacksDisplay is asked about this row's executable, so only the rows it reports are
        // skipped.
        if (LacksDisplay(std::get<0>(GetParam())))
            GTEST_SKIP() << "no X display";
    }
    CheckRun m_run;
};
} // namespace

TEST_P(SignedCheck, OnlyAVerifiedManifestIsBelieved)
{
    const auto& [updater, c] = GetParam();
    CheckSetup setup;
    // Scenes fill the setup at run time, so keys and signatures are made here for each row.
    c.scene(setup);
    // A fatal failure inside a scene only left the lambda, so stop before running the updater.
    ASSERT_FALSE(HasFatalFailure());
    // No signature at all is allowed, as in the SignatureMissing row, but an empty one means
    // minisign produced nothing.
    ASSERT_TRUE(!setup.signature || !setup.signature->empty()) << "minisign failed";
    const CheckResult result = m_run.Run(updater, setup);
    EXPECT_TRUE(result.status.exited);
    ExpectOutcome(result, 0, {kAction, c.outcome}, ExpectedLog(c.log), c.filesLeft);
    // The signature file stays exactly when the manifest does: on every failing row, and not after
    // a verified check.
    EXPECT_EQ(result.signatureLeft, c.filesLeft);
    // Every row, including those whose signature is missing or refused, must have requested the
    // .minisig path, so the client always asks for it after the manifest.
    EXPECT_NE(result.serverLog.find("GET /Tarnwick2.0/configupdate/Win32/"
                                    "Beta_CheckUpdate.xml.minisig HTTP/1.1\n"),
              std::string::npos)
        << result.serverLog;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignedCheck,
    ::testing::Combine(::testing::Values(TARNWICK_UPDATER_HEADLESS_SIGNED,
                                         TARNWICK_UPDATER_GUI_SIGNED),
                       ::testing::ValuesIn(Cases())),
    [](const auto& row) {
        // Case names repeat for both executables, so a prefix chosen by IsGtkUpdater keeps the
        // test names unique.
        return std::string(IsGtkUpdater(std::get<0>(row.param)) ? "Gui_" : "Headless_") +
               std::get<1>(row.param).name;
    });

TEST(SignedCheckProxy, TheSignatureTakesTheManifestsProxy)
{
    TinyProxy proxy;
    ASSERT_TRUE(proxy.Start());
    CheckSetup setup;
    Signed("3.0")(setup);
    // The proxy text uses the Key=Value format that CProxySetting::Read parses and points at the
    // local proxy's port.
    setup.args = {"ProxyHost=127.0.0.1,Port=" + std::to_string(proxy.Port()) + ",Type=HTTP"};
    CheckRun run;
    const CheckResult result = run.Run(TARNWICK_UPDATER_HEADLESS_SIGNED, setup);
    // Exactly the action and the offer arrive, so the signature fetched through the proxy
    // verified.
    EXPECT_EQ(result.messages, (std::vector<std::string>{kAction, kOffer}));
    // Two tunnels through the proxy: the manifest's and the signature's.
    const std::string connect =
        "CONNECT 127.0.0.1:" + std::to_string(TARNWICK_LOOPBACK_UPDATE_PORT);
    const std::string log = proxy.LogText();
    const size_t first = log.find(connect);
    ASSERT_NE(first, std::string::npos) << log;
    // Searching again from just past the first match finds a second CONNECT, one for the manifest
    // and one for the signature.
    EXPECT_NE(log.find(connect, first + 1), std::string::npos) << log;
}

// About a minute: the signature's download gives up after 60 s without a
// byte, as the manifest's does.
TEST(SlowSignedCheck, SignatureServerStalls)
{
    CheckRun run;
    CheckSetup setup;
    Signed("3.0")(setup);
    setup.signatureRoute = "/stall";
    // The peer waits up to 120 s, so it outlasts the updater's own wait, and the whole run is
    // capped at 100 s.
    setup.peerOptions.timeoutSeconds = 120;
    const CheckResult result = run.Run(TARNWICK_UPDATER_HEADLESS_SIGNED, setup, 100s);
    EXPECT_TRUE(result.status.exited);
    ExpectOutcome(result, 0, {kAction, "Error: ServerError ###"},
                  ExpectedLog(kSignatureNotDownloaded), true);
    // At least 59 s shows the updater waited out its timeout, and under 90 s shows it gave up by
    // itself well before the cap.
    EXPECT_GE(result.elapsed, 59s);
    EXPECT_LT(result.elapsed, 90s);
}
