/*
 * Checks the update log's byte format and life cycle. Each WriteLine emits CR LF before its text,
 * writes UTF-8 with no byte-order mark and is visible at once. Open truncates an earlier file, and
 * lines before Open or after Close are dropped. A path that cannot be opened, or that is not a
 * regular file, is left as it was.
 */
#include "PlantedFile.h"
#include "Subprocess.h"
#include "TempDir.h"
#include "UpdateLog.h"

#include <gtest/gtest.h>

using TestSupport::FileExists;
using TestSupport::ReadFile;
using TestSupport::TempDir;

namespace
{
// Because each WriteLine puts CR LF before its text, the four header lines give a leading CR LF,
// the title, the rule, a bare CR LF for the empty line and then 53 asterisks with no trailing
// break.
const std::string kHeader = "\r\nUPDATER LOG FILE\r\n================\r\n\r\n" +
                            std::string(53, '*');

void WriteHeader(CUpdateLog& log)
{
    log.WriteLine("UPDATER LOG FILE");
    log.WriteLine("================");
    log.WriteLine("");
    log.WriteLine(wxString(53, '*'));
}
} // namespace

TEST(UpdateLog, LinesAreCrLfThenUtf8TextWithoutBom)
{
    TempDir dir;
    const std::string path = dir / "update.txt";
    CUpdateLog log;
    log.Open(path);
    WriteHeader(log);
    EXPECT_EQ(ReadFile(path), kHeader); // unbuffered: visible before Close
    log.WriteLine(wxString::FromUTF8("Größe ✓"));
    log.WriteLine("");
    log.Close();
    // The closing empty WriteLine contributes only CR LF, so the file ends with a line break after
    // the UTF-8 text.
    EXPECT_EQ(ReadFile(path), kHeader + "\r\nGr\xC3\xB6\xC3\x9F" "e \xE2\x9C\x93\r\n");
}

TEST(UpdateLog, OpenTruncatesAnEarlierLog)
{
    TempDir dir;
    const std::string path = dir / "update.txt";
    TestSupport::WriteFile(path, "old run");
    CUpdateLog log;
    log.Open(path);
    log.WriteLine("new");
    log.Close();
    EXPECT_EQ(ReadFile(path), "\r\nnew");
}

TEST(UpdateLog, LinesOutsideOpenAndCloseAreDropped)
{
    TempDir dir;
    const std::string path = dir / "update.txt";
    CUpdateLog log;
    log.WriteLine("before open");
    log.Open(path);
    log.WriteLine("kept");
    log.Close();
    // A second Close must be harmless, and the write after it must neither reopen the file nor
    // append to it.
    log.Close();
    log.WriteLine("after close");
    EXPECT_EQ(ReadFile(path), "\r\nkept");
}

TEST(UpdateLog, AFileThatCannotBeOpenedDropsEveryLine)
{
    TempDir dir;
    const std::string path = dir / "missing/update.txt";
    CUpdateLog log;
    log.Open(path);
    log.WriteLine("dropped");
    log.Close();
    // The parent folder is absent, so Open fails, and the later WriteLine and Close must not
    // create the file.
    EXPECT_FALSE(FileExists(path));
}

TEST(UpdateLog, ALogThatIsNotARegularFileIsNeitherFollowedNorOpened)
{
    // Each planted kind gets its own folder and its own log object, so one kind's leftovers cannot
    // affect the next.
    for (const TestSupport::PlantedFile::Kind kind : TestSupport::kAllPlantedKinds)
    {
        TempDir dir;
        const std::string path = dir / "update.txt";
        TestSupport::PlantedFile planted;
        ASSERT_TRUE(planted.Plant(kind, path)) << KindName(kind);
        CUpdateLog log;
        // Open, WriteLine and Close run inside RunsWithoutBlocking, so a planted file that makes
        // Open wait fails the test instead of hanging it.
        EXPECT_TRUE(planted.RunsWithoutBlocking([&] {
            log.Open(path);
            log.WriteLine("dropped");
            log.Close();
        })) << KindName(kind);
        EXPECT_TRUE(planted.Untouched()) << KindName(kind);
    }
}
