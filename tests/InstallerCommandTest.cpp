/*
 * Checks that InstallerCommand builds one installer invocation in two agreeing forms:
 * GetCommandLine as a single string with each value wrapped in double quotes, and GetArguments as
 * three unquoted arguments. The rows expect plain wrapping, with embedded quotes, spaces, shell
 * characters and backslashes left unchanged, and empty path and folder still giving empty quoted
 * values.
 */
#include "InstallerCommand.h"

#include <gtest/gtest.h>

struct InstallerCase
{
    const char* path;
    const char* appFolder;
    bool force;
    const char* commandLine;
};

class InstallerCommandLine : public ::testing::TestWithParam<InstallerCase>
{
};

TEST_P(InstallerCommandLine, OneStringFormAndArgumentVectorAgree)
{
    const InstallerCase& c = GetParam();
    EXPECT_EQ(InstallerCommand::GetCommandLine(c.path, c.appFolder, c.force),
              wxString::FromUTF8(c.commandLine));
    // The force flag selects FORCE or NORMAL. Because the vector form has no quotes, the folder
    // text follows the equals sign directly.
    const std::vector<wxString> expected = {
        wxString::FromUTF8(c.path), "/DRAVOPATH=" + wxString::FromUTF8(c.appFolder),
        c.force ? "/INSTALL=FORCE" : "/INSTALL=NORMAL"};
    EXPECT_EQ(InstallerCommand::GetArguments(c.path, c.appFolder, c.force), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerCommandLine,
    ::testing::Values(
        InstallerCase{"/tmp/setup.exe", "/opt/t/", true,
                      "\"/tmp/setup.exe\" /DRAVOPATH=\"/opt/t/\" /INSTALL=\"FORCE\""},
        InstallerCase{"/tmp/setup.exe", "/opt/t/", false,
                      "\"/tmp/setup.exe\" /DRAVOPATH=\"/opt/t/\" /INSTALL=\"NORMAL\""},
        InstallerCase{"C:\\Apps\\set up.exe", "C:\\Apps\\Client\\", false,
                      "\"C:\\Apps\\set up.exe\" /DRAVOPATH=\"C:\\Apps\\Client\\\" "
                      "/INSTALL=\"NORMAL\""},
        InstallerCase{"/tmp/a \"b\" $(x);`y`", "/opt/t t/", true,
                      "\"/tmp/a \"b\" $(x);`y`\" /DRAVOPATH=\"/opt/t t/\" /INSTALL=\"FORCE\""},
        InstallerCase{"", "", false, "\"\" /DRAVOPATH=\"\" /INSTALL=\"NORMAL\""}));
