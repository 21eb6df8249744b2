// The manifest parser on arbitrary bytes: they are written to a file that
// CUpdateInfo parses, and the check task's decision and the update offer
// are made from whatever was read.
#include "BuildSettings.h"
#include "FolderSetting.h"
#include "FuzzSupport.h"
#include "OfferMessage.h"
#include "UpdateDecision.h"
#include "UpdateInfo.h"
#include "UpdateLog.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
std::string g_path;
int g_fd = -1;

void RemoveFile()
{
    if (!g_path.empty())
        ::unlink(g_path.c_str());
}

void WriteManifest(const uint8_t* data, size_t size)
{
    if (::ftruncate(g_fd, 0) != 0)
        std::abort();
    size_t done = 0;
    while (done < size)
    {
        const ssize_t written = ::pwrite(g_fd, data + done, size - done, static_cast<off_t>(done));
        if (written <= 0)
            std::abort();
        done += static_cast<size_t>(written);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::InitWx();
    // A memory file system: a disk-backed one makes the file I/O the
    // bottleneck (25 times slower here).
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    if (!tmp && ::access("/dev/shm", W_OK) == 0)
        folder = "/dev/shm";
    std::string pattern = folder + "/tarnwick-fuzz-XXXXXX";
    g_fd = ::mkstemp(pattern.data());
    if (g_fd == -1)
    {
        std::perror("mkstemp");
        std::abort();
    }
    g_path = pattern;
    std::atexit(RemoveFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteManifest(data, size);
    CFolderSetting folders;
    CUpdateLog log; // never opened: lines are dropped
    CUpdateInfo info(folders, log);
    if (!info.Parse(g_path))
        return 0;

    const wxString current = CURRENT_VERSION;
    const wxArrayString forceVersions = info.GetForceVersions();
    const UpdateDecision decision = DecideUpdate(forceVersions, info.GetVersion(), current);
    const int forcing = decision.forcingEntry;
    if (forcing < -1 || forcing >= static_cast<int>(forceVersions.size()) ||
        (forcing >= 0) != (decision.kind == UpdateDecision::FORCED))
        std::abort();
    if (decision.kind != UpdateDecision::NO_NEW_VERSION)
    {
        const wxString message =
            BuildOfferMessage(info.GetVersion(), info.GetIntroduction(), info.GetDownloadURI(),
                              decision.kind == UpdateDecision::FORCED);
        (void)message.utf8_str();
    }
    return 0;
}
