#include "CheckRun.h"

#include "HttpTestServer.h"
#include "TcpListener.h"

#include <filesystem>

namespace TestSupport
{
namespace
{
const char kManifestPath[] = "Tarnwick2.0/configupdate/Win32/Beta_CheckUpdate.xml";
const unsigned short kClientPort = 10102;
} // namespace

std::string CheckRun::Home() const
{
    return m_home ? m_home->Path() : std::string();
}

std::string CheckRun::TempFolder() const
{
    return Home() + "/AppData/Local/Tarnwick2/update/temp/";
}

CheckResult CheckRun::Run(const std::string& updater, const CheckSetup& setup,
                          std::chrono::milliseconds timeout)
{
    m_home.reset();
    m_home.emplace();
    m_home->MakeDirs("AppData/Local/Tarnwick2");
    if (setup.earlierLog)
    {
        m_home->MakeDirs("AppData/Local/Tarnwick2/update/temp");
        WriteFile(TempFolder() + "update.txt", *setup.earlierLog);
    }

    TempDir www;
    if (setup.manifest)
    {
        www.MakeDirs(std::filesystem::path(kManifestPath).parent_path().string());
        WriteFile(www / kManifestPath, *setup.manifest);
    }
    HttpTestServer server;
    if (setup.updateServer && !server.Start(www.Path(), TARNWICK_LOOPBACK_UPDATE_PORT))
        return {};
    std::optional<TcpListener> probe;
    if (setup.probe)
        probe.emplace(TARNWICK_LOOPBACK_PROBE_PORT);
    PeerProcess peer;
    if (setup.peer)
    {
        PeerProcess::Options options = setup.peerOptions;
        options.port = kClientPort;
        if (!peer.Start(options))
            return {};
    }

    Subprocess::Options options;
    options.argv = {updater};
    options.argv.insert(options.argv.end(), setup.args.begin(), setup.args.end());
    options.env = setup.env;
    options.env["HOME"] = Home();
    options.stdoutPath = *m_home / "stdout";
    options.stderrPath = *m_home / "stderr";

    CheckResult result;
    result.status = RunProcess(options, timeout);
    if (setup.peer)
        peer.Wait(std::chrono::seconds(10));
    result.out = ReadFile(*m_home / "stdout");
    result.err = ReadFile(*m_home / "stderr");
    if (setup.peer)
        result.messages = peer.Messages();
    result.logExists = FileExists(TempFolder() + "update.txt");
    result.log = ReadFile(TempFolder() + "update.txt");
    result.manifestLeft = FileExists(TempFolder() + "CheckUpdate.xml");
    result.manifestBytes = ReadFile(TempFolder() + "CheckUpdate.xml");
    return result;
}

std::string ExpectedLog(const std::vector<std::string>& lines)
{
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
} // namespace TestSupport
