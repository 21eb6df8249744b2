// An argument "--" followed by a character that cannot begin an option name
// ("--=x") leaves wxCmdLineParser with an empty name, whose last character
// it asks for: a wx assertion in wxString::Last. The command line must still
// be unreadable, so that the updater runs in check mode and never takes a
// later "Install" for Install mode.
#include "CommandLine.h"

#include <gtest/gtest.h>
#include <vector>
#include <wx/debug.h>

namespace
{
int g_asserts = 0;

void CountAssert(const wxString&, int, const wxString&, const wxString&, const wxString&)
{
    ++g_asserts;
}

// The test's own assertion handler for its lifetime.
class CAssertCounter
{
public:
    CAssertCounter() : m_previous(wxSetAssertHandler(CountAssert)) { g_asserts = 0; }
    ~CAssertCounter() { wxSetAssertHandler(m_previous); }
    CAssertCounter(const CAssertCounter&) = delete;
    CAssertCounter& operator=(const CAssertCounter&) = delete;

private:
    wxAssertHandler_t m_previous;
};

wxArrayString Parse(std::vector<wxString> args)
{
    args.insert(args.begin(), "tarnwick-updater");
    return CommandLine::Parse(args);
}
} // namespace

TEST(EmptyLongOption, MakesTheCommandLineUnreadable)
{
    CAssertCounter counter;
    const std::vector<std::vector<wxString>> cases = {
        {"--=x"},
        {"--\baItsnll", "a", "force"},
        {"--.", "Install", "/tmp/setup", "force"},
        {"Install", "/tmp/setup", "--+"},
    };
    for (const auto& args : cases)
        EXPECT_TRUE(Parse(args).empty()) << args[0];
    // wx's fault, not ours; it must not have become anything worse.
    EXPECT_LE(g_asserts, static_cast<int>(cases.size()));
}
