/*
 * Implements the platform hooks for POSIX systems: process set-up, a saved copy of the raw argv, a
 * fixed OS major version, and starting a program through posix_spawn.
 */
#include "Platform.h"

#include <clocale>
#include <csignal>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

extern char** environ;

namespace Platform
{
namespace
{
std::vector<std::string>& RawArguments()
{
    // A function-local static, created on first use, so it exists before main calls
    // SaveRawArguments.
    static std::vector<std::string> arguments;
    return arguments;
}
} // namespace

void SaveRawArguments(int argc, const char* const* argv)
{
    RawArguments().assign(argv, argv + argc);
}

const std::vector<std::string>& GetRawArguments()
{
    return RawArguments();
}

void PrepareProcess()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::setlocale(LC_CTYPE, "");
}

int GetOsMajorVersion()
{
    // A fixed value; the host's own version is never consulted.
    return 6;
}

bool SpawnDetached(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv.front().empty())
        return false;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // glibc's posix_spawn reports a failed exec (missing file, not
    // executable) as its result, unlike a fork-and-forget launch.
    pid_t pid = 0;
    // posix_spawn, not posix_spawnp, so args[0] is taken as a path with no PATH search. The
    // child's pid is neither kept nor waited for.
    return ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0;
}
} // namespace Platform
