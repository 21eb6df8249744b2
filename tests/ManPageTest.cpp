// The tools' manual pages: they render without warnings, and each documents
// exactly the options its program accepts (as its --help lists them).
#include "Subprocess.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace
{
// One row per tool. name is both the page's file stem under docs/man and the label operator<<
// gives gtest. program is the built executable that is run with --help.
struct PageCase
{
    const char* name;
    const char* program;
};

std::ostream& operator<<(std::ostream& out, const PageCase& c)
{
    return out << c.name;
}

std::string PagePath(const PageCase& c)
{
    return std::string(TARNWICK_SOURCE_DIR) + "/docs/man/" + c.name + ".1";
}

// Collects each distinct long option in text: two dashes, lowercase letters and inner hyphens,
// ending in a letter. For example, '--current=1' yields '--current', while a bare '--', a trailing
// hyphen or a one-letter '--x' is not taken.
std::set<std::string> LongOptions(const std::string& text)
{
    static const std::regex option("--[a-z][a-z-]*[a-z]");
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it)
        found.insert(it->str());
    return found;
}

class ManPage : public ::testing::TestWithParam<PageCase>
{
};

TEST_P(ManPage, RendersWithoutWarnings)
{
    TempDir dir;
    Subprocess::Options groff;
    // -ww turns on every warning and -z discards the rendered output, so anything written to
    // standard error is a warning; the test requires it empty as well as a zero exit.
    groff.argv = {"/usr/bin/groff", "-man", "-ww", "-z", "-Tutf8", PagePath(GetParam())};
    groff.stderrPath = dir / "err";
    const ExitStatus status = RunProcess(groff, 30s);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(ReadFile(dir / "err"), "");
}

TEST_P(ManPage, DocumentsExactlyTheProgramsOptions)
{
    std::string page = ReadFile(PagePath(GetParam()));
    ASSERT_FALSE(page.empty());
    // The page source writes option hyphens as the escape \- and each becomes a plain '-' so
    // LongOptions can find them. Restarting the search from the front ends, since each replacement
    // shortens the text by one character.
    for (size_t at; (at = page.find("\\-")) != std::string::npos;)
        page.replace(at, 2, "-");

    Subprocess::Options help;
    help.argv = {GetParam().program, "--help"};
    const CapturedRun run = RunCaptured(help, 30s);
    ASSERT_TRUE(run.status.exited);
    ASSERT_EQ(run.status.code, 0);
    const std::set<std::string> listed = LongOptions(run.out);
    // A lower bound of five keeps two near-empty sets from comparing equal and passing.
    EXPECT_GE(listed.size(), 5u);
    EXPECT_EQ(LongOptions(page), listed);
}

INSTANTIATE_TEST_SUITE_P(Tools, ManPage,
                         ::testing::Values(PageCase{"tarnwick-manifest-check",
                                                    TARNWICK_MANIFEST_CHECK},
                                           PageCase{"tarnwick-client-peer",
                                                    TARNWICK_CLIENT_PEER}),
                         [](const auto& row) {
                             // Names instances by their index in the Values list above, so the
                             // rows must stay in this order.
                             return row.index == 0 ? std::string("ManifestCheck")
                                                    : std::string("ClientPeer");
                         });
} // namespace
