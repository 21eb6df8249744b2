#include "CheckRun.h"

#include "HttpTestServer.h"
#include "TcpListener.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace TestSupport
{
namespace
{
const char kManifestPath[] = "Tarnwick2.0/configupdate/Win32/Beta_CheckUpdate.xml";
const unsigned short kClientPort = 10102;

// A FIFO planted in the updater's place would block the read.
std::string ReadRegularFile(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) ? ReadFile(path) : std::string();
}
} // namespace

std::string CheckRun::Home() const
{
    return m_home;
}

std::string CheckRun::TempFolder() const
{
    return Home() + "/AppData/Local/Tarnwick2/update/temp/";
}

CheckResult CheckRun::Run(const std::string& updater, const CheckSetup& setup,
                          std::chrono::milliseconds timeout)
{
    // Any home owned from a previous run is released before this run's home is chosen.
    m_ownHome.reset();
    if (setup.home.empty())
    {
        m_ownHome.emplace();
        // Only the application folder is made in advance; the update folder under it is left to
        // the updater.
        m_ownHome->MakeDirs("AppData/Local/Tarnwick2");
        m_home = m_ownHome->Path();
    }
    else
        m_home = setup.home;
    // With a namespace pid, result files are read through that process's root, e.g. pid 42 gives
    // "/proc/42/root" followed by the path.
    m_viewRoot = setup.mountNamespaceOf > 0
                     ? "/proc/" + std::to_string(setup.mountNamespaceOf) + "/root"
                     : std::string();
    if (setup.earlierLog)
    {
        // The earlier log and its temp folder are written in this process's own file system, not
        // through the namespace view.
        std::filesystem::create_directories(TempFolder());
        WriteFile(TempFolder() + "update.txt", *setup.earlierLog);
    }

    TempDir www;
    if (setup.manifest)
    {
        // The manifest and its signature sit at the same relative path in the web root as in the
        // URL the updater requests.
        www.MakeDirs(std::filesystem::path(kManifestPath).parent_path().string());
        WriteFile(www / kManifestPath, *setup.manifest);
    }
    if (setup.signature)
    {
        www.MakeDirs(std::filesystem::path(kManifestPath).parent_path().string());
        WriteFile(www / kManifestPath + ".minisig", *setup.signature);
    }
    // Aliases map the manifest's URL path, with a leading slash, to a scripted route such as
    // /stall.
    std::map<std::string, std::string> aliases;
    if (!setup.manifestRoute.empty())
        aliases["/" + std::string(kManifestPath)] = setup.manifestRoute;
    if (!setup.signatureRoute.empty())
        aliases["/" + std::string(kManifestPath) + ".minisig"] = setup.signatureRoute;
    HttpTestServer server;
    // A server or peer that fails to start makes Run return a default-constructed result.
    if (setup.updateServer && !server.Start(www.Path(), TARNWICK_LOOPBACK_UPDATE_PORT, aliases))
        return {};
    std::optional<TcpListener> probe;
    if (setup.probe)
        probe.emplace(TARNWICK_LOOPBACK_PROBE_PORT);
    PeerProcess peer;
    if (setup.peer)
    {
        PeerProcess::Options options = setup.peerOptions;
        // The port is forced to 10102, whatever the caller's options say.
        options.port = kClientPort;
        if (!peer.Start(options))
            return {};
    }

    TempDir work; // the updater's working folder
    Subprocess::Options options;
    // nsenter joins the target's mount namespace, and --wd sets the working folder there; the
    // updater and its arguments follow "--".
    if (setup.mountNamespaceOf > 0)
        options.argv = {"/usr/bin/nsenter",
                        "--mount=/proc/" + std::to_string(setup.mountNamespaceOf) + "/ns/mnt",
                        "--wd=" + work.Path(), "--"};
    options.argv.push_back(updater);
    options.argv.insert(options.argv.end(), setup.args.begin(), setup.args.end());
    options.env = setup.env;
    // HOME is set after copying the caller's environment, so a HOME given in setup.env is
    // overridden.
    options.env["HOME"] = Home();
    options.stdoutPath = Home() + "/stdout";
    options.stderrPath = Home() + "/stderr";
    options.cwd = work.Path();

    CheckResult result;
    std::optional<ExitStatus> peerEnd;
    std::thread releaser;
    // The releaser thread creates the release file once the peer has ended, letting a /hold route
    // answer; it waits up to the same timeout as the updater.
    if (setup.peer && !setup.releaseWhenPeerEnds.empty())
        releaser = std::thread(
            [&]
            {
                peerEnd = peer.Wait(timeout);
                WriteFile(setup.releaseWhenPeerEnds, "");
            });
    const auto start = std::chrono::steady_clock::now();
    result.status = RunProcess(options, timeout);
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // Taken right after the updater ends, before the peer is awaited, to catch children still
    // running with this HOME.
    result.processesLeft = ProcessesWithHome(Home());
    if (releaser.joinable())
    {
        releaser.join();
        result.peerStatus = peerEnd;
    }
    else if (setup.peer)
        result.peerStatus = peer.Wait(std::chrono::seconds(10));
    result.out = ReadFile(options.stdoutPath);
    result.err = ReadFile(options.stderrPath);
    if (setup.peer)
        result.messages = peer.Messages();
    // Existence and content are checked separately, so a non-regular log counts as present while
    // its content stays empty.
    result.logExists = FileExists(ViewOf(TempFolder() + "update.txt"));
    result.log = ReadRegularFile(ViewOf(TempFolder() + "update.txt"));
    result.manifestLeft = FileExists(ViewOf(TempFolder() + "CheckUpdate.xml"));
    result.manifestBytes = ReadRegularFile(ViewOf(TempFolder() + "CheckUpdate.xml"));
    result.signatureLeft = FileExists(ViewOf(TempFolder() + "CheckUpdate.xml.minisig"));
    if (setup.updateServer)
        result.serverLog = server.LogText();
    std::error_code error;
    // An error ends the listing quietly; since the working folder started empty, every name found
    // was made by the run.
    for (std::filesystem::directory_iterator it(work.Path(), error), end; !error && it != end;
         it.increment(error))
        result.strayFiles.push_back(it->path().filename().string());
    return result;
}

void ExpectOutcome(const CheckResult& result, int exitCode,
                   const std::vector<std::string>& messages,
                   const std::optional<std::string>& log, bool manifestLeft)
{
    EXPECT_EQ(result.status.code, exitCode);
    // Standard output must be exactly "update init" for exit code 0 and empty otherwise.
    EXPECT_EQ(result.out, exitCode == 0 ? "update init" : "");
    EXPECT_EQ(result.messages, messages);
    EXPECT_EQ(result.logExists, log.has_value());
    // A nullopt log means no file, and its content is then compared as empty.
    EXPECT_EQ(result.log, log.value_or(""));
    EXPECT_EQ(result.manifestLeft, manifestLeft);
}

std::string ExpectedLog(const std::vector<std::string>& lines)
{
    // Each line is preceded by CR LF; the header ends with 53 asterisks and no break, matching
    // what start-up writes.
    std::string log = "\r\nUPDATER LOG FILE\r\n================\r\n\r\n" + std::string(53, '*');
    for (const std::string& line : lines)
        log += "\r\n" + line;
    return log;
}

std::vector<std::string> ParsedManifestLines()
{
    return {"starting task: TASK_CHECKVERSION",   "now downloading CheckUpdate.xml!",
            "download CheckUpdate.xml successed!", "Start parsing CheckUpdate.xml",
            "CheckUpdate.xml succesfully parsed",  "analy CheckUpdate.xml successed!"};
}

std::string Offer(const std::string& version, const std::string& introduction,
                  const std::string& uri, bool force)
{
    return "Request: Update ###NewVersion:" + version + "###Description:" + introduction +
           "###DownloadURI:" + uri + "###Install:" + (force ? "force" : "normal") + "###";
}

std::string Repeat(const std::string& piece, size_t count)
{
    std::string text;
    text.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

std::string LogOf(std::vector<std::string> lines)
{
    // Prepends the task's start line, so LogOf({"x"}) gives the header, then CR LF and the start
    // line, then CR LF and x.
    lines.insert(lines.begin(), "starting task: TASK_CHECKVERSION");
    return ExpectedLog(lines);
}

bool IsGtkUpdater(const std::string& updater)
{
    const std::string name = std::filesystem::path(updater).filename().string();
    // rfind at position 0 is a prefix test: any name starting with the updater prefix counts
    // unless it contains -headless.
    return name.rfind("tarnwick-updater", 0) == 0 && name.find("-headless") == std::string::npos;
}

bool LacksDisplay(const std::string& updater)
{
    return IsGtkUpdater(updater) && !std::getenv("DISPLAY");
}

std::vector<pid_t> ProcessesWithHome(const std::string& home)
{
    const std::string wanted = "HOME=" + home;
    std::vector<pid_t> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), last; !error && it != last;
         it.increment(error))
    {
        const std::string name = it->path().filename().string();
        // Only the all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A zombie's environment reads as empty; so does another user's.
        const std::string environment = ReadFile(it->path().string() + "/environ");
        for (size_t start = 0; start < environment.size();)
        {
            // environ holds NUL-separated KEY=VALUE entries, and the last entry may lack a
            // trailing NUL.
            size_t end = environment.find('\0', start);
            if (end == std::string::npos)
                end = environment.size();
            // The whole entry must equal HOME=home, so a HOME of /a/b does not match /a.
            if (environment.compare(start, end - start, wanted) == 0)
            {
                // The break records each pid at most once.
                found.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
            start = end + 1;
        }
    }
    return found;
}
} // namespace TestSupport
