// The manifest checker, run as a program on small manifests.
#include "BuildSettings.h"
#include "Minisign.h"
#include "Subprocess.h"
#include "TempDir.h"

#include <functional>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace
{
const std::string kFixtures = std::string(TARNWICK_FIXTURES_DIR) + "/manifest-check/";

using CheckerRun = CapturedRun;

CheckerRun RunChecker(const std::vector<std::string>& args)
{
    Subprocess::Options options;
    options.argv = {TARNWICK_MANIFEST_CHECK};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return RunCaptured(options, 30s);
}

struct DecisionCase
{
    const char* name;
    const char* file;
    const char* current; // nullptr: the build's own version
    int exitStatus;
    const char* decision;
};

std::ostream& operator<<(std::ostream& out, const DecisionCase& c)
{
    return out << c.name;
}

class ManifestCheckDecision : public ::testing::TestWithParam<DecisionCase>
{
};

TEST_P(ManifestCheckDecision, ReachesTheUpdatersDecision)
{
    const DecisionCase& c = GetParam();
    std::vector<std::string> args = {kFixtures + c.file};
    if (c.current)
        args.insert(args.end(), {"--current", c.current});
    const CheckerRun run = RunChecker(args);
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, c.exitStatus);
    EXPECT_NE(run.out.find(std::string("\ndecision: ") + c.decision + "\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ManifestCheckDecision,
    ::testing::Values(
        DecisionCase{"NewerVersion", "newer.xml", nullptr, 0,
                     "newer version offered (\"2.0.2.091201\" is newer than \"2.0.1.090818\")"},
        DecisionCase{"SameVersion", "newer.xml", "2.0.2.091201", 11,
                     "no new version (\"2.0.2.091201\" is not newer than \"2.0.2.091201\" and "
                     "no force entry covers it)"},
        DecisionCase{"LeadingZerosDoNotCount", "leading-zeros.xml", nullptr, 11,
                     "no new version (\"2.0.1.90818\" is not newer than \"2.0.1.090818\" and "
                     "no force entry covers it)"},
        DecisionCase{"ForcedWhateverTheOfferedVersion", "forced-old-version.xml", nullptr, 1,
                     "forced update (force entry 1 \"2.0.1.090818\" covers \"2.0.1.090818\")"},
        DecisionCase{"RangeBothEndsIncluded", "ranges.xml", nullptr, 1,
                     "forced update (force entry 4 \"2.0.0-2.0.2\" covers \"2.0.1.090818\")"},
        DecisionCase{"ReversedRangeCoversItsEndsOnly", "ranges.xml", "2.0.2", 1,
                     "forced update (force entry 1 \"2.0.2-2.0.0\" covers \"2.0.2\")"},
        DecisionCase{"EmptyLowEndCoversEverythingBelow", "ranges.xml", "1.2", 1,
                     "forced update (force entry 2 \"-1.5\" covers \"1.2\")"},
        DecisionCase{"EmptyHighEndCoversTheLowEndOnly", "ranges.xml", "2.1", 1,
                     "forced update (force entry 3 \"2.1-\" covers \"2.1\")"},
        DecisionCase{"AboveEveryRangeAndNotOlder", "ranges.xml", "2.1.5", 11,
                     "no new version (\"2.0.3\" is not newer than \"2.1.5\" and no force entry "
                     "covers it)"},
        DecisionCase{"BetweenRangesAndOlder", "ranges.xml", "2.0.2.5", 0,
                     "newer version offered (\"2.0.3\" is newer than \"2.0.2.5\")"},
        DecisionCase{"MissingVersionIsEmpty", "no-version.xml", nullptr, 11,
                     "no new version (\"\" is not newer than \"2.0.1.090818\" and no force entry "
                     "covers it)"},
        DecisionCase{"NotWellFormed", "not-well-formed.xml", nullptr, 10,
                     "file corrupt (the updater reports error 10)"},
        DecisionCase{"WrongRoot", "wrong-root.xml", nullptr, 10,
                     "file corrupt (the updater reports error 10)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManifestCheck, PrintsTheRecordTheParserLogAndTheClientMessage)
{
    const std::string file = kFixtures + "newer.xml";
    const CheckerRun run = RunChecker({file});
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(run.out,
              "manifest: " + file +
                  "\n"
                  "parser log:\n"
                  "  Start parsing newer.xml\n"
                  "  newer.xml succesfully parsed\n"
                  "record:\n"
                  "  version:      \"2.0.2.091201\"\n"
                  "  introduction: \"Faster searches & fewer stalls\"\n"
                  "  downloadURI:  \"http://downloads.example/setup-2.0.2.091201.exe\"\n"
                  "  force entries: 0\n"
                  "current version: \"" +
                  std::string(CURRENT_VERSION) +
                  "\"\n"
                  "decision: newer version offered (\"2.0.2.091201\" is newer than "
                  "\"2.0.1.090818\")\n"
                  "client message: \"Request: Update ###NewVersion:2.0.2.091201###"
                  "Description:Faster searches & fewer stalls###DownloadURI:"
                  "http://downloads.example/setup-2.0.2.091201.exe###Install:normal###\"\n");
}

TEST(ManifestCheck, CorruptFilesSayWhyAndWhatTheClientReceives)
{
    const CheckerRun notWellFormed = RunChecker({kFixtures + "not-well-formed.xml"});
    EXPECT_NE(notWellFormed.out.find("\nreason: XML parsing error: 'mismatched tag' at line 3\n"),
              std::string::npos)
        << notWellFormed.out;
    const CheckerRun wrongRoot = RunChecker({kFixtures + "wrong-root.xml"});
    EXPECT_NE(wrongRoot.out.find("\n  UPDATEFILE PARSE ERROR: updateinfo node not found\n"
                                 "  wrong-root.xml NOT succesfully parsed\n"),
              std::string::npos)
        << wrongRoot.out;
    for (const CheckerRun* run : {&notWellFormed, &wrongRoot})
    {
        EXPECT_NE(run->out.find("\nclient message: \"Error: FileCorrupt ###\"\n"), std::string::npos);
        EXPECT_EQ(run->out.find("record:"), std::string::npos);
    }
}

struct ErrorCase
{
    const char* name;
    std::vector<std::string> args;
    int exitStatus;
    std::string message;
};

std::ostream& operator<<(std::ostream& out, const ErrorCase& c)
{
    return out << c.name;
}

class ManifestCheckError : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P(ManifestCheckError, SaysWhatIsWrongOnStandardError)
{
    const ErrorCase& c = GetParam();
    const CheckerRun run = RunChecker(c.args);
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, c.exitStatus);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("tarnwick-manifest-check: " + c.message + "\n", 0), 0u)
        << run.err;
    if (c.exitStatus == 2)
    {
        EXPECT_NE(run.err.find("\nusage: tarnwick-manifest-check FILE [--current VERSION]\n"),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ManifestCheckError,
    ::testing::Values(
        ErrorCase{"NoFile", {}, 2, "no FILE given"},
        ErrorCase{"UnknownOption", {"--force", kFixtures + "newer.xml"}, 2,
                  "unknown option --force"},
        ErrorCase{"TwoFiles", {kFixtures + "newer.xml", kFixtures + "ranges.xml"}, 2,
                  "more than one FILE"},
        ErrorCase{"CurrentWithoutVersion", {kFixtures + "newer.xml", "--current"}, 2,
                  "--current needs a VERSION"},
        ErrorCase{"MissingFile", {kFixtures + "absent.xml"}, 3,
                  "cannot read " + kFixtures + "absent.xml: No such file or directory"},
        ErrorCase{"Folder", {kFixtures}, 3,
                  "cannot read " + kFixtures + ": Is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManifestCheck, HelpGoesToStandardOutput)
{
    const CheckerRun run = RunChecker({"--help"});
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(run.out.rfind("usage: tarnwick-manifest-check FILE [--current VERSION]\n", 0), 0u);
    EXPECT_NE(run.out.find("Beta_CheckUpdate.xml"), std::string::npos);
    EXPECT_EQ(run.err, "");
}
} // namespace

TEST(ManifestCheck, DeepNestingCrashedTheChecker)
{
    // Reloading such a file for its error message overflowed the stack.
    TempDir dir;
    std::string xml = "<update-info>";
    for (int i = 0; i < 200000; ++i)
        xml += "<a>";
    WriteFile(dir / "deep.xml", xml);
    const CheckerRun run = RunChecker({dir / "deep.xml"});
    EXPECT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 10);
    EXPECT_NE(run.out.find("reason: beyond the reader's limits"), std::string::npos) << run.out;
}

namespace
{
// A manifest signed by a fresh key with the real minisign tool.
struct SignedFixture
{
    TempDir dir;
    MinisignKey key;
    MinisignKey other;
    std::string manifest = dir / "CheckUpdate.xml";
};

struct SignatureCase
{
    const char* name;
    // The checker's arguments after FILE, from the fixture.
    std::function<std::vector<std::string>(SignedFixture&)> args;
    int exitStatus;
    std::string line; // on standard output, or standard error for status 2 and 3
};

std::ostream& operator<<(std::ostream& out, const SignatureCase& c)
{
    return out << c.name;
}

class ManifestCheckSignature : public ::testing::TestWithParam<SignatureCase>
{
};

std::string Sign(SignedFixture& f, const MinisignKey& key, bool legacy, const std::string& to)
{
    WriteFile(to, MinisignSign(key, ReadFile(f.manifest), legacy));
    return to;
}
} // namespace

TEST_P(ManifestCheckSignature, VerifiesBeforeItDecides)
{
    SignedFixture f;
    f.dir.MakeDirs("key");
    f.dir.MakeDirs("other");
    ASSERT_TRUE(MakeMinisignKey(f.dir / "key", f.key));
    ASSERT_TRUE(MakeMinisignKey(f.dir / "other", f.other));
    WriteFile(f.manifest, ReadFile(kFixtures + "newer.xml"));
    Sign(f, f.key, false, f.manifest + ".minisig");
    std::vector<std::string> args = {f.manifest};
    const std::vector<std::string> more = GetParam().args(f);
    args.insert(args.end(), more.begin(), more.end());

    const CheckerRun run = RunChecker(args);
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, GetParam().exitStatus);
    const bool failed = GetParam().exitStatus == 2 || GetParam().exitStatus == 3;
    EXPECT_NE((failed ? run.err : run.out).find(GetParam().line), std::string::npos)
        << run.out << run.err;
    if (GetParam().exitStatus == 10)
    {
        EXPECT_NE(run.out.find("\ndecision: file corrupt (the updater reports error 10)\n"),
                  std::string::npos);
        EXPECT_EQ(run.out.find("record:"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ManifestCheckSignature,
    ::testing::Values(
        SignatureCase{"KeyLineAndDefaultSignature",
                      [](SignedFixture& f) {
                          return std::vector<std::string>{"--public-key", f.key.publicKey};
                      },
                      0, "\nsignature verified: algorithm ED, key id "},
        SignatureCase{"KeyFileAndLegacySignature",
                      [](SignedFixture& f) {
                          return std::vector<std::string>{
                              "--public-key", f.key.publicPath, "--signature",
                              Sign(f, f.key, true, f.dir / "legacy.minisig")};
                      },
                      0, "\nsignature verified: algorithm Ed, key id "},
        SignatureCase{"AnotherKey",
                      [](SignedFixture& f) {
                          return std::vector<std::string>{"--public-key", f.other.publicKey};
                      },
                      10, "\nsignature not verified: the manifest was signed by another key\n"},
        SignatureCase{"ManifestChanged",
                      [](SignedFixture& f) {
                          WriteFile(f.manifest, ReadFile(f.manifest) + "\n");
                          return std::vector<std::string>{"--public-key", f.key.publicKey};
                      },
                      10, "\nsignature not verified: the signature does not match the manifest\n"},
        SignatureCase{"TrustedCommentAltered",
                      [](SignedFixture& f) {
                          std::string text = ReadFile(f.manifest + ".minisig");
                          text.insert(text.find("\ntrusted comment: ") + 18, "x");
                          WriteFile(f.manifest + ".minisig", text);
                          return std::vector<std::string>{"--public-key", f.key.publicKey};
                      },
                      10,
                      "\nsignature not verified: the trusted comment does not match its "
                      "signature\n"},
        SignatureCase{"SignatureMissing",
                      [](SignedFixture& f) {
                          return std::vector<std::string>{"--public-key", f.key.publicKey,
                                                          "--signature", f.dir / "absent"};
                      },
                      3, "tarnwick-manifest-check: cannot read "},
        SignatureCase{"NotAKey",
                      [](SignedFixture&) {
                          return std::vector<std::string>{"--public-key", "RWnot-a-key"};
                      },
                      2,
                      "tarnwick-manifest-check: --public-key: the public key is not a minisign "
                      "public key\n"},
        SignatureCase{"SignatureWithoutKey",
                      [](SignedFixture& f) {
                          return std::vector<std::string>{"--signature",
                                                          f.manifest + ".minisig"};
                      },
                      2, "tarnwick-manifest-check: --signature needs --public-key\n"}),
    [](const auto& info) { return std::string(info.param.name); });
