// tarnwick-manifest-check: reads an update manifest with the updater's own
// parser and applies the updater's own force and version rules for one client
// version, so that a manifest can be checked before it is published.
#include "BuildSettings.h"
#include "CheckVersion.h"
#include "CompareVersion.h"
#include "FolderSetting.h"
#include "Platform.h"
#include "UpdateInfo.h"
#include "UpdateLog.h"
#include "UpdaterApp.h"
#include "XmlReaderLimits.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/xml/xml.h>

namespace
{
// Offers keep the completion's force value (0 normal, 1 forced); the other
// outcomes keep the updater's error codes.
enum ExitCode
{
    kOfferNormal = 0,
    kOfferForced = 1,
    kUsage = 2,
    kNoInput = 3,
    kFailed = 4,
    kFileCorrupt = 10,
    kNoNewVersion = 11,
};

const char kProgram[] = "tarnwick-manifest-check";

void PrintUsage(FILE* out)
{
    std::fprintf(out,
                 "usage: %s FILE [--current VERSION]\n"
                 "Reads an update manifest with the updater's own parser and applies the\n"
                 "updater's force and version rules for one client version (default: this\n"
                 "build's client version %s). Prints the record it read, the decision\n"
                 "and the message the client application would receive.\n"
                 "\n"
                 "  --current VERSION   the client version to decide for\n"
                 "  --help              this text\n"
                 "\n"
                 "Exit status: 0 newer version offered (Install:normal); 1 forced update\n"
                 "(Install:force); 10 file corrupt; 11 no new version; 2 bad usage; 3 the\n"
                 "file is missing or unreadable; 4 internal failure.\n"
                 "The updater of this build fetches its manifest from\n"
                 "%s\n",
                 kProgram, CURRENT_VERSION, UPDATE_URL);
}

struct Options
{
    wxString file;
    wxString current = CURRENT_VERSION;
};

wxString FromArgument(const char* argument)
{
    return wxString(argument, *wxConvFileName);
}

// 0 when parsed, -1 after --help, else the exit code to end with.
int ParseOptions(int argc, char** argv, Options& options)
{
    bool haveFile = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        std::string problem;
        if (!optionsEnded && argument == "--help")
        {
            PrintUsage(stdout);
            return -1;
        }
        if (!optionsEnded && argument == "--current")
        {
            if (i + 1 >= argc)
                problem = "--current needs a VERSION";
            else
                options.current = FromArgument(argv[++i]);
        }
        else if (!optionsEnded && argument == "--")
            optionsEnded = true;
        else if (!optionsEnded && argument.size() > 1 && argument[0] == '-')
            problem = "unknown option " + argument;
        else if (haveFile)
            problem = "more than one FILE";
        else
        {
            options.file = FromArgument(argv[i]);
            haveFile = true;
            if (options.file.empty())
                problem = "FILE is empty or cannot be read in this locale";
        }
        if (!problem.empty())
        {
            std::fprintf(stderr, "%s: %s\n", kProgram, problem.c_str());
            PrintUsage(stderr);
            return kUsage;
        }
    }
    if (!haveFile)
    {
        std::fprintf(stderr, "%s: no FILE given\n", kProgram);
        PrintUsage(stderr);
        return kUsage;
    }
    return 0;
}

// Why the file cannot be read, or an empty text when it can.
std::string WhyUnreadable(const wxString& path)
{
    const wxCharBuffer name = path.fn_str();
    struct stat info;
    if (::stat(name.data(), &info) != 0)
        return std::strerror(errno);
    if (S_ISDIR(info.st_mode))
        return std::strerror(EISDIR);
    if (::access(name.data(), R_OK) != 0)
        return std::strerror(errno);
    return std::string();
}

// A text in double quotes with control characters escaped, so that white
// space around a version shows.
wxString Quote(const wxString& text)
{
    wxString quoted = "\"";
    for (const wxUniChar c : text)
    {
        if (c == '\\' || c == '"')
            quoted << '\\' << c;
        else if (c == '\n')
            quoted << "\\n";
        else if (c == '\r')
            quoted << "\\r";
        else if (c == '\t')
            quoted << "\\t";
        else if (c < 0x20 || c == 0x7F)
            quoted << wxString::Format("\\x%02X", static_cast<unsigned>(c.GetValue()));
        else
            quoted << c;
    }
    return quoted + "\"";
}

void Print(const wxString& line)
{
    // The buffer may point into the string's own cache: keep the string alive.
    const wxString text = line + "\n";
    const wxScopedCharBuffer bytes = text.utf8_str();
    std::fwrite(bytes.data(), 1, bytes.length(), stdout);
}

// Collects what wxWidgets reports, for the reason of a failed load.
class CCollectLog : public wxLog
{
public:
    wxString m_text;

protected:
    void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override
    {
        if (!m_text.empty())
            m_text << "; ";
        m_text << message;
    }
};

// The XML reader's own words on a file the parser could not load.
wxString LoadError(const wxString& path)
{
    // Loading such a file again would crash or hang the checker as well.
    wxString why;
    if (!IsWithinXmlReaderLimits(path, &why))
        return why;
    CCollectLog collect;
    wxLog* previous = wxLog::SetActiveTarget(&collect);
    wxXmlDocument document;
    document.Load(path, "UTF-8");
    wxLog::SetActiveTarget(previous);
    return collect.m_text;
}

// The lines the parser wrote to its log file (each written as CR LF + text).
wxArrayString ReadLogLines(const wxString& path)
{
    wxArrayString lines;
    wxFFile file(path, "rb");
    wxString text;
    if (!file.IsOpened() || !file.ReadAll(&text, wxConvUTF8))
        return lines;
    if (text.StartsWith("\r\n"))
        text.erase(0, 2);
    for (wxString rest = text; !rest.empty();)
    {
        const size_t end = rest.find("\r\n");
        lines.Add(rest.substr(0, end));
        rest = end == wxString::npos ? wxString() : rest.substr(end + 2);
    }
    return lines;
}

int Check(const Options& options)
{
    Print("manifest: " + options.file);

    // The parser's log goes to a private file that is shown, then removed.
    CUpdateLog log;
    const wxString logPath = wxFileName::CreateTempFileName(kProgram);
    if (!logPath.empty())
        log.Open(logPath);
    CFolderSetting folders;
    CUpdateInfo record(folders, log);
    const bool parsed = record.Parse(options.file);
    log.Close();
    if (!logPath.empty())
    {
        Print("parser log:");
        for (const wxString& line : ReadLogLines(logPath))
            Print("  " + line);
        wxRemoveFile(logPath);
    }

    wxString logLine;
    wxString message;
    if (!parsed)
    {
        const wxString reason = LoadError(options.file);
        if (!reason.empty())
            Print("reason: " + reason);
        Print("decision: file corrupt (the updater reports error 10)");
        CUpdaterApp::GetErrorTexts(kFileCorrupt, logLine, message);
        Print("client message: " + Quote(message));
        return kFileCorrupt;
    }

    const wxArrayString forceVersions = record.GetForceVersions();
    Print("record:");
    Print("  version:      " + Quote(record.GetVersion()));
    Print("  introduction: " + Quote(record.GetIntroduction()));
    Print("  downloadURI:  " + Quote(record.GetDownloadURI()));
    Print(wxString::Format("  force entries: %lu", static_cast<unsigned long>(forceVersions.size())));
    for (size_t i = 0; i < forceVersions.size(); ++i)
        Print(wxString::Format("    %lu: ", static_cast<unsigned long>(i + 1)) +
              Quote(forceVersions[i]));
    Print("current version: " + Quote(options.current));

    const int forcing = CCheckVersion::FindForcingEntry(forceVersions, options.current);
    if (forcing >= 0)
    {
        Print(wxString::Format("decision: forced update (force entry %d ", forcing + 1) +
              Quote(forceVersions[forcing]) + " covers " + Quote(options.current) + ")");
        Print("client message: " + Quote(CUpdaterApp::BuildOfferMessage(
                                       record.GetVersion(), record.GetIntroduction(),
                                       record.GetDownloadURI(), true)));
        return kOfferForced;
    }
    if (CompareVersion(record.GetVersion(), options.current) == 1)
    {
        Print("decision: newer version offered (" + Quote(record.GetVersion()) +
              " is newer than " + Quote(options.current) + ")");
        Print("client message: " + Quote(CUpdaterApp::BuildOfferMessage(
                                       record.GetVersion(), record.GetIntroduction(),
                                       record.GetDownloadURI(), false)));
        return kOfferNormal;
    }
    Print("decision: no new version (" + Quote(record.GetVersion()) + " is not newer than " +
          Quote(options.current) + " and no force entry covers it)");
    CUpdaterApp::GetErrorTexts(kNoNewVersion, logLine, message);
    Print("client message: " + Quote(message));
    return kNoNewVersion;
}
} // namespace

int main(int argc, char** argv)
{
    // The updater's own process set-up: LC_CTYPE from the environment, and
    // only that, so that version parts are read as C numbers.
    Platform::PrepareProcess();
    wxInitializer wx;
    if (!wx.IsOk())
    {
        std::fprintf(stderr, "%s: wxWidgets could not be initialised\n", kProgram);
        return kFailed;
    }
    Options options;
    const int parsed = ParseOptions(argc, argv, options);
    if (parsed != 0)
        return parsed < 0 ? kOfferNormal : parsed;
    const std::string unreadable = WhyUnreadable(options.file);
    if (!unreadable.empty())
    {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", kProgram,
                     static_cast<const char*>(options.file.utf8_str()), unreadable.c_str());
        return kNoInput;
    }
    const int status = Check(options);
    std::fflush(stdout);
    return status;
}
