/*
 * Checks how CUpdateInfo reads update manifests into its version, introduction, download address
 * and force list, and what it writes to a CUpdateLog. A table of fixture files fixes the parsed
 * fields and the exact log bytes. A table of generated manifests at and just past the XML reader's
 * limits requires Parse and IsWithinXmlReaderLimits to agree, with the refusal reason naming the
 * limit. Further tests show that a second Parse adds to the first record, that failures on a
 * worker thread reach no wx log, and that the shared instance writes to the process log.
 */
#include "CheckRun.h"
#include "FolderSetting.h"
#include "Subprocess.h"
#include "TempDir.h"
#include "UpdateInfo.h"
#include "UpdateLog.h"
#include "XmlReaderLimits.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>
#include <wx/log.h>

using TestSupport::ReadFile;
using TestSupport::Repeat;
using TestSupport::TempDir;
using TestSupport::WriteFile;

namespace
{
// The fixture manifests live under the folder the build supplies.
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

// Each line is preceded by CRLF, so {"a", "b"} gives "\r\na\r\nb" and an empty list gives an empty
// file.
std::string LogBytes(const std::vector<std::string>& lines)
{
    std::string bytes;
    for (const std::string& line : lines)
        bytes += "\r\n" + line;
    return bytes;
}

std::vector<std::string> Parsed(const std::string& name)
{
    // The two lines a successful parse logs, naming the file by its file name only.
    return {"Start parsing " + name, name + " succesfully parsed"};
}

std::vector<std::string> WrongRoot(const std::string& name)
{
    // A well-formed file whose root is not update-info logs these three lines.
    return {"Start parsing " + name, "UPDATEFILE PARSE ERROR: updateinfo node not found",
            name + " NOT succesfully parsed"};
}

// Counts what reaches wx's log while it is the active target.
class CountingLog : public wxLog
{
public:
    int count = 0;

protected:
    // Counts each record instead of showing it.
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
    // wx's target is swapped around the parse and flushed before it is restored, so buffered
    // records are counted too. SetActiveTarget does not delete the target it replaces, so the
    // counter is deleted by hand once it is detached.
    wxLog* previous = wxLog::SetActiveTarget(counter);
    const bool result = info.Parse(kManifests + c.file);
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous);
    EXPECT_EQ(counter->count, 0) << "wx logged while loading";
    delete counter;
    // The log is closed before its file is read back, so ReadFile sees everything written.
    m_log.Close();

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(info.GetVersion().utf8_string(), c.version);
    EXPECT_EQ(info.GetIntroduction().utf8_string(), c.introduction);
    EXPECT_EQ(info.GetDownloadURI().utf8_string(), c.downloadURI);
    EXPECT_EQ(ToStrings(info.GetForceVersions()), c.force);
    EXPECT_EQ(ReadFile(logPath), LogBytes(c.log));
}

// Malformed, HTML, empty and missing files log only the start line and leave every field empty.
// Roots spelled updateinfo or Update-Info count as the wrong root, so the root name is matched
// exactly.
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

// Builds a manifest offering version 3.0 with the given introduction. rest goes after general,
// generalAttributes inside general's start tag, prolog before the root, and encoding into the
// declaration.
std::string ShapedManifest(const std::string& introduction, const std::string& rest = "",
                           const std::string& generalAttributes = "",
                           const std::string& prolog = "",
                           const std::string& encoding = "UTF-8")
{
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n" + prolog +
           "<update-info><general" + generalAttributes + "><version>3.0</version><introduction>" +
           introduction + "</introduction></general>" + rest + "</update-info>\n";
}

// Gives count distinct empty attributes, a0 to a(count-1), for reaching the attribute limit.
std::string Attributes(size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"\"";
    return text;
}

// A manifest of exactly size bytes: short comments after the offer.
std::string ManifestOfSize(size_t size)
{
    // Each comment is 993 + 7 = 1000 bytes, and the bulk is filled with bulk / 1000 comments and
    // bulk % 1000 spaces, so the result is exactly size bytes. size has to be at least the length
    // of the bare manifest.
    const std::string comment = "<!--" + std::string(993, 'c') + "-->";
    const size_t bulk = size - ShapedManifest("New").size();
    return ShapedManifest("New", Repeat(comment, bulk / comment.size()) +
                                     std::string(bulk % comment.size(), ' '));
}

// kToken is the reader's per-token byte limit. kBig, 300 bytes short of 4 MiB, keeps a file built
// around it within the size limit, so such files are refused for a token rather than for their
// size.
const size_t kToken = XmlReaderLimits::kMaxTokenBytes;
// The bulk of a file just within the size limit.
const std::string kBig((4 << 20) - 300, 'x');

struct ShapeCase
{
    std::string name;
    std::string bytes;
    bool read;
    std::string introduction; // when read
    std::string why = "";     // in the limits' words, when refused
};

std::ostream& operator<<(std::ostream& out, const ShapeCase& c)
{
    return out << c.name;
}

class ShapeTable : public ::testing::TestWithParam<ShapeCase>
{
};

TEST_P(ShapeTable, ReadOrRefusedAsNotReadable)
{
    const ShapeCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "CheckUpdate.xml";
    ASSERT_TRUE(WriteFile(path, c.bytes));
    CFolderSetting folders;
    CUpdateLog log;
    log.Open(dir / "update.txt");
    CUpdateInfo info(folders, log);
    // A refused file logs only the start line and leaves the introduction empty.
    EXPECT_EQ(info.Parse(path), c.read);
    log.Close();
    EXPECT_EQ(ReadFile(dir / "update.txt"),
              LogBytes(c.read ? Parsed("CheckUpdate.xml")
                              : std::vector<std::string>{"Start parsing CheckUpdate.xml"}));
    EXPECT_EQ(info.GetIntroduction().utf8_string(), c.read ? c.introduction : "");
    wxString why;
    // The limit check runs on its own and has to agree with Parse. For read rows why is empty, and
    // finding an empty string always succeeds, so only refusals check the reason.
    EXPECT_EQ(IsWithinXmlReaderLimits(path, &why), c.read);
    EXPECT_NE(why.utf8_string().find(c.why), std::string::npos) << why;
}

std::vector<ShapeCase> Shapes()
{
    // k64 is 65536 bytes, lines is 4000 × 50 = 200000 bytes, and k160 is 163840 bytes.
    const std::string k64(64 << 10, 'x');
    const std::string lines = Repeat(std::string(49, 'i') + "\n", 4000);
    const std::string k160(160 << 10, 'x');
    // A token of exactly the limit is read, one byte more is not.
    const std::string comment = std::string(kToken - 7, 'c');
    // Paired rows bracket each limit. 256 attributes are read and 257 refused; 1023 nested
    // elements are read and 1024 refused. (1 << 18) - 6 = 262138 empty elements plus the six of
    // the offer make 262144 nodes, and one more is refused. A one-line introduction of 160 KiB
    // joins but 200 KiB does not, and 200000 bytes in short lines join but 240000 do not. In the
    // legacy encodings, 0xF6, 0xDF, 0x80 and 0xE9 come out as UTF-8 ö, ß, € and é.
    return {
        {"Comment64KiB", ShapedManifest("New", "<!--" + k64 + "-->"), true, "New"},
        {"AttributeValue64KiB", ShapedManifest("New", "", " a=\"" + k64 + "\""), true, "New"},
        {"IntroductionOneLine64KiB", ShapedManifest(k64), true, k64},
        {"Introduction200KBInShortLines", ShapedManifest(lines), true, lines},
        {"IntroductionOneLine160KiB", ShapedManifest(k160), true, k160},
        {"ProcessingInstruction64KiB", ShapedManifest("New", "<?pi " + k64 + "?>"), true, "New"},
        {"Cdata64KiB", ShapedManifest("<![CDATA[" + k64 + "]]>"), true, k64},
        {"CommentAtTheTokenLimit", ShapedManifest("New", "<!--" + comment + "-->"), true, "New"},
        {"AttributesAtTheLimit", ShapedManifest("New", "", Attributes(256)), true, "New"},
        {"NestedAtTheLimit", ShapedManifest("New", Repeat("<a>", 1023) + Repeat("</a>", 1023)),
         true, "New"},
        {"FileAtTheSizeLimit", ManifestOfSize(4 << 20), true, "New"},
        // The offer itself is six nodes.
        {"NodesAtTheLimit", ShapedManifest("New", Repeat("<a/>", (1 << 18) - 6)), true, "New"},
        {"Windows1252", ShapedManifest("Gr\xF6\xDF" "er \x80", "", "", "", "windows-1252"), true,
         "Gr\xC3\xB6\xC3\x9F" "er \xE2\x82\xAC"},
        {"Iso88591", ShapedManifest("caf\xE9", "", "", "", "ISO-8859-1"), true, "caf\xC3\xA9"},

        {"CommentOneBytePastTheTokenLimit", ShapedManifest("New", "<!--" + comment + "c-->"),
         false, "", "token"},
        {"Comment4MiB", ShapedManifest("New", "<!--" + kBig + "-->"), false, "", "token"},
        {"AttributeValue4MiB", ShapedManifest("New", "", " a=\"" + kBig + "\""), false, "",
         "token"},
        {"ProcessingInstruction4MiB", ShapedManifest("New", "<?pi " + kBig + "?>"), false, "",
         "token"},
        {"ElementName4MiB", ShapedManifest("New", "<" + kBig + "/>"), false, "", "token"},
        {"WhiteSpaceInAStartTag4MiB", ShapedManifest("New", "", std::string(kBig.size(), ' ')),
         false, "", "token"},
        {"DoctypeEntityValue4MiB",
         ShapedManifest("New", "", "", "<!DOCTYPE update-info [<!ENTITY e \"" + kBig + "\">]>"),
         false, "", "token"},
        {"CommentInTheInternalSubset4MiB",
         ShapedManifest("New", "", "", "<!DOCTYPE update-info [<!--" + kBig + "-->]>"), false,
         "", "token"},
        {"SystemLiteral4MiB",
         ShapedManifest("New", "", "", "<!DOCTYPE update-info SYSTEM \"" + kBig + "\">"), false,
         "", "token"},
        // Each token is short; the value the entities make of it is not.
        {"AttributeExpandedPastTheTokenLimit",
         ShapedManifest("New", "", " a=\"&e;&e;&e;\"",
                        "<!DOCTYPE update-info [<!ENTITY e \"" + k64 + "\">]>"),
         false, "", "token"},
        {"AttributesPastTheLimit", ShapedManifest("New", "", Attributes(257)), false, "",
         "attributes"},
        {"NodesPastTheLimit", ShapedManifest("New", Repeat("<a/>", (1 << 18) - 5)), false, "",
         "nodes"},
        {"NestedPastTheLimit", ShapedManifest("New", Repeat("<a>", 1024) + Repeat("</a>", 1024)),
         false, "", "nested"},
        {"IntroductionOneLine200KiB", ShapedManifest(std::string(200 << 10, 'x')), false, "",
         "join"},
        {"Introduction240KBInShortLines",
         ShapedManifest(Repeat(std::string(49, 'i') + "\n", 4800)), false, "", "join"},
        {"IntroductionOneLine4MiB", ShapedManifest(std::string((4 << 20) - 200, 'x')), false,
         "", "join"},
        {"Cdata4MiB", ShapedManifest("<![CDATA[" + std::string((4 << 20) - 200, 'x') + "]]>"),
         false, "", "join"},
        // Each reference is a piece of its own.
        {"IntroductionOfReferences", ShapedManifest(Repeat("&amp;", 800000)), false, "", "join"},
        {"FileOneBytePastTheSizeLimit", ManifestOfSize((4 << 20) + 1), false, "", "larger than"},
        {"Windows1252NestedHalfAMillionDeep",
         ShapedManifest("New", Repeat("<a>", 500000) + Repeat("</a>", 500000), "", "",
                        "windows-1252"),
         false, "", "nested"},
        // The reader would take 0x81, which windows-1252 leaves undefined, as
        // whatever its table happened to hold.
        {"Windows1252UndefinedByte", ShapedManifest("a\x81" "b", "", "", "", "windows-1252"),
         false, "", "not well-formed"},
    };
}

// Rows are named by their name field in gtest output.
INSTANTIATE_TEST_SUITE_P(Shapes, ShapeTable, ::testing::ValuesIn(Shapes()),
                         [](const auto& row) { return row.param.name; });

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
    // Both results start as true, so a Parse that never ran would show up as a failure.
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
    // The shared CUpdateInfo logs through the shared CUpdateLog opened here. The missing file is
    // logged as here.xml, so the name is cut after the backslash as well as after the folders, and
    // the failed load writes only the start line.
    CUpdateLog::Instance().Open(logPath);
    CUpdateInfo& info = CUpdateInfo::Instance();
    // Instance returns the same object on every call.
    EXPECT_EQ(&info, &CUpdateInfo::Instance());
    EXPECT_FALSE(info.Parse(dir / "nothing\\here.xml"));
    CUpdateLog::Instance().Close();
    EXPECT_EQ(ReadFile(logPath), "\r\nStart parsing here.xml");
}
} // namespace
