#pragma once

#include <string>
#include <vector>

// The few matters that differ between Windows, for which the updater was
// designed, and the systems it runs on here.
namespace Platform
{
// Process-wide set-up before any thread exists: ignore SIGPIPE (a send on a
// link whose peer has gone must fail, not kill us) and take LC_CTYPE, and
// only LC_CTYPE, from the environment.
void PrepareProcess();

// The process's arguments as the system gave them (argv[0] included), saved
// by main before wx converts them to text; empty when never saved.
void SaveRawArguments(int argc, const char* const* argv);
const std::vector<std::string>& GetRawArguments();

// The major version Windows would report; selects the per-user folder layout.
int GetOsMajorVersion();

// Starts a program with exactly these arguments (argv[0] is the program's
// path), without a shell and without waiting for it. True when the program
// really started.
bool SpawnDetached(const std::vector<std::string>& argv);
} // namespace Platform
