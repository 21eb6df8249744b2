/*
 * Tests how CFolderSetting picks and creates the updater's folders. A parameterised suite checks
 * the pure rule that maps a major version, a home folder and a program path to an update folder.
 * Each other test builds a throwaway home with TempDir, calls Init and then CreateFolder, and
 * checks the app and temp accessors and the folders on disk. GetFileName is checked on its own
 * against mixed separator styles.
 */
#include "FolderSetting.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using TestSupport::TempDir;

// One row of the rule: the inputs to GetUpdateFolder and the exact folder string it must return,
// trailing separator included.
struct FolderRuleCase
{
    int majorVersion;
    const char* home;
    const char* programPath;
    const char* updateFolder;
};

class FolderRule : public ::testing::TestWithParam<FolderRuleCase>
{
};

TEST_P(FolderRule, UpdateFolderFollowsTheMajorVersion)
{
    const FolderRuleCase& c = GetParam();
    EXPECT_EQ(CFolderSetting::GetUpdateFolder(c.majorVersion, c.home, c.programPath),
              wxString(c.updateFolder));
}

// Traced: 5 puts the folder under "Application Data" in home, 6 under "AppData/Local", and 4 and
// 10 beside the program. With the bare program path "updater" that program folder is empty, so the
// result is "/update/".
INSTANTIATE_TEST_SUITE_P(
    Versions, FolderRule,
    ::testing::Values(
        FolderRuleCase{5, "/home/u", "/opt/t/updater", "/home/u/Application Data/Tarnwick2/update/"},
        FolderRuleCase{6, "/home/u", "/opt/t/updater", "/home/u/AppData/Local/Tarnwick2/update/"},
        FolderRuleCase{4, "/home/u", "/opt/t/updater", "/opt/t/update/"},
        FolderRuleCase{10, "/home/u", "updater", "/update/"}));

// The parent folders are made after Init, so Init needs no folder to exist yet. A program path
// with no folder part makes the app folder a lone "/".
TEST(FolderSetting, ProgramPathWithoutFolderGivesALoneSeparator)
{
    TempDir dir;
    CFolderSetting folders;
    folders.Init("updater", 6, dir.Path());
    dir.MakeDirs("AppData/Local/Tarnwick2");
    ASSERT_TRUE(folders.CreateFolder());
    EXPECT_EQ(folders.GetAppFolder(), "/");
}

// Init alone fills neither accessor; only a successful CreateFolder does.
TEST(FolderSetting, AccessorsAreEmptyBeforeCreateFolder)
{
    CFolderSetting folders;
    folders.Init("/opt/t/updater", 6, "/home/u");
    EXPECT_EQ(folders.GetAppFolder(), "");
    EXPECT_EQ(folders.GetTempFolder(), "");
}

// With only the parent in place, CreateFolder makes both "update/" and "update/temp/" and reports
// the temp folder with a trailing separator.
TEST(FolderSetting, CreatesTheUpdateFolderAndItsTempFolder)
{
    TempDir dir;
    dir.MakeDirs("AppData/Local/Tarnwick2");
    CFolderSetting folders;
    folders.Init("/opt/t/updater", 6, dir.Path());
    ASSERT_TRUE(folders.CreateFolder());
    const std::string temp = dir / "AppData/Local/Tarnwick2/update/temp/";
    EXPECT_EQ(folders.GetTempFolder(), wxString(temp));
    EXPECT_EQ(folders.GetAppFolder(), "/opt/t/");
    struct stat st{};
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(FolderSetting, ExistingFoldersAreLeftAsTheyAre)
{
    TempDir dir;
    const std::string temp = dir.MakeDirs("AppData/Local/Tarnwick2/update/temp");
    // Mode 0500 is set so that any chmod or re-creation by CreateFolder would show up as a changed
    // mode.
    ASSERT_EQ(::chmod(temp.c_str(), 0500), 0);
    CFolderSetting folders;
    folders.Init("/opt/t/updater", 6, dir.Path());
    EXPECT_TRUE(folders.CreateFolder());
    struct stat st{};
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0500u);
}

// With no AppData folder the call fails, both accessors stay empty and no part of the path is
// created.
TEST(FolderSetting, MissingParentIsNotCreated)
{
    TempDir dir;
    CFolderSetting folders;
    folders.Init("/opt/t/updater", 6, dir.Path());
    EXPECT_FALSE(folders.CreateFolder());
    EXPECT_EQ(folders.GetTempFolder(), "");
    EXPECT_EQ(folders.GetAppFolder(), "");
    struct stat st{};
    EXPECT_NE(::stat((dir / "AppData").c_str(), &st), 0);
}

// Both '\\' and '/' count as separators, a trailing separator gives an empty name, and a path with
// none is returned whole.
TEST(FolderSetting, GetFileNameTakesTheLastComponent)
{
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\a\\b/c.xml", "c.xml"}, {"c.xml", "c.xml"},     {"C:\\a\\", ""},
        {"/a/b\\c/d", "d"},          {"/tmp/x/CheckUpdate.xml", "CheckUpdate.xml"},
        {"a/b\\c", "c"},             {"", ""}};
    for (const auto& [path, name] : cases)
        EXPECT_EQ(CFolderSetting::GetFileName(path), wxString(name)) << path;
}
