// tarnwick-manifest-check: reads an update manifest with the updater's own
// parser and applies the updater's own force and version rules for one or
// more client versions, so that a manifest can be checked before (and after)
// it is published. It also explains a proxy text as the updater reads it.
#include "BuildSettings.h"
#include "DownloadFile.h"
#include "FolderSetting.h"
#include "ManifestReport.h"
#include "ManifestSignature.h"
#include "ManifestSignatureCheck.h"
#include "OfferMessage.h"
#include "Platform.h"
#include "ProxySetting.h"
#include "TaskCodes.h"
#include "UpdateDecision.h"
#include "UpdateInfo.h"
#include "UpdateLog.h"
#include "XmlReaderLimits.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fstream>
#include <memory>
#include <sstream>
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
    // The usage text gives these as 0, 1, 10 and 11. The checker's own codes, 2 to 5, lie between
    // them.
    kOfferNormal = OFFER_NORMAL,
    kOfferForced = OFFER_FORCED,
    kUsage = 2,
    kNoInput = 3,
    kFailed = 4,
    kMixed = 5,
    kFileCorrupt = ERROR_FILE_CORRUPT,
    kNoNewVersion = ERROR_NO_NEW_VERSION,
};

const char kProgram[] = "tarnwick-manifest-check";

// The first three %s are the program name; CURRENT_VERSION and UPDATE_URL are the build's macros.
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
                 "  --public-key KEY|FILE\n"
                 "                      verify the manifest's minisign signature first, with\n"
                 "                      this key (the key line of a minisign.pub, or that file)\n"
                 "  --signature SIG     the signature file (default: FILE.minisig; with\n"
                 "                      --fetch, URL.minisig is fetched)\n"
                 "  --version           the package version, the built-in client version\n"
                 "                      and the update host\n"
                 "  --help              this text\n"
                 "\n"
                 "Exit status: 0 newer version offered (Install:normal); 1 forced update\n"
                 "(Install:force); 10 file corrupt; 11 no new version; 5 the decisions for\n"
                 "several --current differ; 2 bad usage; 3 the file is missing or\n"
                 "unreadable, or the fetch failed; 4 internal failure.\n"
                 "A signature that does not verify is a corrupt file (10), as in the updater.\n"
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
    std::string publicKey; // empty: no signature check
    wxString signature;    // empty: the default next to the manifest
    bool help = false;
    bool version = false;
};

// The argument is decoded with the file-name converter. Text it cannot convert yields an empty
// wxString, which the callers check.
wxString FromArgument(const char* argument)
{
    return wxString(argument, *wxConvFileName);
}

// The key text itself, or the text of the file it names.
bool ReadKeyArgument(const char* argument, std::string& key)
{
    // An argument that names no existing path is taken as the key text itself. One that does is
    // read whole, so ReadPublicKey gets the entire file, comment line included.
    struct stat info;
    if (::stat(argument, &info) != 0)
    {
        key = argument;
        return !key.empty();
    }
    std::ifstream file(argument, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    key = text.str();
    // This is false when reading the file failed or it was empty.
    return file && !key.empty();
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
    const char* valueName; // for "needs a ..."
    std::string (*apply)(Options& options, const char* value);
};

// Adding an option takes one row here; ApplyOption handles the three value forms for every row.
const OptionRow kOptions[] = {
    {"--current", Value::Required, "VERSION",
     [](Options& o, const char* v) {
         o.currents.push_back(FromArgument(v));
         return std::string();
     }},
    {"--json", Value::None, nullptr,
     [](Options& o, const char*) {
         o.json = true;
         return std::string();
     }},
    {"--fetch", Value::Optional, "URL",
     [](Options& o, const char* v) {
         o.fetch = true;
         if (v)
             o.fetchUrl = FromArgument(v);
         // An explicit URL that decodes to nothing is a problem. --fetch with no value keeps the
         // built-in URL.
         return std::string(v && o.fetchUrl.empty() ? "--fetch needs a URL it can read" : "");
     }},
    {"--proxy", Value::Required, "TEXT",
     [](Options& o, const char* v) {
         o.haveProxy = true;
         o.proxy = FromArgument(v);
         // Only a non-empty TEXT that decodes to empty is rejected, so --proxy "" stays allowed.
         return std::string(*v != '\0' && o.proxy.empty() ? "--proxy TEXT cannot be read in "
                                                             "this locale"
                                                           : "");
     }},
    {"--public-key", Value::Required, "KEY",
     [](Options& o, const char* v) {
         // The key is parsed here so that a bad key is a usage error (status 2) before any file is
         // read. VerifySignature parses it again later.
         std::string why;
         if (!ReadKeyArgument(v, o.publicKey))
             return std::string("--public-key: cannot read ") + v;
         if (!CManifestSignature().ReadPublicKey(o.publicKey, why))
             return "--public-key: " + why;
         return std::string();
     }},
    {"--signature", Value::Required, "FILE",
     [](Options& o, const char* v) {
         o.signature = FromArgument(v);
         return std::string(o.signature.empty() ? "--signature needs a FILE it can read" : "");
     }},
    {"--version", Value::None, nullptr,
     [](Options& o, const char*) {
         o.version = true;
         return std::string();
     }},
    {"--help", Value::None, nullptr,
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
    // Only the first = splits the argument, so --proxy=a=b gives the value a=b.
    const size_t eq = argument.find('=');
    const std::string name = argument.substr(0, eq);
    for (const OptionRow& row : kOptions)
    {
        if (name != row.name)
            continue;
        // The value points into argv itself, not into the local copy, so it stays valid after this
        // function returns.
        const char* value = eq == std::string::npos ? nullptr : argv[i] + eq + 1;
        if (value && row.value == Value::None)
            return name + " takes no value";
        if (!value && row.value == Value::Required)
        {
            if (i + 1 >= argc)
                return name + " needs a " + row.valueName;
            value = argv[++i];
        }
        // An optional value is taken from the next argument only if it does not start with '-', so
        // --fetch --json keeps the built-in URL. A FILE placed right after --fetch is taken as its
        // URL.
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
    // --help and --version skip every other check, so they work alongside any options that parsed.
    if (options.help || options.version)
        return std::string();
    if (options.fetch && options.haveFile)
        return "give FILE or --fetch, not both";
    if (!options.fetch && !options.haveFile && !options.haveProxy)
        return "no FILE given";
    if (!options.signature.empty() && options.publicKey.empty())
        return "--signature needs --public-key";
    // A manifest on standard input has no file name to append .minisig to.
    if (!options.publicKey.empty() && options.file == "-" && options.signature.empty())
        return "a manifest on standard input needs --signature SIG";
    return std::string();
}

// 0 when parsed, else the exit code to end with.
int ParseOptions(int argc, char** argv, Options& options)
{
    // After --, every argument counts as FILE, even one starting with '-'. A lone "-" counts as
    // FILE anywhere, because the option test needs more than one character.
    bool optionsEnded = false;
    std::string problem;
    // The loop stops at the first problem, and only that one is reported.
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
    // If mkdtemp fails, m_path stays empty and IsOk is false; Run then prints the errno that
    // mkdtemp left.
    CPrivateFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + kProgram + "-XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    // Only the two names this tool places here are removed. Any other file left in the folder
    // makes rmdir fail, and the folder stays.
    ~CPrivateFolder()
    {
        if (m_path.empty())
            return;
        ::unlink((m_path + "/CheckUpdate.xml").c_str());
        ::unlink((m_path + "/CheckUpdate.xml.minisig").c_str());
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
    // The data is copied in 64 KiB chunks until EOF. A short write stops the copy, and a read
    // error is caught by ferror afterwards.
    FILE* file = std::fopen(path.fn_str(), "wb");
    if (!file)
        return false;
    char buffer[65536];
    bool ok = true;
    size_t got = 0;
    while (ok && (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        ok = std::fwrite(buffer, 1, got, file) == got;
    ok = ok && !std::ferror(stdin);
    // fclose runs even after a failure, and a failing close also counts as failure.
    return std::fclose(file) == 0 && ok;
}

// Why the file cannot be read, or an empty text when it can.
std::string WhyUnreadable(const wxString& path)
{
    // Existence, being a folder and read permission are checked separately, so the message names
    // the actual obstacle, for example "Is a directory".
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


// Collects what wxWidgets reports, for the reason of a failed load.
class CCollectLog : public wxLog
{
public:
    wxString m_text;

protected:
    // Records of every level are joined with "; ", so two messages give "first; second".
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
    // A file beyond the reader's limits is not loaded again; the reason from the limit check is
    // returned instead.
    if (!IsWithinXmlReaderLimits(path, &why))
        return why;
    CCollectLog collect;
    // The collector is active only around this one Load, and the previous target is restored
    // afterwards, so logging elsewhere is unaffected.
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
    // The file is read as UTF-8; a file that cannot be opened or decoded yields no lines.
    if (!file.IsOpened() || !file.ReadAll(&text, wxConvUTF8))
        return lines;
    // Each record begins with CR LF, so the leading one is dropped and the rest is split on CR LF.
    // For example, "\r\nA\r\nB" gives A and then B, and the last piece has no CR LF after it.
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

// Only the message for the client application is kept; the log-line text is discarded.
wxString ErrorMessage(int32_t code)
{
    wxString logLine;
    wxString message;
    GetErrorTexts(code, logLine, message);
    return message;
}

// The fourth field holds the forcing entry's index as DecideFor fills it, and -1 when there is
// none.
Decision CorruptDecision()
{
    return {kFileCorrupt, "file corrupt", "file corrupt (the updater reports error 10)", -1,
            ErrorMessage(kFileCorrupt)};
}

// A failed fetch gets status 3 (no input) here, while its message is the updater's server error.
Decision ServerErrorDecision()
{
    return {kNoInput, "server error", "server error (the updater reports error 2)", -1,
            ErrorMessage(ERROR_SERVER)};
}

// The updater's force and version rules for one client version.
Decision DecideFor(const CUpdateInfo& record, const wxString& current)
{
    // The list is kept so that the forcing entry can be quoted by its index after the decision.
    const wxArrayString forceVersions = record.GetForceVersions();
    const UpdateDecision decision = DecideUpdate(forceVersions, record.GetVersion(), current);
    const int forcing = decision.forcingEntry;
    // forcingEntry is zero-based and the text is one-based, so index 0 reads "force entry 1".
    if (decision.kind == UpdateDecision::FORCED)
        return {kOfferForced, "forced",
                wxString::Format("forced update (force entry %d ", forcing + 1) +
                    Quote(forceVersions[static_cast<size_t>(forcing)]) + " covers " + Quote(current) + ")",
                forcing,
                BuildOfferMessage(record.GetVersion(), record.GetIntroduction(),
                                  record.GetDownloadURI(), true)};
    if (decision.kind == UpdateDecision::NEWER_VERSION)
        return {kOfferNormal, "offer",
                "newer version offered (" + Quote(record.GetVersion()) + " is newer than " +
                    Quote(current) + ")",
                -1,
                BuildOfferMessage(record.GetVersion(), record.GetIntroduction(),
                                  record.GetDownloadURI(), false)};
    return {kNoNewVersion, "no new version",
            "no new version (" + Quote(record.GetVersion()) + " is not newer than " +
                Quote(current) + " and no force entry covers it)",
            -1, ErrorMessage(kNoNewVersion)};
}

// One exit status for all decisions: theirs when they agree.
int OverallStatus(const std::vector<Decision>& decisions)
{
    // Any disagreement gives 5, for example an offer (0) for one version and no new version (11)
    // for another. Run calls this only with a non-empty list, since front() needs one.
    for (const Decision& decision : decisions)
        if (decision.status != decisions.front().status)
            return kMixed;
    return decisions.front().status;
}


// Reads the manifest at `path` into the report, then decides for every
// client version.
void Check(const wxString& path, CUpdateInfo& record, CUpdateLog& log, Report& report)
{
    // The parser's log goes to a private file that is shown, then removed.
    const wxString logPath = wxFileName::CreateTempFileName(kProgram);
    // An empty name means the temporary file could not be made; log.Open is then skipped, and no
    // parser log is reported.
    if (!logPath.empty())
        log.Open(logPath);
    report.parsed = record.Parse(path);
    // The log is closed before it is read back, so the file is read only after the parser is done
    // with it.
    log.Close();
    if (!logPath.empty())
    {
        report.haveParserLog = true;
        report.parserLog = ReadLogLines(logPath);
        wxRemoveFile(logPath);
    }
    // When the parse fails, every client version gets the corrupt decision, and the reason comes
    // from reloading the file with wxXmlDocument.
    if (!report.parsed)
    {
        report.reason = LoadError(path);
        report.decisions.assign(report.currents.size(), CorruptDecision());
        return;
    }
    // The report keeps a pointer to record, which Run owns and keeps alive until the report is
    // printed.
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
    // libcurl's global state is set up and torn down around this one download, so Fetch and
    // FetchSignature each do their own.
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        report.facts.error = "libcurl could not be initialised";
    else
    {
        report.fetchOk =
            DownloadFile(options.fetchUrl, path, proxy, ManifestDownloadLimits(), &report.facts);
        curl_global_cleanup();
    }
    // DownloadFile can fail without filling in an error; the report then gets this general reason,
    // so its error is never empty.
    if (!report.fetchOk && report.facts.error.empty())
        report.facts.error = "the transfer could not be set up or its file not written";
}

// Verifies the manifest at `path` against the signature file into the
// report; true when it verifies.
bool VerifySignature(const Options& options, const wxString& path, const wxString& signaturePath,
                     Report& report)
{
    report.signatureChecked = true;
    report.signatureFile = signaturePath;
    CManifestSignature signature;
    std::string why;
    // The key is read again into this object. Each step runs only if the one before it succeeded,
    // and why holds the first failure.
    bool verified = signature.ReadPublicKey(options.publicKey, why);
    if (verified)
        verified = signature.ReadSignatureFile(std::string(signaturePath.fn_str()), why) &&
                   signature.VerifyFile(std::string(path.fn_str()), why);
    report.signatureVerified = verified;
    // "ED" marks a prehashed signature and "Ed" a plain one, as minisign names them.
    report.signatureText =
        verified ? wxString("algorithm ") + (signature.IsPrehashed() ? "ED" : "Ed") + ", key id " +
                       signature.GetKeyId() + ", trusted comment " +
                       Quote(wxString::FromUTF8(signature.GetTrustedComment().c_str()))
                 : wxString::FromUTF8(why.c_str());
    return verified;
}

// Fetches URL.minisig next to the fetched manifest, as the updater does.
bool FetchSignature(const Options& options, const wxString& path)
{
    CProxySetting proxy;
    if (options.haveProxy)
        proxy.Read(options.proxy);
    bool ok = false;
    if (curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK)
    {
        // The signature URL is the manifest URL with .minisig appended; the file is stored next to
        // the fetched manifest.
        ok = DownloadSignature(options.fetchUrl + ".minisig", path, proxy);
        curl_global_cleanup();
    }
    return ok;
}

int Run(const Options& options)
{
    Report report;
    report.currents = options.currents;
    // Without --current, the decision is made for this build's own CURRENT_VERSION.
    if (report.currents.empty())
        report.currents.push_back(CURRENT_VERSION);
    report.haveProxy = options.haveProxy;
    // The proxy is explained even when nothing is fetched; --proxy on its own prints only this.
    if (options.haveProxy)
        report.proxy = ExplainProxy(options.proxy);

    std::unique_ptr<CPrivateFolder> folder;
    wxString path = options.file;
    report.manifest = options.file;
    // A fetched or piped manifest has to become a file, so it goes to CheckUpdate.xml in a private
    // folder. That folder is removed when folder goes out of scope at the end of Run.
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
        // A failed fetch still produces a report: every version gets the server-error decision,
        // and no check follows.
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

    bool believed = true;
    // Signatures are checked only for a given FILE or a successful fetch. A piped manifest counts
    // as a FILE because "-" sets haveFile, and path then names its copy.
    if (!options.publicKey.empty() && (options.haveFile || report.fetchOk))
    {
        wxString signaturePath = options.signature;
        // By default the signature is read next to the downloaded manifest when fetching, and as
        // FILE.minisig beside the given file otherwise.
        if (signaturePath.empty())
            signaturePath = options.fetch ? path + ".minisig" : options.file + ".minisig";
        // With an explicit --signature, --fetch reads that local file and fetches no signature.
        if (options.fetch && options.signature.empty() && !FetchSignature(options, signaturePath))
        {
            std::fprintf(stderr, "%s: cannot fetch %s.minisig\n", kProgram,
                         static_cast<const char*>(options.fetchUrl.utf8_str()));
            return kNoInput;
        }
        const std::string unreadable = WhyUnreadable(signaturePath);
        if (!unreadable.empty())
        {
            std::fprintf(stderr, "%s: cannot read %s: %s\n", kProgram,
                         static_cast<const char*>(signaturePath.utf8_str()), unreadable.c_str());
            return kNoInput;
        }
        believed = VerifySignature(options, path, signaturePath, report);
        // A signature that does not verify counts as a corrupt file, and the manifest is then not
        // parsed at all.
        if (!believed)
            report.decisions.assign(report.currents.size(), CorruptDecision());
    }

    CUpdateLog log;
    CFolderSetting folders;
    CUpdateInfo record(folders, log);
    // Check runs only when a manifest is on disk and its signature, if any, verified. --proxy on
    // its own reaches this point with no decisions.
    if (believed && (options.haveFile || (options.fetch && report.fetchOk)))
        Check(path, record, log, report);

    // The decisions are empty only with --proxy on its own, which then ends with 0.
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
        // --help and --version end with 0, the same value as an offer.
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
