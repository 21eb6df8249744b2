// The manifest checker, run as a program on small manifests.
#include "BuildSettings.h"
#include "HttpTestServer.h"
#include "Minisign.h"
#include "ProxyServers.h"
#include "Subprocess.h"
#include "TempDir.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace
{
// Folder of the checker's fixture manifests, with a trailing slash so a file name can be appended
// directly; the Folder error row passes it as it is.
const std::string kFixtures = std::string(TARNWICK_FIXTURES_DIR) + "/manifest-check/";

using CheckerRun = CapturedRun;

// Runs the checker with a TMPDIR of its own, which must be empty again
// afterwards.
CheckerRun RunChecker(const std::vector<std::string>& args, const std::string& stdinPath = "")
{
    TempDir tmp;
    Subprocess::Options options;
    options.env["TMPDIR"] = tmp.Path();
    if (!stdinPath.empty())
        options.stdinPath = stdinPath;
    options.argv = {TARNWICK_MANIFEST_CHECK};
    // The checker's own path is argv[0], and the caller's arguments follow in order.
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    const CheckerRun run = RunCaptured(options, 30s);
    // Checked after RunCaptured returns while tmp still exists: any file the checker left in its
    // TMPDIR fails the test, yet the run is still returned so the caller's checks also report.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path())) << "left in TMPDIR";
    return run;
}

// One row of the decision table: the fixture file, an optional --current value, the expected exit
// status, and the expected text between 'decision: ' and the newline.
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
    // Only a non-null current adds '--current VERSION'. The rows with nullptr compare against the
    // build's CURRENT_VERSION and expect it to be 2.0.1.090818.
    if (c.current)
        args.insert(args.end(), {"--current", c.current});
    const CheckerRun run = RunChecker(args);
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, c.exitStatus);
    // The decision is matched as a whole line, with a newline on each side, so a longer
    // explanation that only starts with the expected text does not pass.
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
    [](const auto& row) { return std::string(row.param.name); });

TEST(ManifestCheck, PrintsTheRecordTheParserLogAndTheClientMessage)
{
    const std::string file = kFixtures + "newer.xml";
    const CheckerRun run = RunChecker({file});
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 0);
    // The whole standard output is compared: source, parser log, parsed record, CURRENT_VERSION,
    // decision, and the client message. That message's Install field is 'normal' for a decision
    // that is not forced.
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
    // not-well-formed.xml fails in the XML reader, which gives the reason line. wrong-root.xml
    // reads as XML, but the parser log says why it was rejected.
    EXPECT_NE(notWellFormed.out.find("\nreason: XML parsing error: 'mismatched tag' at line 3\n"),
              std::string::npos)
        << notWellFormed.out;
    const CheckerRun wrongRoot = RunChecker({kFixtures + "wrong-root.xml"});
    EXPECT_NE(wrongRoot.out.find("\n  UPDATEFILE PARSE ERROR: updateinfo node not found\n"
                                 "  wrong-root.xml NOT succesfully parsed\n"),
              std::string::npos)
        << wrongRoot.out;
    // Both kinds end the same way: one FileCorrupt client message and no record section.
    for (const CheckerRun* run : {&notWellFormed, &wrongRoot})
    {
        EXPECT_NE(run->out.find("\nclient message: \"Error: FileCorrupt ###\"\n"), std::string::npos);
        EXPECT_EQ(run->out.find("record:"), std::string::npos);
    }
}

// A usage or input error: the arguments, the exit status, and the message expected after the
// program-name prefix on standard error.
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
    // Status 2 is a usage error and adds the hint to run --help. Status 3, an unreadable input,
    // prints the message line alone. Standard output stays empty in both cases.
    if (c.exitStatus == 2)
        EXPECT_EQ(run.err, "tarnwick-manifest-check: " + c.message +
                               "\nTry 'tarnwick-manifest-check --help' for more information.\n");
    else
        EXPECT_EQ(run.err, "tarnwick-manifest-check: " + c.message + "\n");
}

// The unknown option is refused even alongside a valid manifest. Read errors carry the system's
// text, such as 'No such file or directory' for absent.xml and 'Is a directory' when the fixture
// folder itself is given.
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
        ErrorCase{"ProxyWithoutText", {"--proxy"}, 2, "--proxy needs a TEXT"},
        ErrorCase{"ValueForAFlag", {"--json=yes", kFixtures + "newer.xml"}, 2,
                  "--json takes no value"},
        ErrorCase{"FileAndFetch", {kFixtures + "newer.xml", "--fetch"}, 2,
                  "give FILE or --fetch, not both"},
        ErrorCase{"MissingFile", {kFixtures + "absent.xml"}, 3,
                  "cannot read " + kFixtures + "absent.xml: No such file or directory"},
        ErrorCase{"Folder", {kFixtures}, 3,
                  "cannot read " + kFixtures + ": Is a directory"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ManifestCheck, HelpGoesToStandardOutput)
{
    const CheckerRun run = RunChecker({"--help"});
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 0);
    // rfind with position 0 is a starts-with test, so the usage line must open the output. The
    // built-in manifest name must also appear; it ends the default fetch URL expected further
    // down.
    EXPECT_EQ(run.out.rfind("usage: tarnwick-manifest-check [OPTION]... FILE|-\n", 0), 0u);
    EXPECT_NE(run.out.find("Beta_CheckUpdate.xml"), std::string::npos);
    EXPECT_EQ(run.err, "");
}
} // namespace

TEST(ManifestCheck, DeepNestingCrashedTheChecker)
{
    // Reloading such a file for its error message overflowed the stack.
    TempDir dir;
    // The root is followed by 200000 unclosed <a> elements. The checker must refuse the file by
    // its reader limits with status 10 and a normal exit, not crash.
    std::string xml = "<update-info>";
    for (int i = 0; i < 200000; ++i)
        xml += "<a>";
    WriteFile(dir / "deep.xml", xml);
    const CheckerRun run = RunChecker({dir / "deep.xml"});
    // Requiring a normal exit is what catches a crash; the status and the reason line then show it
    // was refused as corrupt.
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
    // Initialised from dir, which is declared first and so is already constructed; members are
    // built in declaration order.
    std::string manifest = dir / "CheckUpdate.xml";
};

// The args function runs after the manifest and its default signature exist, so a row can alter
// either file before the checker reads them.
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

// Signs the manifest's current contents with key, in legacy form or not, and writes the signature
// to the path to. It returns that path so a row can pass it straight to --signature.
std::string Sign(SignedFixture& f, const MinisignKey& key, bool legacy, const std::string& to)
{
    WriteFile(to, MinisignSign(key, ReadFile(f.manifest), legacy));
    return to;
}
} // namespace

TEST_P(ManifestCheckSignature, VerifiesBeforeItDecides)
{
    SignedFixture f;
    // Separate folders for the signing key and for a second key, which the AnotherKey row uses.
    f.dir.MakeDirs("key");
    f.dir.MakeDirs("other");
    ASSERT_TRUE(MakeMinisignKey(f.dir / "key", f.key));
    ASSERT_TRUE(MakeMinisignKey(f.dir / "other", f.other));
    WriteFile(f.manifest, ReadFile(kFixtures + "newer.xml"));
    // The default signature sits at the manifest path plus .minisig, where the checker is expected
    // to look when no --signature is given.
    Sign(f, f.key, false, f.manifest + ".minisig");
    std::vector<std::string> args = {f.manifest};
    // The row's function runs only now, after the valid signature was made, so its changes to the
    // manifest or signature take effect against it.
    const std::vector<std::string> more = GetParam().args(f);
    args.insert(args.end(), more.begin(), more.end());

    const CheckerRun run = RunChecker(args);
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, GetParam().exitStatus);
    // Statuses 2 and 3 are argument and read errors, reported on standard error. Any other status
    // reports the verification result on standard output.
    const bool failed = GetParam().exitStatus == 2 || GetParam().exitStatus == 3;
    EXPECT_NE((failed ? run.err : run.out).find(GetParam().line), std::string::npos)
        << run.out << run.err;
    // Status 10 is a failed verification: the checker then reports the file as corrupt and prints
    // no record from the unverified content.
    if (GetParam().exitStatus == 10)
    {
        EXPECT_NE(run.out.find("\ndecision: file corrupt (the updater reports error 10)\n"),
                  std::string::npos);
        EXPECT_EQ(run.out.find("record:"), std::string::npos);
    }
}

// The default and legacy signature formats show as 'ED' and 'Ed'. The key may be given as the key
// line itself or as the path of the key file. A missing signature file is a read error (3), not a
// failed verification (10).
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
                          // Appending a newline after signing changes the signed bytes, so the
                          // signature no longer matches.
                          WriteFile(f.manifest, ReadFile(f.manifest) + "\n");
                          return std::vector<std::string>{"--public-key", f.key.publicKey};
                      },
                      10, "\nsignature not verified: the signature does not match the manifest\n"},
        SignatureCase{"TrustedCommentAltered",
                      [](SignedFixture& f) {
                          std::string text = ReadFile(f.manifest + ".minisig");
                          // 18 is the length of '\ntrusted comment: ', so the x goes at the start
                          // of the comment text. The manifest's signature is untouched, and only
                          // the check of the trusted comment fails.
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
                          // Not a usable public key; the checker refuses it as a usage error with
                          // status 2 before reading anything else.
                          return std::vector<std::string>{"--public-key", "RWnot-a-key"};
                      },
                      2,
                      "tarnwick-manifest-check: --public-key: the public key is not a minisign "
                      "public key\n"},
        SignatureCase{"SignatureWithoutKey",
                      [](SignedFixture& f) {
                          // --signature without --public-key is a usage error, since there is no
                          // key to verify against.
                          return std::vector<std::string>{"--signature",
                                                          f.manifest + ".minisig"};
                      },
                      2, "tarnwick-manifest-check: --signature needs --public-key\n"}),
    [](const auto& row) { return std::string(row.param.name); });

namespace
{
// Several --current values checked against ranges.xml. equalsForm selects '--current=VERSION'
// instead of the two-argument form.
struct CurrentsCase
{
    const char* name;
    std::vector<std::string> currents;
    int exitStatus;
    bool equalsForm = false; // --current=VERSION
};

std::ostream& operator<<(std::ostream& out, const CurrentsCase& c)
{
    return out << c.name;
}

class ManifestCheckCurrents : public ::testing::TestWithParam<CurrentsCase>
{
};

TEST_P(ManifestCheckCurrents, DecidesForEachVersionInTurn)
{
    const CurrentsCase& c = GetParam();
    std::vector<std::string> args = {kFixtures + "ranges.xml"};
    for (const std::string& current : c.currents)
    {
        if (c.equalsForm)
            args.push_back("--current=" + current);
        else
            args.insert(args.end(), {"--current", current});
    }
    const CheckerRun run = RunChecker(args);
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, c.exitStatus);
    // The record is printed once, before the per-version sections. Searching from it makes each
    // later find move forward.
    size_t at = run.out.find("  force entries: 4\n");
    ASSERT_NE(at, std::string::npos) << run.out;
    for (const std::string& current : c.currents)
    {
        // Each version must appear in the order given. Moving at one past the match keeps the next
        // search from finding the same section again.
        at = run.out.find("\ncurrent version: \"" + current + "\"\ndecision: ", at);
        ASSERT_NE(at, std::string::npos) << current << "\n" << run.out;
        ++at;
    }
    // No extra current-version section may follow the last expected one.
    EXPECT_EQ(run.out.find("\ncurrent version: ", at), std::string::npos) << run.out;
}

// Per-version statuses combine into one: when all agree their shared status is returned (1 all
// forced, 11 none newer, 0 both offered 2.0.3). DecisionsDiffer mixes 1, 11 and 0 and expects 5.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestCheckCurrents,
    ::testing::Values(CurrentsCase{"AllForced", {"2.0.2", "1.2", "2.1"}, 1},
                      CurrentsCase{"AllWithoutNewVersion", {"2.1.5", "3"}, 11},
                      CurrentsCase{"DecisionsDiffer", {"2.0.2", "2.1.5", "2.0.2.5"}, 5},
                      CurrentsCase{"ValuesAfterAnEqualsSign", {"2.0.2.5", "2.0.2.9"}, 0, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ManifestCheck, JsonHoldsRecordDecisionsForcingEntryAndMessages)
{
    const std::string file = kFixtures + "ranges.xml";
    // Options and the file may be interleaved: --json first, the file next, then two versions.
    const CheckerRun run = RunChecker({"--json", file, "--current", "1.2", "--current", "2.1.5"});
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 5);
    EXPECT_EQ(run.err, "");
    // Exact JSON: force entries in file order, then one object per --current with the forcing
    // entry or null, the client message, and its own status. The top-level status here combines 1
    // and 11 into 5. The forced message ends Install:force, while no new version gives
    // 'CheckUpdate: no ###'.
    const std::string expected = R"json({
  "manifest": ")json" + file + R"json(",
  "parser_log": ["Start parsing ranges.xml", "ranges.xml succesfully parsed"],
  "parsed": true,
  "reason": null,
  "record": {
    "version": "2.0.3",
    "introduction": "",
    "downloadURI": "http://downloads.example/setup-2.0.3.exe",
    "force": ["2.0.2-2.0.0", "-1.5", "2.1-", "2.0.0-2.0.2"]
  },
  "decisions": [
    {
      "current": "1.2",
      "decision": "forced",
      "explanation": "forced update (force entry 2 \"-1.5\" covers \"1.2\")",
      "forcing_entry": {
        "number": 2,
        "text": "-1.5"
      },
      "client_message": "Request: Update ###NewVersion:2.0.3###Description:###DownloadURI:http://downloads.example/setup-2.0.3.exe###Install:force###",
      "exit_status": 1
    },
    {
      "current": "2.1.5",
      "decision": "no new version",
      "explanation": "no new version (\"2.0.3\" is not newer than \"2.1.5\" and no force entry covers it)",
      "forcing_entry": null,
      "client_message": "CheckUpdate: no ###",
      "exit_status": 11
    }
  ],
  "exit_status": 5
}
)json";
    EXPECT_EQ(run.out, expected);
}

// The JSON of awkward inputs parses, and its exit status is the process's.
TEST(ManifestCheck, JsonParsesForEveryKindOfInput)
{
    const std::string manifests = std::string(TARNWICK_FIXTURES_DIR) + "/manifests/";
    // Awkward rows: a tab, quote and backslash in a --current value, both corrupt fixtures, a
    // proxy text with quotes, a tab and a leading blank, and a fetch from port 1. Each must still
    // give JSON that parses.
    const std::vector<std::vector<std::string>> table = {
        {manifests + "whitespace.xml"},
        {manifests + "cdata.xml", "--current", "\t\"1\"\\"},
        {kFixtures + "not-well-formed.xml"},
        {kFixtures + "wrong-root.xml", "--current", "1", "--current", "2"},
        {"--proxy", " Port=1,Type=\"x\",Password=a\tb,c"},
        {"--fetch", "http://127.0.0.1:1/x"},
    };
    for (const std::vector<std::string>& args : table)
    {
        std::vector<std::string> withJson = {"--json"};
        withJson.insert(withJson.end(), args.begin(), args.end());
        const CheckerRun run = RunChecker(withJson);
        ASSERT_TRUE(run.status.exited);
        // The output goes through a file so Python reads it whole, untouched by command-line
        // quoting.
        TempDir dir;
        WriteFile(dir / "out.json", run.out);
        Subprocess::Options python;
        // Python's json module loads the output and exits with its exit_status field, so one
        // comparison checks both that the JSON parses and that it matches the process status.
        python.argv = {TARNWICK_PYTHON, "-c",
                       "import json, sys; sys.exit(json.load(open(sys.argv[1]))['exit_status'])",
                       dir / "out.json"};
        python.stderrPath = dir / "err";
        const ExitStatus parsed = RunProcess(python, 30s);
        EXPECT_TRUE(parsed.exited);
        EXPECT_EQ(parsed.code, run.status.code) << args.back() << "\n"
                                                << run.out << ReadFile(dir / "err");
    }
}

TEST(ManifestCheck, DashReadsStandardInput)
{
    // '-' reads the manifest from standard input, fed here from newer.xml. The source line reads
    // '(standard input)', and the parser log names CheckUpdate.xml rather than the fixture.
    const CheckerRun run = RunChecker({"-"}, kFixtures + "newer.xml");
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(run.out.rfind("manifest: (standard input)\n"
                            "parser log:\n"
                            "  Start parsing CheckUpdate.xml\n"
                            "  CheckUpdate.xml succesfully parsed\n"
                            "record:\n"
                            "  version:      \"2.0.2.091201\"\n",
                            0),
              0u)
        << run.out;
}

TEST(ManifestCheck, VersionNamesPackageClientVersionAndUpdateHost)
{
    const CheckerRun run = RunChecker({"--version"});
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 0);
    // The three lines come from build-time macros, and the test expects exactly these lines in
    // this order.
    EXPECT_EQ(run.out, "tarnwick-manifest-check " TARNWICK_PACKAGE_VERSION "\n"
                       "client version: " + std::string(CURRENT_VERSION) + "\n"
                       "update host: " TARNWICK_UPDATE_HOST "\n");
}

// A --fetch run against a local server: the URL with PORT for the server's port, the expected
// start of output, the exit status, and how many connections the server should see.
struct FetchCase
{
    const char* name;
    const char* path; // on the local server; "" for the URL below
    const char* url;  // with PORT for the server's port
    std::string head; // the first lines after "fetch: URL\n", with PORT
    int exitStatus;
    int connections;
};

std::ostream& operator<<(std::ostream& out, const FetchCase& c)
{
    return out << c.name;
}

std::string WithPort(std::string text, unsigned short port)
{
    for (size_t at; (at = text.find("PORT")) != std::string::npos;)
        text.replace(at, 4, std::to_string(port));
    return text;
}

class ManifestCheckFetch : public ::testing::TestWithParam<FetchCase>
{
};

TEST_P(ManifestCheckFetch, ReportsWhatTheServerAnsweredThenChecks)
{
    const FetchCase& c = GetParam();
    HttpTestServer server;
    ASSERT_TRUE(server.Start(kFixtures));
    // The URL is filled in only after Start, once the port is known.
    const std::string url = WithPort(c.url, server.Port());
    const CheckerRun run = RunChecker({"--fetch", url});
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, c.exitStatus);
    // Only the head is compared, as a prefix of standard output; what follows depends on the
    // manifest.
    EXPECT_EQ(run.out.rfind("fetch: " + url + "\n" + WithPort(c.head, server.Port()), 0), 0u)
        << run.out;
    EXPECT_EQ(run.err, "");
    // A redirect is never followed: one request at most.
    EXPECT_EQ(server.ConnectionCount(), c.connections) << server.LogText();
}

// The size the server should report for newer.xml, read during static initialisation. kFixtures is
// defined earlier in this file, so it is initialised first.
const std::string kNewerSize = std::to_string(ReadFile(kFixtures + "newer.xml").size());

// The redirect row expects the 302 reported with its target but not followed, and ends as a
// corrupt file, status 10. NotHttp is refused before any connection, exits 3, and shows the
// updater's error 2 with its ServerError message. NobodyListening aims at port 1, so the test
// server sees no connection.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestCheckFetch,
    ::testing::Values(
        FetchCase{"Manifest", "", "http://127.0.0.1:PORT/newer.xml",
                  "HTTP status: 200\nsize: " + kNewerSize +
                      " bytes\nredirect: none\nmanifest: http://127.0.0.1:PORT/newer.xml\n"
                      "parser log:\n  Start parsing CheckUpdate.xml\n",
                  0, 1},
        FetchCase{"RedirectAnsweredNotFollowed", "",
                  "http://127.0.0.1:PORT/redirect?to=/newer.xml",
                  "HTTP status: 302\nsize: 31 bytes\nredirect: answered (302 to "
                  "http://127.0.0.1:PORT/newer.xml); not followed: the updater never follows a "
                  "redirect\n",
                  10, 1},
        FetchCase{"ErrorPage", "", "http://127.0.0.1:PORT/status/404", "HTTP status: 404\n", 10,
                  1},
        FetchCase{"NotHttp", "", "https://127.0.0.1:PORT/newer.xml",
                  "HTTP status: none\nfetch failed: not an http URL\ndecision: server error (the "
                  "updater reports error 2)\nclient message: \"Error: ServerError ###\"\n",
                  3, 0},
        FetchCase{"NobodyListening", "", "http://127.0.0.1:1/newer.xml",
                  "HTTP status: none\nfetch failed: Couldn't connect to server\n", 3, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ManifestCheck, FetchWithoutUrlTakesTheBuiltInOne)
{
    // With no URL after --fetch, even when another option follows, the built-in address on the
    // update host is used.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--fetch"}, {"--fetch", "--current", "1"}})
    {
        const CheckerRun run = RunChecker(args);
        ASSERT_TRUE(run.status.exited);
        EXPECT_EQ(run.out.rfind("fetch: http://" TARNWICK_UPDATE_HOST
                                "/Tarnwick2.0/configupdate/Win32/Beta_CheckUpdate.xml\n",
                                0),
                  0u)
            << run.out;
    }
}

// A --proxy text with PORT for the test proxy's port, and the port line the explanation should
// print.
struct ProxyFetchCase
{
    const char* name;
    const char* proxy; // with PORT for the proxy's port
    const char* portLine;
};

std::ostream& operator<<(std::ostream& out, const ProxyFetchCase& c)
{
    return out << c.name;
}

class ManifestCheckProxyFetch : public ::testing::TestWithParam<ProxyFetchCase>
{
};

TEST_P(ManifestCheckProxyFetch, FetchesThroughTheExplainedProxy)
{
    const ProxyFetchCase& c = GetParam();
    HttpTestServer server;
    ASSERT_TRUE(server.Start(kFixtures));
    TinyProxy proxy;
    ASSERT_TRUE(proxy.Start());
    // The manifest comes from the local server through the proxy, so a zero status shows the proxy
    // text was read as the row intends.
    const CheckerRun run = RunChecker(
        {"--proxy", WithPort(c.proxy, proxy.Port()), "--fetch", server.Url("/newer.xml")});
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\n  port:           " + WithPort(c.portLine, proxy.Port()) + "\n"),
              std::string::npos)
        << run.out;
    // A CONNECT to the server's address shows that the HTTP type tunnelled through the proxy, as
    // the explanation says.
    EXPECT_NE(proxy.LogText().find("CONNECT 127.0.0.1:" + std::to_string(server.Port())),
              std::string::npos)
        << proxy.LogText();
}

// When ProxyHost carries a port, that port is used. The row expects the Port item's 1 to be named
// as unused.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestCheckProxyFetch,
    ::testing::Values(ProxyFetchCase{"PortItem", "ProxyHost=127.0.0.1,Port=PORT,Type=HTTP", "PORT"},
                      ProxyFetchCase{"PortInTheHostWins",
                                     "ProxyHost=http://127.0.0.1:PORT,Port=1,Type=HTTP",
                                     "PORT (from ProxyHost; the Port item is not used)"}),
    [](const auto& row) { return std::string(row.param.name); });

// A --proxy text with no fetch: the checker only explains how the updater reads it, and output is
// the whole expected standard output.
struct ExplainCase
{
    const char* name;
    const char* text;
    const char* output;
};

std::ostream& operator<<(std::ostream& out, const ExplainCase& c)
{
    return out << c.name;
}

class ManifestCheckProxy : public ::testing::TestWithParam<ExplainCase>
{
};

TEST_P(ManifestCheckProxy, SaysWhatTheUpdaterUsesAndWhatItIgnored)
{
    const ExplainCase& c = GetParam();
    const CheckerRun run = RunChecker({"--proxy", c.text});
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(run.out, c.output);
    EXPECT_EQ(run.err, "");
    // Two rows put 'cr3t' in a password, which must never be printed. A password shows only as set
    // or not set, and items read as part of one show as '(not shown)'.
    EXPECT_EQ(run.out.find("cr3t"), std::string::npos) << "the password shows";
}

// The rows record the updater's reading rules. A blank before a key hides the item, and Type
// accepts only HTTP, SOCKET4 or SOCKET5. Authentication is on only for lower-case true, and a
// later duplicate replaces an earlier one. Port reads only leading digits, and a comma ends a
// password. A port of 0 leaves SOCKS at libcurl's 1080, and 70000 is shown but refused by libcurl.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestCheckProxy,
    ::testing::Values(
        ExplainCase{"Complete",
                    "ProxyHost=10.0.0.1,Port=8080,Type=http,Authentication=true,UserName=bob,"
                    "Password=s3cr3t",
                    "proxy:\n"
                    "  type:           HTTP (a tunnel through the proxy with CONNECT)\n"
                    "  host:           \"10.0.0.1\"\n"
                    "  port:           8080\n"
                    "  authentication: on (Basic)\n"
                    "  user name:      \"bob\"\n"
                    "  password:       set\n"
                    "  ignored:        nothing\n"},
        ExplainCase{"SilentMistakes",
                    "ProxyHost=h, Port=3128,Type=SOCKS5,Authentication=True,Proxy=x,Type=SOCKET5",
                    "proxy:\n"
                    "  type:           SOCKS5\n"
                    "  host:           \"h\"\n"
                    "  port:           0 (libcurl's default, 1080)\n"
                    "  authentication: off\n"
                    "  user name:      \"\"\n"
                    "  password:       not set\n"
                    "  ignored:\n"
                    "    \" Port=3128\": a blank before the key: not read\n"
                    "    \"Type=SOCKS5\": \"SOCKS5\" is not a type (HTTP, SOCKET4 or SOCKET5): "
                    "no proxy\n"
                    "    \"Authentication=True\": \"True\" is not \"true\" (lower case only): "
                    "authentication off\n"
                    "    \"Proxy=x\": unknown key \"Proxy\"\n"
                    "    \"Type=SOCKS5\": replaced by the later \"Type=SOCKET5\"\n"},
        ExplainCase{"NoType",
                    "ProxyHost=h,Port=80x,Password=s3,cr3t,,Password",
                    "proxy:\n"
                    "  type:           no proxy (a direct connection, unless libcurl's proxy "
                    "environment variables name one; host, port and authentication are not "
                    "used)\n"
                    "  host:           \"h\"\n"
                    "  port:           80\n"
                    "  authentication: off\n"
                    "  user name:      \"\"\n"
                    "  password:       not set\n"
                    "  ignored:\n"
                    "    \"Port=80x\": only the number at the start is read\n"
                    "    \"(not shown)\": no \"=\": not a key=value item (after a Password "
                    "item: a comma ends the password)\n"
                    "    \"\": an empty item (two commas in a row, or a leading comma)\n"
                    "    \"Password=(not shown)\": replaced by the later \"Password=(not "
                    "shown)\"\n"},
        ExplainCase{"PortOutOfRange", "Type=SOCKET4,ProxyHost=h,Port=70000",
                    "proxy:\n"
                    "  type:           SOCKS4\n"
                    "  host:           \"h\"\n"
                    "  port:           70000 (outside 0-65535: libcurl refuses it and every "
                    "download fails)\n"
                    "  authentication: off\n"
                    "  user name:      \"\"\n"
                    "  password:       not set\n"
                    "  ignored:        nothing\n"},
        ExplainCase{"Empty", "", "proxy: no proxy (an empty text)\n"}),
    [](const auto& row) { return std::string(row.param.name); });
} // namespace
TEST(ManifestCheck, HostileManifestsAreRefusedWithTheLimitPassed)
{
    struct Case
    {
        std::string name;
        std::string xml;
        std::string reason;
    };
    // One million nested <a> elements, closed again: 3 MB of opening and 4 MB of closing tags, 7
    // MB in all.
    const std::string nested = [] {
        std::string text;
        for (int i = 0; i < 1000000; ++i)
            text += "<a>";
        for (int i = 0; i < 1000000; ++i)
            text += "</a>";
        return text;
    }();
    // Both nested cases declare windows-1252, so the limits must also hold for text read in that
    // encoding.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n";
    // The second case keeps 1500000 bytes, 500000 opening tags, and the last 2000000, 500000
    // closing tags. That is about 3.5 MB, under the 4194304-byte limit, so the 1024 depth limit
    // refuses it. The comment's 4000000 bytes are likewise under the size limit, leaving the
    // 131072-byte token limit to act.
    const std::vector<Case> cases = {
        // 7 MB: it crashed the checker, the reader's table taking the limits off.
        {"Windows1252Nested", declaration + "<update-info>" + nested + "</update-info>",
         "reason: beyond the reader's limits (larger than 4194304 bytes)\n"},
        {"Windows1252NestedWithinTheSizeLimit",
         declaration + "<update-info>" + nested.substr(0, 1500000) +
             nested.substr(nested.size() - 2000000) + "</update-info>",
         "reason: beyond the reader's limits (elements nested more than 1024 deep)\n"},
        {"LongComment", "<update-info><!--" + std::string(4000000, 'c') + "--></update-info>",
         "reason: beyond the reader's limits (a token longer than 131072 bytes)\n"},
    };
    for (const Case& c : cases)
    {
        TempDir dir;
        WriteFile(dir / "manifest.xml", c.xml);
        const CheckerRun run = RunChecker({dir / "manifest.xml"});
        EXPECT_TRUE(run.status.exited) << c.name;
        // Each case ends with status 10, the same as any corrupt file, and names the limit passed.
        EXPECT_EQ(run.status.code, 10) << c.name;
        EXPECT_NE(run.out.find(c.reason), std::string::npos) << c.name << ": " << run.out;
    }
}

// With a key, --fetch verifies the manifest against URL.minisig, fetched as
// the updater fetches it; a signature the server does not have is no input.
TEST(ManifestCheck, FetchWithAKeyVerifiesTheSignatureBesideTheUrl)
{
    TempDir dir;
    dir.MakeDirs("key");
    MinisignKey key;
    ASSERT_TRUE(MakeMinisignKey(dir / "key", key));
    const std::string manifest = ReadFile(kFixtures + "newer.xml");
    WriteFile(dir / "m.xml", manifest);
    // m.xml has its signature beside it. unsigned.xml has identical content but no .minisig, so
    // only the missing signature can fail the second run.
    WriteFile(dir / "m.xml.minisig", MinisignSign(key, manifest));
    WriteFile(dir / "unsigned.xml", manifest);
    HttpTestServer server;
    ASSERT_TRUE(server.Start(dir.Path()));

    const CheckerRun good =
        RunChecker({"--fetch", server.Url("/m.xml"), "--public-key", key.publicKey});
    ASSERT_TRUE(good.status.exited);
    EXPECT_EQ(good.status.code, 0) << good.out << good.err;
    EXPECT_NE(good.out.find("\nsignature verified: algorithm ED, key id "), std::string::npos)
        << good.out;

    const CheckerRun missing =
        RunChecker({"--fetch", server.Url("/unsigned.xml"), "--public-key", key.publicKey});
    ASSERT_TRUE(missing.status.exited);
    // A signature the server cannot supply is a fetch failure, status 3 on standard error, rather
    // than a failed verification with status 10.
    EXPECT_EQ(missing.status.code, 3);
    EXPECT_NE(missing.err.find("cannot fetch " + server.Url("/unsigned.xml") + ".minisig"),
              std::string::npos)
        << missing.err;
}
