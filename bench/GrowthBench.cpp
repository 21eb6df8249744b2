// tarnwick-bench-growth FOLDER N...: for each N, writes a manifest with N
// force entries, none of which covers the built-in version, and times what
// the check task does with it: CUpdateInfo::Parse, then the decision
// (DecideUpdate: the force entries, then the version comparison).
// Prints one line per N: "N parse-ms decide-ms parse-cpu-ms decide-cpu-ms",
// wall and CPU time, each the median of several repetitions. CPU time is the
// steadier figure on a machine that other work shares.
#include "BuildSettings.h"
#include "FolderSetting.h"
#include "UpdateDecision.h"
#include "UpdateInfo.h"
#include "UpdateLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>
#include <wx/init.h>

namespace
{
using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double CpuMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Every other entry is a range; all lie below 2.0.1.090818.
bool WriteManifest(const std::string& path, long entries)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update-info>\n  <general>\n"
               "    <version>2.0.2</version>\n    <introduction>Growth</introduction>\n"
               "    <downloadURI>http://127.0.0.1/setup.exe</downloadURI>\n  </general>\n"
               "  <force>\n",
               file);
    for (long i = 0; i < entries; ++i)
    {
        if (i % 2 == 0)
            std::fprintf(file, "    <valid><version>1.%ld.%ld.0</version></valid>\n", i / 1000,
                         i % 1000);
        else
            std::fprintf(file, "    <valid><version>0.%ld.%ld-1.%ld.%ld</version></valid>\n",
                         i / 1000, i % 1000, i / 1000, i % 1000);
    }
    std::fputs("  </force>\n</update-info>\n", file);
    return std::fclose(file) == 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fputs("usage: tarnwick-bench-growth FOLDER N...\n", stderr);
        return 2;
    }
    wxInitializer wx;
    if (!wx.IsOk())
        return 1;
    const std::string path = std::string(argv[1]) + "/CheckUpdate.xml";
    const wxString current = CURRENT_VERSION;
    for (int a = 2; a < argc; ++a)
    {
        const long entries = std::atol(argv[a]);
        if (entries <= 0 || !WriteManifest(path, entries))
            return 1;
        // Enough repetitions that small manifests are timed over 0.1 s or more.
        const int repetitions = static_cast<int>(std::max(3L, std::min(100L, 100000 / entries)));
        std::vector<double> parse;
        std::vector<double> decide;
        std::vector<double> parseCpu;
        std::vector<double> decideCpu;
        for (int r = 0; r < repetitions; ++r)
        {
            CFolderSetting folders;
            CUpdateLog log; // not opened: lines are dropped
            CUpdateInfo info(folders, log);
            const double cpuStart = CpuMilliseconds();
            const Clock::time_point start = Clock::now();
            if (!info.Parse(path))
                return 1;
            const Clock::time_point parsed = Clock::now();
            const double cpuParsed = CpuMilliseconds();
            const wxArrayString forceVersions = info.GetForceVersions();
            const UpdateDecision decision = DecideUpdate(forceVersions, info.GetVersion(), current);
            const Clock::time_point decided = Clock::now();
            const double cpuDecided = CpuMilliseconds();
            if (decision.kind != UpdateDecision::NEWER_VERSION ||
                static_cast<long>(forceVersions.size()) != entries)
            {
                std::fputs("unexpected decision\n", stderr);
                return 1;
            }
            parse.push_back(Milliseconds(parsed - start));
            decide.push_back(Milliseconds(decided - parsed));
            parseCpu.push_back(cpuParsed - cpuStart);
            decideCpu.push_back(cpuDecided - cpuParsed);
        }
        std::printf("%ld %.3f %.3f %.3f %.3f\n", entries, Median(parse), Median(decide),
                    Median(parseCpu), Median(decideCpu));
        std::fflush(stdout);
    }
    std::remove(path.c_str());
    return 0;
}
