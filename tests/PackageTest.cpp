// The Debian package, built with cpack from this build tree: what it holds,
// what it declares, and that its programs run once unpacked.
#include "Subprocess.h"
#include "TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace
{
const std::string kDocDir = "./usr/share/doc/tarnwick-updater/";
const std::vector<std::string> kPrograms = {"tarnwick-updater", "tarnwick-updater-headless",
                                            "tarnwick-client-peer", "tarnwick-manifest-check"};

struct Output
{
    ExitStatus status;
    std::string text;
};

Output Capture(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {})
{
    TempDir dir;
    Subprocess::Options options;
    options.argv = argv;
    options.env = env;
    options.stdoutPath = dir / "out";
    options.stderrPath = dir / "err";
    Output output;
    output.status = RunProcess(options, 120s);
    output.text = ReadFile(dir / "out");
    if (!output.status.exited || output.status.code != 0)
        ADD_FAILURE() << argv[0] << " failed:\n" << ReadFile(dir / "err");
    return output;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Builds the package into a private folder, as a release engineer would.
class Package : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string out = m_dir.MakeDirs("out");
        Capture({TARNWICK_CPACK, "-G", "DEB", "--config",
                 std::string(TARNWICK_BINARY_DIR) + "/CPackConfig.cmake", "-B", out});
        std::string arch = Capture({"/usr/bin/dpkg", "--print-architecture"}).text;
        arch.erase(arch.find_last_not_of('\n') + 1);
        std::vector<std::string> debs;
        for (const auto& entry : std::filesystem::directory_iterator(out))
        {
            if (entry.path().extension() == ".deb")
                debs.push_back(entry.path().filename());
        }
        ASSERT_EQ(debs, std::vector<std::string>{"tarnwick-updater_" TARNWICK_PACKAGE_VERSION "_" +
                                                 arch + ".deb"});
        m_deb = out + "/" + debs[0];
    }

    static std::string Field(const std::string& name, const std::string& deb)
    {
        std::string value = Capture({"/usr/bin/dpkg-deb", "-f", deb, name}).text;
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }

    // Unpacks the package; returns the root it was unpacked into.
    std::string Extract() const
    {
        const std::string root = m_dir.MakeDirs("root");
        Capture({"/usr/bin/dpkg-deb", "-x", m_deb, root});
        return root;
    }

    TempDir m_dir;
    std::string m_deb;
};

// The Debian packages that own these library files (path => package), in
// one query. dpkg knows a file by the path its package shipped, which on a
// merged /usr may be the /lib or the /usr/lib form: both are asked for.
std::map<std::string, std::string> OwningPackages(const std::set<std::string>& paths)
{
    Subprocess::Options options;
    options.argv = {"/usr/bin/dpkg", "-S"};
    for (const std::string& path : paths)
    {
        options.argv.push_back(path);
        options.argv.push_back(StartsWith(path, "/usr/") ? path.substr(4) : "/usr" + path);
    }
    TempDir dir;
    options.stdoutPath = dir / "out";
    RunProcess(options, 60s); // fails for the forms it does not know
    std::map<std::string, std::string> owners;
    for (const std::string& line : Lines(ReadFile(dir / "out")))
    {
        // "libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6" or "libace-7.0.8: /usr/lib/..."
        const size_t separator = line.find(": /");
        if (separator == std::string::npos)
            continue;
        std::string path = line.substr(separator + 2);
        if (StartsWith(path, "/usr/") && paths.count(path.substr(4)))
            path = path.substr(4);
        else if (!paths.count(path))
            path = "/usr" + path;
        const std::string package = line.substr(0, separator);
        owners[path] = package.substr(0, package.find(':'));
    }
    return owners;
}

// The package names of a Depends field, without versions.
std::set<std::string> DependedPackages(const std::string& depends)
{
    std::set<std::string> names;
    std::istringstream in(depends);
    for (std::string item; std::getline(in, item, ',');)
    {
        item.erase(0, item.find_first_not_of(' '));
        names.insert(item.substr(0, item.find_first_of(" (")));
    }
    return names;
}

TEST_F(Package, HoldsTheProgramsAndTheDocumentsOnly)
{
    std::set<std::string> files;
    for (const std::string& line : Lines(Capture({"/usr/bin/dpkg-deb", "-c", m_deb}).text))
    {
        // "-rwxr-xr-x root/root 35704 2026-01-01 00:00 ./usr/bin/name"
        const std::string path = line.substr(line.find(" ./") + 1);
        if (line[0] == 'd')
            continue;
        files.insert(path);
        EXPECT_TRUE(StartsWith(path, "./usr/bin/") || StartsWith(path, kDocDir)) << line;
        EXPECT_EQ(path.find("loopback"), std::string::npos) << line;
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
        if (StartsWith(path, "./usr/bin/"))
        {
            EXPECT_TRUE(StartsWith(line, "-rwxr-xr-x")) << line;
        }
    }
    for (const std::string& program : kPrograms)
        EXPECT_EQ(files.count("./usr/bin/" + program), 1u) << program;
    for (const char* doc : {"README.md", "integration.md", "manifest.md"})
        EXPECT_EQ(files.count(kDocDir + doc), 1u) << doc;
    EXPECT_EQ(Field("Package", m_deb), "tarnwick-updater");
    EXPECT_EQ(Field("Version", m_deb), TARNWICK_PACKAGE_VERSION);
    EXPECT_NE(Field("Description", m_deb).find("update host " TARNWICK_UPDATE_HOST ","),
              std::string::npos);
    const std::string key = TARNWICK_MANIFEST_PUBLIC_KEY;
    EXPECT_NE(Field("Description", m_deb)
                  .find("manifest public key " + (key.empty() ? std::string("none") : key)),
              std::string::npos);
}

TEST_F(Package, DeclaresEveryLibraryItsProgramsLoad)
{
    const std::string depends = Field("Depends", m_deb);
    for (const char* declared :
         {"libwxgtk3.2-1 (>= ", "libwxbase3.2-1 (>= ", "libace-7.0.8 (>= ", "libcurl4 (>= ",
          "libsodium23 (>= "})
        EXPECT_NE(depends.find(declared), std::string::npos) << declared << " in " << depends;

#if TARNWICK_INSTRUMENTED
    GTEST_SKIP() << "a sanitizer build loads its runtime, which no release declares";
#endif
    const std::set<std::string> packages = DependedPackages(depends);
    const std::string root = Extract();
    std::map<std::string, std::set<std::string>> loads; // library path => programs
    for (const std::string& program : kPrograms)
    {
        const std::string path = root + "/usr/bin/" + program;
        std::map<std::string, std::string> resolved; // name => path, from the loader
        for (const std::string& line : Lines(Capture({"/usr/bin/ldd", path}).text))
        {
            const size_t name = line.find_first_not_of(" \t");
            const size_t arrow = line.find(" => ");
            if (arrow != std::string::npos)
                resolved[line.substr(name, arrow - name)] =
                    line.substr(arrow + 4, line.find(" (", arrow) - arrow - 4);
        }
        for (const std::string& line : Lines(Capture({"/usr/bin/readelf", "-d", path}).text))
        {
            const size_t open = line.find("Shared library: [");
            if (open != std::string::npos)
            {
                const std::string name = line.substr(open + 17, line.find(']', open) - open - 17);
                ASSERT_EQ(resolved.count(name), 1u) << program << " needs " << name;
                loads[resolved[name]].insert(program);
            }
        }
    }
    ASSERT_FALSE(loads.empty());
    std::set<std::string> paths;
    for (const auto& load : loads)
        paths.insert(load.first);
    const std::map<std::string, std::string> owners = OwningPackages(paths);
    for (const auto& [path, programs] : loads)
    {
        const auto owner = owners.find(path);
        ASSERT_NE(owner, owners.end()) << "no package owns " << path;
        EXPECT_EQ(packages.count(owner->second), 1u)
            << path << " (loaded by " << *programs.begin() << ") comes from " << owner->second
            << ", which the package does not declare: " << depends;
    }
}

TEST_F(Package, UnpackedProgramsRunWithTheBuildSettings)
{
    const std::string root = Extract();
    const std::string bin = root + "/usr/bin/";

    // The default configuration, not the loopback one of the tests.
    const std::string url = "http://" TARNWICK_UPDATE_HOST "/Tarnwick2.0/configupdate/Win32/"
                            "Beta_CheckUpdate.xml";
    for (const char* program : {"tarnwick-updater", "tarnwick-updater-headless"})
    {
        const std::string bytes = ReadFile(bin + program);
        EXPECT_NE(bytes.find(url), std::string::npos) << program;
        EXPECT_EQ(bytes.find("127.0.0.1:" + std::to_string(TARNWICK_LOOPBACK_UPDATE_PORT)),
                  std::string::npos);
    }
    EXPECT_NE(Capture({bin + "tarnwick-manifest-check", "--help"}).text.find("\n" + url + "\n"),
              std::string::npos);
    EXPECT_TRUE(StartsWith(Capture({bin + "tarnwick-client-peer", "--help"}).text,
                           "usage: tarnwick-client-peer"));

    // Install mode of the unpacked updater: the installer is told the
    // updater's own folder.
    TempDir home;
    home.MakeDirs("AppData/Local/Tarnwick2");
    const std::string installer = std::string(TARNWICK_FIXTURES_DIR) + "/record-installer.sh";
    Subprocess::Options options;
    options.argv = {bin + "tarnwick-updater-headless", "Install", installer, "force"};
    options.env = {{"HOME", home.Path()}, {"TARNWICK_RECORD", home / "record"}};
    const ExitStatus status = RunProcess(options, 30s);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 255);
    ASSERT_TRUE(WaitUntil([&] { return FileExists(home / "record"); }, 10s));
    EXPECT_EQ(ReadFile(home / "record"),
              installer + "\n/DRAVOPATH=" + bin + "\n/INSTALL=FORCE\n");
}
} // namespace
