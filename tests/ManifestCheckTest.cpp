// The manifest checker, run as a program on small manifests.
#include "BuildSettings.h"
#include "Subprocess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace
{
const std::string kFixtures = std::string(TARNWICK_FIXTURES_DIR) + "/manifest-check/";

struct CheckerRun
{
    ExitStatus status;
    std::string out;
    std::string err;
};

CheckerRun RunChecker(const std::vector<std::string>& args)
{
    TempDir dir;
    Subprocess::Options options;
    options.argv = {TARNWICK_MANIFEST_CHECK};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.stdoutPath = dir / "out";
    options.stderrPath = dir / "err";
    CheckerRun run;
    run.status = RunProcess(options, 30s);
    run.out = ReadFile(dir / "out");
    run.err = ReadFile(dir / "err");
    return run;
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

TEST(ManifestCheck, HostileManifestsAreRefusedWithTheLimitPassed)
{
    struct Case
    {
        std::string name;
        std::string xml;
        std::string reason;
    };
    const std::string nested = [] {
        std::string text;
        for (int i = 0; i < 1000000; ++i)
            text += "<a>";
        for (int i = 0; i < 1000000; ++i)
            text += "</a>";
        return text;
    }();
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n";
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
        EXPECT_EQ(run.status.code, 10) << c.name;
        EXPECT_NE(run.out.find(c.reason), std::string::npos) << c.name << ": " << run.out;
    }
}
