// tarnwick-manifest-check: reads an update manifest with the updater's own
// parser and applies the updater's own force and version rules for one or
// more client versions, so that a manifest can be checked before (and after)
// it is published. It also explains a proxy text as the updater reads it.
#include "BuildSettings.h"
#include "CheckVersion.h"
#include "CompareVersion.h"
#include "DownloadFile.h"
#include "FolderSetting.h"
#include "JsonText.h"
#include "Platform.h"
#include "ProxyExplain.h"
#include "ProxySetting.h"
#include "UpdateInfo.h"
#include "UpdateLog.h"
#include "UpdaterApp.h"
#include "XmlReaderLimits.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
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
    kMixed = 5,
    kFileCorrupt = 10,
    kNoNewVersion = 11,
};

// The updater's error code for a failed download.
const int32_t kServerError = 2;

const char kProgram[] = "tarnwick-manifest-check";

void PrintUsage(FILE* out)
{
    std::fprintf(out,
                 "usage: %s [OPTION]... FILE|-\n"
                 "       %s [OPTION]... --fetch [URL]\n"
                 "       %s --proxy TEXT\n"
                 "Reads an update manifest with the updater's own parser and applies the\n"
                 "updater's force and version rules for each client version (default: this\n"
                 "build's client version %s). Prints the record it read, the decision\n"
                 "and the message the client application would receive. FILE - reads\n"
                 "standard input.\n"
                 "\n"
                 "  --current VERSION   a client version to decide for (repeatable: one\n"
                 "                      decision each)\n"
                 "  --json              print one JSON object instead of text\n"
                 "  --fetch [URL]       fetch the manifest with the updater's download code\n"
                 "                      (default: the built-in URL below), print the HTTP\n"
                 "                      status, the size and any redirect (never followed),\n"
                 "                      then check it\n"
                 "  --proxy TEXT        explain a proxy text as the updater reads it; with\n"
                 "                      --fetch, fetch through that proxy\n"
                 "  --version           the package version, the built-in client version\n"
                 "                      and the update host\n"
                 "  --help              this text\n"
                 "\n"
                 "Exit status: 0 newer version offered (Install:normal); 1 forced update\n"
                 "(Install:force); 10 file corrupt; 11 no new version; 5 the decisions for\n"
                 "several --current differ; 2 bad usage; 3 the file is missing or\n"
                 "unreadable, or the fetch failed; 4 internal failure.\n"
                 "The updater of this build fetches its manifest from\n"
                 "%s\n",
                 kProgram, kProgram, kProgram, CURRENT_VERSION, UPDATE_URL);
}

// The host[:port] of the built-in manifest URL.
std::string UpdateHost()
{
    std::string host = UPDATE_URL;
    const std::string scheme = "http://";
    if (host.rfind(scheme, 0) == 0)
        host.erase(0, scheme.size());
    return host.substr(0, host.find('/'));
}

void PrintVersion()
{
    std::printf("%s %s\n"
                "client version: %s\n"
                "update host: %s\n",
                kProgram, TARNWICK_PACKAGE_VERSION, CURRENT_VERSION, UpdateHost().c_str());
}

struct Options
{
    wxString file; // "-" for standard input
    bool haveFile = false;
    std::vector<wxString> currents;
    bool json = false;
    bool fetch = false;
    wxString fetchUrl = UPDATE_URL;
    bool haveProxy = false;
    wxString proxy;
    bool help = false;
    bool version = false;
};

wxString FromArgument(const char* argument)
{
    return wxString(argument, *wxConvFileName);
}

enum class Value
{
    None,
    Required,
    Optional, // taken from the next argument unless that looks like an option
};

// One row per option; `apply` gets the value (nullptr when there is none)
// and returns a problem, or an empty text.
struct OptionRow
{
    const char* name;
    Value value;
    std::string (*apply)(Options& options, const char* value);
};

const OptionRow kOptions[] = {
    {"--current", Value::Required,
     [](Options& o, const char* v) {
         o.currents.push_back(FromArgument(v));
         return std::string();
     }},
    {"--json", Value::None,
     [](Options& o, const char*) {
         o.json = true;
         return std::string();
     }},
    {"--fetch", Value::Optional,
     [](Options& o, const char* v) {
         o.fetch = true;
         if (v)
             o.fetchUrl = FromArgument(v);
         return std::string(v && o.fetchUrl.empty() ? "--fetch needs a URL it can read" : "");
     }},
    {"--proxy", Value::Required,
     [](Options& o, const char* v) {
         o.haveProxy = true;
         o.proxy = FromArgument(v);
         return std::string(*v != '\0' && o.proxy.empty() ? "--proxy TEXT cannot be read in "
                                                             "this locale"
                                                           : "");
     }},
    {"--version", Value::None,
     [](Options& o, const char*) {
         o.version = true;
         return std::string();
     }},
    {"--help", Value::None,
     [](Options& o, const char*) {
         o.help = true;
         return std::string();
     }},
};

// One option at argv[i] (the forms --name, --name VALUE and --name=VALUE);
// advances i past its value. Returns a problem, or an empty text.
std::string ApplyOption(int argc, char** argv, int& i, Options& options)
{
    const std::string argument = argv[i];
    const size_t eq = argument.find('=');
    const std::string name = argument.substr(0, eq);
    for (const OptionRow& row : kOptions)
    {
        if (name != row.name)
            continue;
        const char* value = eq == std::string::npos ? nullptr : argv[i] + eq + 1;
        if (value && row.value == Value::None)
            return name + " takes no value";
        if (!value && row.value == Value::Required)
        {
            if (i + 1 >= argc)
                return name + " needs a " + (name == "--current" ? "VERSION" : "TEXT");
            value = argv[++i];
        }
        if (!value && row.value == Value::Optional && i + 1 < argc && argv[i + 1][0] != '-')
            value = argv[++i];
        return row.apply(options, value);
    }
    return "unknown option " + argument;
}

// Checks what the arguments ask for as a whole. Returns a problem, or an
// empty text.
std::string CheckCombination(const Options& options)
{
    if (options.help || options.version)
        return std::string();
    if (options.fetch && options.haveFile)
        return "give FILE or --fetch, not both";
    if (!options.fetch && !options.haveFile && !options.haveProxy)
        return "no FILE given";
    return std::string();
}

// 0 when parsed, else the exit code to end with.
int ParseOptions(int argc, char** argv, Options& options)
{
    bool optionsEnded = false;
    std::string problem;
    for (int i = 1; i < argc && problem.empty(); ++i)
    {
        const std::string argument = argv[i];
        if (!optionsEnded && argument == "--")
            optionsEnded = true;
        else if (!optionsEnded && argument.size() > 1 && argument[0] == '-')
            problem = ApplyOption(argc, argv, i, options);
        else if (options.haveFile)
            problem = "more than one FILE";
        else
        {
            options.file = FromArgument(argv[i]);
            options.haveFile = true;
            if (options.file.empty())
                problem = "FILE is empty or cannot be read in this locale";
        }
    }
    if (problem.empty())
        problem = CheckCombination(options);
    if (problem.empty())
        return 0;
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
                 problem.c_str(), kProgram);
    return kUsage;
}

// A folder of our own for a fetched or piped manifest, removed with its
// files at the end.
class CPrivateFolder
{
public:
    CPrivateFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + kProgram + "-XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~CPrivateFolder()
    {
        if (m_path.empty())
            return;
        ::unlink((m_path + "/CheckUpdate.xml").c_str());
        ::rmdir(m_path.c_str());
    }
    CPrivateFolder(const CPrivateFolder&) = delete;
    CPrivateFolder& operator=(const CPrivateFolder&) = delete;

    bool IsOk() const { return !m_path.empty(); }
    // The manifest's name as the updater stores it.
    wxString File() const
    {
        return wxString((m_path + "/CheckUpdate.xml").c_str(), *wxConvFileName);
    }

private:
    std::string m_path;
};

// Copies standard input into `path`; false when it cannot.
bool CopyStandardInput(const wxString& path)
{
    FILE* file = std::fopen(path.fn_str(), "wb");
    if (!file)
        return false;
    char buffer[65536];
    bool ok = true;
    size_t got = 0;
    while (ok && (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        ok = std::fwrite(buffer, 1, got, file) == got;
    ok = ok && !std::ferror(stdin);
    return std::fclose(file) == 0 && ok;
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
    if (!IsWithinXmlReaderLimits(path))
        return "beyond the reader's limits (elements nested more than 1024 deep, or a text too "
               "long to join)";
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

// What the updater would decide for one client version.
struct Decision
{
    int status = kNoNewVersion;
    const char* kind = "";   // short name, for --json
    wxString explanation;    // the text after "decision: "
    int forcingEntry = -1;   // index of the force entry that decided, or -1
    wxString clientMessage;
};

wxString ErrorMessage(int32_t code)
{
    wxString logLine;
    wxString message;
    CUpdaterApp::GetErrorTexts(code, logLine, message);
    return message;
}

Decision CorruptDecision()
{
    return {kFileCorrupt, "file corrupt", "file corrupt (the updater reports error 10)", -1,
            ErrorMessage(kFileCorrupt)};
}

Decision ServerErrorDecision()
{
    return {kNoInput, "server error", "server error (the updater reports error 2)", -1,
            ErrorMessage(kServerError)};
}

// The updater's force and version rules for one client version.
Decision DecideFor(const CUpdateInfo& record, const wxString& current)
{
    const wxArrayString forceVersions = record.GetForceVersions();
    const int forcing = CCheckVersion::FindForcingEntry(forceVersions, current);
    if (forcing >= 0)
        return {kOfferForced, "forced",
                wxString::Format("forced update (force entry %d ", forcing + 1) +
                    Quote(forceVersions[forcing]) + " covers " + Quote(current) + ")",
                forcing,
                CUpdaterApp::BuildOfferMessage(record.GetVersion(), record.GetIntroduction(),
                                               record.GetDownloadURI(), true)};
    if (CompareVersion(record.GetVersion(), current) == 1)
        return {kOfferNormal, "offer",
                "newer version offered (" + Quote(record.GetVersion()) + " is newer than " +
                    Quote(current) + ")",
                -1,
                CUpdaterApp::BuildOfferMessage(record.GetVersion(), record.GetIntroduction(),
                                               record.GetDownloadURI(), false)};
    return {kNoNewVersion, "no new version",
            "no new version (" + Quote(record.GetVersion()) + " is not newer than " +
                Quote(current) + " and no force entry covers it)",
            -1, ErrorMessage(kNoNewVersion)};
}

// One exit status for all decisions: theirs when they agree.
int OverallStatus(const std::vector<Decision>& decisions)
{
    for (const Decision& decision : decisions)
        if (decision.status != decisions.front().status)
            return kMixed;
    return decisions.front().status;
}

// Everything one run found out, printed as text or JSON at the end.
struct Report
{
    wxString manifest;
    bool fetched = false;
    wxString fetchUrl;
    bool fetchOk = false;
    DownloadFacts facts;
    bool haveProxy = false;
    ProxyExplanation proxy;
    bool haveParserLog = false;
    wxArrayString parserLog;
    bool parsed = false;
    wxString reason;
    const CUpdateInfo* record = nullptr;
    std::vector<wxString> currents;
    std::vector<Decision> decisions;
};

void PrintProxyText(const ProxyExplanation& proxy)
{
    if (proxy.empty)
    {
        Print("proxy: no proxy (an empty text)");
        return;
    }
    Print("proxy:");
    Print("  type:           " + proxy.type + (proxy.typeNote.empty() ? "" : " (" + proxy.typeNote + ")"));
    Print("  host:           " + Quote(proxy.host));
    Print(wxString::Format("  port:           %lld", proxy.port) +
          (proxy.portNote.empty() ? "" : " (" + proxy.portNote + ")"));
    Print(wxString("  authentication: ") + (proxy.authentication ? "on (Basic)" : "off"));
    Print("  user name:      " + Quote(proxy.userName));
    Print(wxString("  password:       ") + (proxy.passwordSet ? "set" : "not set"));
    if (proxy.ignored.empty())
        Print("  ignored:        nothing");
    else
        Print("  ignored:");
    for (const wxString& line : proxy.ignored)
        Print("    " + line);
}

void PrintFetchText(const Report& report)
{
    Print("fetch: " + report.fetchUrl);
    const DownloadFacts& facts = report.facts;
    Print(facts.status ? wxString::Format("HTTP status: %ld", facts.status)
                       : wxString("HTTP status: none"));
    if (!report.fetchOk)
    {
        Print("fetch failed: " + wxString::FromUTF8(facts.error));
        return;
    }
    Print(wxString::Format("size: %lld bytes", facts.bytes));
    if (facts.redirectUrl.empty())
        Print("redirect: none");
    else
        Print(wxString::Format("redirect: answered (%ld to ", facts.status) +
              wxString::FromUTF8(facts.redirectUrl) +
              "); not followed: the updater never follows a redirect");
}

void PrintText(const Report& report)
{
    if (report.haveProxy)
        PrintProxyText(report.proxy);
    if (report.fetched)
        PrintFetchText(report);
    if (report.fetched && !report.fetchOk)
    {
        const Decision& decision = report.decisions.front();
        Print("decision: " + decision.explanation);
        Print("client message: " + Quote(decision.clientMessage));
        return;
    }
    if (report.decisions.empty())
        return;
    Print("manifest: " + report.manifest);
    if (report.haveParserLog)
    {
        Print("parser log:");
        for (const wxString& line : report.parserLog)
            Print("  " + line);
    }
    if (!report.parsed)
    {
        if (!report.reason.empty())
            Print("reason: " + report.reason);
        // Every client version gets the same answer.
        Print("decision: " + report.decisions.front().explanation);
        Print("client message: " + Quote(report.decisions.front().clientMessage));
        return;
    }
    const CUpdateInfo& record = *report.record;
    const wxArrayString forceVersions = record.GetForceVersions();
    Print("record:");
    Print("  version:      " + Quote(record.GetVersion()));
    Print("  introduction: " + Quote(record.GetIntroduction()));
    Print("  downloadURI:  " + Quote(record.GetDownloadURI()));
    Print(wxString::Format("  force entries: %lu", static_cast<unsigned long>(forceVersions.size())));
    for (size_t i = 0; i < forceVersions.size(); ++i)
        Print(wxString::Format("    %lu: ", static_cast<unsigned long>(i + 1)) +
              Quote(forceVersions[i]));
    for (size_t i = 0; i < report.decisions.size(); ++i)
    {
        Print("current version: " + Quote(report.currents[i]));
        Print("decision: " + report.decisions[i].explanation);
        Print("client message: " + Quote(report.decisions[i].clientMessage));
    }
}

// The pieces of a JSON object, joined at the end.
class CJsonObject
{
public:
    CJsonObject& Add(const char* key, const std::string& json)
    {
        m_members.push_back(JsonString(key) + ": " + json);
        return *this;
    }
    std::string Text(const std::string& indent = "") const
    {
        if (m_members.empty())
            return "{}";
        std::string text = "{\n";
        for (size_t i = 0; i < m_members.size(); ++i)
            text += indent + "  " + m_members[i] + (i + 1 < m_members.size() ? ",\n" : "\n");
        return text + indent + "}";
    }

private:
    std::vector<std::string> m_members;
};

std::string JsonArray(const wxArrayString& texts)
{
    std::string text = "[";
    for (size_t i = 0; i < texts.size(); ++i)
        text += (i ? ", " : "") + JsonString(texts[i]);
    return text + "]";
}

std::string JsonBool(bool value)
{
    return value ? "true" : "false";
}

std::string JsonNumber(long long value)
{
    return std::to_string(value);
}

std::string JsonProxy(const ProxyExplanation& proxy)
{
    CJsonObject object;
    object.Add("type", JsonString(proxy.type));
    if (!proxy.empty)
        object.Add("type_note", JsonString(proxy.typeNote))
            .Add("host", JsonString(proxy.host))
            .Add("port", JsonNumber(proxy.port))
            .Add("port_note", JsonString(proxy.portNote))
            .Add("authentication", JsonBool(proxy.authentication))
            .Add("user_name", JsonString(proxy.userName))
            .Add("password_set", JsonBool(proxy.passwordSet));
    object.Add("ignored", JsonArray(proxy.ignored));
    return object.Text("  ");
}

std::string JsonFetch(const Report& report)
{
    const DownloadFacts& facts = report.facts;
    CJsonObject object;
    object.Add("url", JsonString(report.fetchUrl))
        .Add("ok", JsonBool(report.fetchOk))
        .Add("status", facts.status ? JsonNumber(facts.status) : "null")
        .Add("bytes", JsonNumber(facts.bytes))
        .Add("redirect", facts.redirectUrl.empty()
                             ? "null"
                             : JsonString(wxString::FromUTF8(facts.redirectUrl)))
        .Add("error", report.fetchOk ? "null" : JsonString(wxString::FromUTF8(facts.error)));
    return object.Text("  ");
}

std::string JsonRecord(const CUpdateInfo& record)
{
    CJsonObject object;
    object.Add("version", JsonString(record.GetVersion()))
        .Add("introduction", JsonString(record.GetIntroduction()))
        .Add("downloadURI", JsonString(record.GetDownloadURI()))
        .Add("force", JsonArray(record.GetForceVersions()));
    return object.Text("  ");
}

std::string JsonDecisions(const Report& report)
{
    const wxArrayString forceVersions =
        report.record ? report.record->GetForceVersions() : wxArrayString();
    std::string text = "[\n";
    for (size_t i = 0; i < report.decisions.size(); ++i)
    {
        const Decision& decision = report.decisions[i];
        CJsonObject forcing;
        if (decision.forcingEntry >= 0)
            forcing.Add("number", JsonNumber(decision.forcingEntry + 1))
                .Add("text", JsonString(forceVersions[decision.forcingEntry]));
        CJsonObject object;
        object.Add("current", JsonString(report.currents[i]))
            .Add("decision", JsonString(decision.kind))
            .Add("explanation", JsonString(decision.explanation))
            .Add("forcing_entry", decision.forcingEntry >= 0 ? forcing.Text("      ") : "null")
            .Add("client_message", JsonString(decision.clientMessage))
            .Add("exit_status", JsonNumber(decision.status));
        text += "    " + object.Text("    ") + (i + 1 < report.decisions.size() ? ",\n" : "\n");
    }
    return text + "  ]";
}

void PrintJson(const Report& report, int status)
{
    CJsonObject object;
    if (report.haveProxy)
        object.Add("proxy", JsonProxy(report.proxy));
    if (report.fetched)
        object.Add("fetch", JsonFetch(report));
    if (!report.decisions.empty())
    {
        object.Add("manifest", JsonString(report.manifest))
            .Add("parser_log", JsonArray(report.parserLog))
            .Add("parsed", JsonBool(report.parsed))
            .Add("reason", report.reason.empty() ? "null" : JsonString(report.reason))
            .Add("record", report.parsed ? JsonRecord(*report.record) : "null")
            .Add("decisions", JsonDecisions(report));
    }
    object.Add("exit_status", JsonNumber(status));
    const std::string text = object.Text() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// Reads the manifest at `path` into the report, then decides for every
// client version.
void Check(const wxString& path, CUpdateInfo& record, CUpdateLog& log, Report& report)
{
    // The parser's log goes to a private file that is shown, then removed.
    const wxString logPath = wxFileName::CreateTempFileName(kProgram);
    if (!logPath.empty())
        log.Open(logPath);
    report.parsed = record.Parse(path);
    log.Close();
    if (!logPath.empty())
    {
        report.haveParserLog = true;
        report.parserLog = ReadLogLines(logPath);
        wxRemoveFile(logPath);
    }
    if (!report.parsed)
    {
        report.reason = LoadError(path);
        report.decisions.assign(report.currents.size(), CorruptDecision());
        return;
    }
    report.record = &record;
    for (const wxString& current : report.currents)
        report.decisions.push_back(DecideFor(record, current));
}

// Fetches the manifest into `path` the way the updater does.
void Fetch(const Options& options, const wxString& path, Report& report)
{
    report.fetched = true;
    report.fetchUrl = options.fetchUrl;
    CProxySetting proxy;
    if (options.haveProxy)
        proxy.Read(options.proxy);
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        report.facts.error = "libcurl could not be initialised";
    else
    {
        report.fetchOk = DownloadFile(options.fetchUrl, path, proxy, &report.facts);
        curl_global_cleanup();
    }
    if (!report.fetchOk && report.facts.error.empty())
        report.facts.error = "the transfer could not be set up or its file not written";
}

int Run(const Options& options)
{
    Report report;
    report.currents = options.currents;
    if (report.currents.empty())
        report.currents.push_back(CURRENT_VERSION);
    report.haveProxy = options.haveProxy;
    if (options.haveProxy)
        report.proxy = ExplainProxy(options.proxy);

    std::unique_ptr<CPrivateFolder> folder;
    wxString path = options.file;
    report.manifest = options.file;
    if (options.fetch || options.file == "-")
    {
        folder.reset(new CPrivateFolder);
        if (!folder->IsOk())
        {
            std::fprintf(stderr, "%s: cannot create a temporary folder: %s\n", kProgram,
                         std::strerror(errno));
            return kFailed;
        }
        path = folder->File();
    }
    if (options.fetch)
    {
        report.manifest = options.fetchUrl;
        Fetch(options, path, report);
        if (!report.fetchOk)
            report.decisions.assign(report.currents.size(), ServerErrorDecision());
    }
    else if (options.file == "-")
    {
        report.manifest = "(standard input)";
        if (!CopyStandardInput(path))
        {
            std::fprintf(stderr, "%s: cannot read standard input\n", kProgram);
            return kNoInput;
        }
    }
    else if (options.haveFile)
    {
        const std::string unreadable = WhyUnreadable(options.file);
        if (!unreadable.empty())
        {
            std::fprintf(stderr, "%s: cannot read %s: %s\n", kProgram,
                         static_cast<const char*>(options.file.utf8_str()), unreadable.c_str());
            return kNoInput;
        }
    }

    CUpdateLog log;
    CFolderSetting folders;
    CUpdateInfo record(folders, log);
    if (options.haveFile || (options.fetch && report.fetchOk))
        Check(path, record, log, report);

    const int status = report.decisions.empty() ? kOfferNormal : OverallStatus(report.decisions);
    if (options.json)
        PrintJson(report, status);
    else
        PrintText(report);
    return status;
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
    if (const int parsed = ParseOptions(argc, argv, options))
        return parsed;
    if (options.help)
    {
        PrintUsage(stdout);
        return kOfferNormal;
    }
    if (options.version)
    {
        PrintVersion();
        return kOfferNormal;
    }
    const int status = Run(options);
    std::fflush(stdout);
    return status;
}
