/*
 * Drives the minisign program as a child process to make key pairs and sign test manifests. Each
 * operation builds an argument list, runs it through RunMinisign, and reads back the files
 * minisign wrote. KeyLine pulls the key text out of a public-key file.
 */
#include "Minisign.h"

#include "Subprocess.h"
#include "TempDir.h"

namespace TestSupport
{
namespace
{
// True only when minisign ended by itself with status 0 within 30 s; a time-out or a signal counts
// as failure.
bool RunMinisign(std::vector<std::string> args)
{
    Subprocess::Options options;
    options.argv = {TARNWICK_MINISIGN};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    const ExitStatus status = RunProcess(options, std::chrono::seconds(30));
    return status.exited && status.code == 0;
}

// The second line of a minisign.pub.
std::string KeyLine(const std::string& publicPath)
{
    const std::string text = ReadFile(publicPath);
    const size_t start = text.find('\n');
    if (start == std::string::npos)
        return {};
    // With no second newline, find gives npos, the length wraps to a huge value, and substr takes
    // the rest of the file.
    return text.substr(start + 1, text.find('\n', start + 1) - start - 1);
}
} // namespace

bool MakeMinisignKey(const std::string& folder, MinisignKey& key)
{
    key.publicPath = folder + "/minisign.pub";
    key.secretPath = folder + "/minisign.key";
    if (!RunMinisign({"-G", "-W", "-p", key.publicPath, "-s", key.secretPath}))
        return false;
    key.publicKey = KeyLine(key.publicPath);
    return !key.publicKey.empty();
}

MinisignKey BuildTestKey()
{
    MinisignKey key;
    key.publicPath = std::string(TARNWICK_TEST_KEY_DIR) + "/manifest.pub";
    key.secretPath = std::string(TARNWICK_TEST_KEY_DIR) + "/manifest.sec";
    key.publicKey = KeyLine(key.publicPath);
    return key;
}

std::string MinisignSign(const MinisignKey& key, const std::string& bytes, bool legacy)
{
    TempDir dir;
    const std::string file = dir / "CheckUpdate.xml";
    WriteFile(file, bytes);
    std::vector<std::string> args = {"-S", "-s", key.secretPath, "-m", file};
    if (legacy)
        args.push_back("-l");
    if (!RunMinisign(args))
        return {};
    // minisign -S writes the signature beside the message, at the message path plus ".minisig".
    return ReadFile(file + ".minisig");
}
} // namespace TestSupport
