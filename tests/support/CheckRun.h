#pragma once

#include "PeerProcess.h"
#include "Subprocess.h"
#include "TempDir.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport
{
// What surrounds one check-mode run of the loopback updater: the update
// server on 127.0.0.1:<loopback update port>, the probe listener on
// 127.0.0.1:<loopback probe port> and the reference client peer on 10102.
struct CheckSetup
{
    // Body served as the manifest; nullopt: the server has no such file (404).
    std::optional<std::string> manifest;
    bool updateServer = true;
    bool probe = true;
    bool peer = true;
    PeerProcess::Options peerOptions; // port is always 10102
    std::vector<std::string> args;    // after the program path
    std::map<std::string, std::string> env;
    std::optional<std::string> earlierLog; // update.txt before the run
    // Non-empty: the manifest's path answers as this scripted path of the
    // server would ("/stall", "/status/500", "/big?bytes=N").
    std::string manifestRoute;
    // Served at the manifest's path + ".minisig"; nullopt: no such file.
    std::optional<std::string> signature;
    // Non-empty: that path answers as this scripted path.
    std::string signatureRoute;
    // Non-empty: a HOME the caller made (with AppData/Local/Tarnwick2), used
    // instead of a fresh one; standard output and error go to HOME/stdout
    // and HOME/stderr.
    std::string home;
    // Non-empty: this file is made once the peer has ended; a manifestRoute
    // of "/hold?until=" + the same path answers only then.
    std::string releaseWhenPeerEnds;
    // Non-zero: the updater runs in this process's mount namespace (entered
    // through nsenter), and the run's files are read as seen from there.
    pid_t mountNamespaceOf = 0;
};

// What came out of it.
struct CheckResult
{
    ExitStatus status;
    std::string out;
    std::string err;
    std::vector<std::string> messages; // exactly as the client received them
    std::string log;                   // update.txt; empty when absent or not a regular file
    bool logExists = false;
    bool manifestLeft = false;
    std::string manifestBytes; // empty when absent or not a regular file
    bool signatureLeft = false; // CheckUpdate.xml.minisig in the temp folder
    std::optional<ExitStatus> peerStatus; // nullopt: no peer, or still running 10 s on
    std::string serverLog;                // the update server's request log
    std::chrono::milliseconds elapsed{0}; // the updater's run, start to end
    // What the updater left in its working folder (a fresh, empty one).
    std::vector<std::string> strayFiles;
    // Processes still running with the run's HOME in their environment.
    std::vector<pid_t> processesLeft;
};

// One run per call, each in a fresh HOME (or the setup's) and a fresh, empty
// working folder; every server is stopped by its pid before Run returns.
class CheckRun
{
public:
    CheckResult Run(const std::string& updater, const CheckSetup& setup,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Folders of the last run's HOME (valid until the next Run).
    std::string Home() const;
    std::string TempFolder() const;

private:
    std::string ViewOf(const std::string& path) const { return m_viewRoot + path; }

    std::optional<TempDir> m_ownHome;
    std::string m_home;
    std::string m_viewRoot;
};

// Checks the run's exit status, standard output ("update init" exactly
// when it reached its main loop), the client's messages, the log (nullopt:
// no log file) and whether the manifest file was left, as test failures.
void ExpectOutcome(const CheckResult& result, int exitCode,
                   const std::vector<std::string>& messages,
                   const std::optional<std::string>& log, bool manifestLeft);

// The update log's bytes for these lines: the header start-up writes, then
// each line, every line preceded by CR LF.
std::string ExpectedLog(const std::vector<std::string>& lines);

// The log lines of a run that got as far as a parsed manifest.
std::vector<std::string> ParsedManifestLines();

// piece, count times: the bulk of a large test manifest.
std::string Repeat(const std::string& piece, size_t count);

// The client's first message in check mode.
inline const std::string kAction = "Action: CheckVersion ###";
// The installer address the test manifests give.
inline const std::string kUri = "http://127.0.0.1/setup.exe";

// The client's message offering an update.
std::string Offer(const std::string& version, const std::string& introduction,
                  const std::string& uri = kUri, bool force = false);

// The update log of a run: the task's start line, then these lines.
std::string LogOf(std::vector<std::string> lines);

// The logs every scenario ends in: an update offered (or nothing new found
// in a parsed manifest), the manifest not downloaded, the manifest not
// readable.
inline const std::string kOfferLog = ExpectedLog([] {
    std::vector<std::string> lines = ParsedManifestLines();
    lines.insert(lines.end(), {"Check Version Complete!", "task complete: TASK_CHECKVERSION"});
    return lines;
}());
inline const std::string kDownloadFailedLog =
    LogOf({"now downloading CheckUpdate.xml!", "download CheckUpdate.xml failed!",
           "ERROR: server error"});
inline const std::string kNotReadableLog = LogOf(
    {"now downloading CheckUpdate.xml!", "download CheckUpdate.xml successed!",
     "Start parsing CheckUpdate.xml", "analy CheckUpdate.xml failed!", "ERROR: file corrupt"});

// Whether the updater at this path is the GTK program (of any build
// configuration), not the headless one.
bool IsGtkUpdater(const std::string& updater);
// Whether it cannot run here: the GTK program without an X display.
bool LacksDisplay(const std::string& updater);

// Processes (other than zombies) whose environment has HOME=home.
std::vector<pid_t> ProcessesWithHome(const std::string& home);
} // namespace TestSupport
