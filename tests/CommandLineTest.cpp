// Reading the command line, in process.
#include "CommandLine.h"

#include <gtest/gtest.h>

namespace
{
// `raw` holds the bytes the process got and `converted` what wx made of them. `utf8` picks the
// converter used to check the raw bytes against the converted strings.
struct IntactCase
{
    const char* name;
    std::vector<std::string> raw;
    std::vector<wxString> converted; // as wx delivered them
    bool utf8;                       // the locale's encoding; else ISO-8859-1
    bool intact;
};
} // namespace

TEST(CommandLine, AnArgumentLostInTheConversionMakesTheLineUnreadable)
{
    const wxString e = wxString::FromUTF8("\xc3\xa9");
    // An empty `raw` is "not saved" and passes whatever wx holds. GTK options missing from
    // `converted` still pass. A byte invalid in UTF-8 that wx dropped fails, while the same byte
    // under ISO-8859-1 decodes to é and passes.
    const std::vector<IntactCase> cases = {
        {"not saved", {}, {"p", "x"}, true, true},
        {"plain", {"p", "Install", "/i", "force"}, {"p", "Install", "/i", "force"}, true, true},
        {"empty argument", {"p", "Install", ""}, {"p", "Install", ""}, true, true},
        {"valid UTF-8", {"p", "r\xc3\xa9" "c"}, {"p", "r" + e + "c"}, true, true},
        {"GTK took its options", {"p", "--name", "n", "--display=:1", "Install", "/i"},
         {"p", "Install", "/i"}, true, true},
        {"invalid byte dropped", {"p", "Install", "/r\xe9" "c.sh", "force"},
         {"p", "Install", "force"}, true, false},
        {"invalid byte before the proxy", {"p", "\xe9", "ProxyHost=h"}, {"p", "ProxyHost=h"}, true,
         false},
        {"invalid program path", {"/r\xe9" "c/u", "Install", "/i"}, {"Install", "/i"}, true, false},
        {"the same bytes in ISO-8859-1", {"p", "/r\xe9" "c.sh"}, {"p", "/r" + e + "c.sh"}, false,
         true},
        {"an argument wx never got", {"p"}, {"p", "Install"}, true, false},
        {"order changed", {"p", "a", "b"}, {"p", "b", "a"}, true, false},
        {"program path changed", {"p", "a"}, {"q", "a"}, true, false},
        {"nothing converted", {"p"}, {}, true, false},
    };
    for (const IntactCase& c : cases)
    {
        // Both branches are cast to the wxMBConv base so the conditional has one type to bind the
        // reference to.
        const wxMBConv& conv = c.utf8 ? static_cast<const wxMBConv&>(wxConvUTF8) : wxConvISO8859_1;
        EXPECT_EQ(CommandLine::IsIntact(c.raw, c.converted, conv), c.intact) << c.name;
    }
}

namespace
{
struct InstallCase
{
    std::vector<wxString> params;
    bool install;
    const char* installerPath;
    bool force;
};
} // namespace

TEST(CommandLine, InstallModeIsChosenByTheFirstParameterAlone)
{
    // Only an exact, case-sensitive "Install" first enables install mode, and the second parameter
    // becomes the installer path. Force is set only by the third parameter, compared
    // case-insensitively against exactly "force".
    const std::vector<InstallCase> cases = {
        {{}, false, "", false},
        {{"install", "/i", "force"}, false, "", false},
        {{"INSTALL", "/i"}, false, "", false},
        {{"ProxyHost=h,Port=1"}, false, "", false},
        {{"Install"}, true, "", false},
        {{"Install", "/i"}, true, "/i", false},
        {{"Install", "/i", "force"}, true, "/i", true},
        {{"Install", "/i", "FORCE"}, true, "/i", true},
        {{"Install", "/i", "Force"}, true, "/i", true},
        {{"Install", "/i", "forced"}, true, "/i", false},
        {{"Install", "/i", ""}, true, "/i", false},
        {{"Install", "/i", "normal", "force"}, true, "/i", false},
        {{"Install", "/i", "force", "more"}, true, "/i", true},
        {{"Install", "", "force"}, true, "", true},
    };
    for (const InstallCase& c : cases)
    {
        wxArrayString params;
        for (const wxString& p : c.params)
            params.Add(p);
        // Preset values show whether the call wrote them. They are checked only when install is
        // true, so rows that are not installs leave path and force unconstrained.
        wxString path = "unchanged";
        bool force = false;
        const bool install = CommandLine::GetInstallRequest(params, path, force);
        // The joined parameters label each failure, with "(none)" for an empty list.
        const wxString line = c.params.empty() ? wxString("(none)") : wxJoin(params, ' ');
        EXPECT_EQ(install, c.install) << line;
        if (install)
        {
            EXPECT_EQ(path, c.installerPath) << line;
            EXPECT_EQ(force, c.force) << line;
        }
    }
}

TEST(CommandLine, PlainArgumentsAreTheParameters)
{
    // The program name in element 0 is dropped. Empty arguments and arguments with spaces are kept
    // as they are, in order.
    EXPECT_EQ(CommandLine::Parse({"p"}).size(), 0u);
    const wxArrayString params = CommandLine::Parse({"p", "Install", "/a b/c", "", "force"});
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[0], "Install");
    EXPECT_EQ(params[1], "/a b/c");
    EXPECT_EQ(params[2], "");
    EXPECT_EQ(params[3], "force");
}
