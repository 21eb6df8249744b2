#include "FolderSetting.h"
#include "Subprocess.h"
#include "TempDir.h"
#include "UpdateInfo.h"
#include "UpdateLog.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>
#include <wx/log.h>

using TestSupport::ReadFile;
using TestSupport::TempDir;

namespace
{
const std::string kManifests = std::string(TARNWICK_FIXTURES_DIR) + "/manifests/";

struct ManifestCase
{
    std::string file;
    bool result;
    std::string version;
    std::string introduction;
    std::string downloadURI;
    std::vector<std::string> force;
    std::vector<std::string> log; // every line the parser writes
};

std::ostream& operator<<(std::ostream& out, const ManifestCase& c)
{
    return out << c.file;
}

std::vector<std::string> ToStrings(const wxArrayString& list)
{
    std::vector<std::string> out;
    for (const wxString& item : list)
        out.push_back(item.utf8_string());
    return out;
}

std::string LogBytes(const std::vector<std::string>& lines)
{
    std::string bytes;
    for (const std::string& line : lines)
        bytes += "\r\n" + line;
    return bytes;
}

std::vector<std::string> Parsed(const std::string& name)
{
    return {"Start parsing " + name, name + " succesfully parsed"};
}

std::vector<std::string> WrongRoot(const std::string& name)
{
    return {"Start parsing " + name, "UPDATEFILE PARSE ERROR: updateinfo node not found",
            name + " NOT succesfully parsed"};
}

// Counts what reaches wx's log while it is the active target.
class CountingLog : public wxLog
{
public:
    int count = 0;

protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { ++count; }
};

class ManifestTable : public ::testing::TestWithParam<ManifestCase>
{
protected:
    TempDir m_dir;
    CFolderSetting m_folders;
    CUpdateLog m_log;
};

TEST_P(ManifestTable, FillsTheRecordAndLogsExactly)
{
    const ManifestCase& c = GetParam();
    const std::string logPath = m_dir / "update.txt";
    m_log.Open(logPath);
    CUpdateInfo info(m_folders, m_log);

    CountingLog* counter = new CountingLog;
    wxLog* previous = wxLog::SetActiveTarget(counter);
    const bool result = info.Parse(kManifests + c.file);
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous);
    EXPECT_EQ(counter->count, 0) << "wx logged while loading";
    delete counter;
    m_log.Close();

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(info.GetVersion().utf8_string(), c.version);
    EXPECT_EQ(info.GetIntroduction().utf8_string(), c.introduction);
    EXPECT_EQ(info.GetDownloadURI().utf8_string(), c.downloadURI);
    EXPECT_EQ(ToStrings(info.GetForceVersions()), c.force);
    EXPECT_EQ(ReadFile(logPath), LogBytes(c.log));
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, ManifestTable,
    ::testing::Values(
        ManifestCase{"basic.xml", true, "2.0.2.091001", "Faster downloads & fixes",
                     "http://127.0.0.1/setup.exe", {"2.0.1.090818", "1.0-2.0"},
                     Parsed("basic.xml")},
        ManifestCase{"cdata.xml", true, "2.1", "<b>New</b> & improved", "", {},
                     Parsed("cdata.xml")},
        // The reader drops the leading new line and keeps the trailing one.
        ManifestCase{"newlines.xml", true, "2.0.2\n", "", "", {}, Parsed("newlines.xml")},
        ManifestCase{"attributes.xml", true, "3.0", "", "http://127.0.0.1/a", {"2.0"},
                     Parsed("attributes.xml")},
        ManifestCase{"force-direct-version.xml", true, "", "", "", {"1.5"},
                     Parsed("force-direct-version.xml")},
        ManifestCase{"two-general.xml", true, "2.0.7", "first", "http://127.0.0.1/second", {},
                     Parsed("two-general.xml")},
        ManifestCase{"several-force.xml", true, "2.0", "", "",
                     {"1.0", "1.1-1.2", "1.3", "-1.4", "", "1.5-"},
                     Parsed("several-force.xml")},
        ManifestCase{"empty-root.xml", true, "", "", "", {}, Parsed("empty-root.xml")},
        ManifestCase{"whitespace.xml", true, "", " after a comment", "", {""},
                     Parsed("whitespace.xml")},
        ManifestCase{"utf8.xml", true, "", "Gr\xC3\xB6\xC3\x9F" "er \xE2\x9C\x93 <b>", "", {},
                     Parsed("utf8.xml")},
        ManifestCase{"root-updateinfo.xml", false, "", "", "", {},
                     WrongRoot("root-updateinfo.xml")},
        ManifestCase{"root-Update-Info.xml", false, "", "", "", {},
                     WrongRoot("root-Update-Info.xml")},
        ManifestCase{"malformed.xml", false, "", "", "", {}, {"Start parsing malformed.xml"}},
        ManifestCase{"error-page.html", false, "", "", "", {}, {"Start parsing error-page.html"}},
        ManifestCase{"empty-file.xml", false, "", "", "", {}, {"Start parsing empty-file.xml"}},
        ManifestCase{"missing.xml", false, "", "", "", {}, {"Start parsing missing.xml"}}));

TEST(UpdateInfo, ASecondParseKeepsEarlierFieldsAndAddsForceEntries)
{
    CFolderSetting folders;
    CUpdateLog log;
    CUpdateInfo info(folders, log);
    ASSERT_TRUE(info.Parse(kManifests + "basic.xml"));
    ASSERT_TRUE(info.Parse(kManifests + "several-force.xml"));
    EXPECT_EQ(info.GetVersion(), "2.0");
    EXPECT_EQ(info.GetIntroduction(), "Faster downloads & fixes");
    EXPECT_EQ(info.GetDownloadURI(), "http://127.0.0.1/setup.exe");
    EXPECT_EQ(ToStrings(info.GetForceVersions()),
              (std::vector<std::string>{"2.0.1.090818", "1.0-2.0", "1.0", "1.1-1.2", "1.3", "-1.4",
                                        "", "1.5-"}));
}

TEST(UpdateInfo, ABadManifestOnTheWorkerThreadReachesNoWxLog)
{
    CFolderSetting folders;
    CUpdateLog log;
    CUpdateInfo info(folders, log);
    CountingLog* counter = new CountingLog;
    wxLog* previous = wxLog::SetActiveTarget(counter);
    bool malformed = true;
    bool missing = true;
    std::thread worker([&] {
        malformed = info.Parse(kManifests + "malformed.xml");
        missing = info.Parse(kManifests + "missing.xml");
    });
    worker.join();
    wxLog::FlushActive(); // brings the worker's buffered records to the target
    wxLog::SetActiveTarget(previous);
    EXPECT_FALSE(malformed);
    EXPECT_FALSE(missing);
    EXPECT_EQ(counter->count, 0);
    delete counter;
}

TEST(UpdateInfo, InstanceWritesToTheProcessLog)
{
    TempDir dir;
    const std::string logPath = dir / "update.txt";
    CUpdateLog::Instance().Open(logPath);
    CUpdateInfo& info = CUpdateInfo::Instance();
    EXPECT_EQ(&info, &CUpdateInfo::Instance());
    EXPECT_FALSE(info.Parse(dir / "nothing\\here.xml"));
    CUpdateLog::Instance().Close();
    EXPECT_EQ(ReadFile(logPath), "\r\nStart parsing here.xml");
}
} // namespace
