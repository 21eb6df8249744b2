// The Debian packages, built with cpack from this build tree: what each
// holds and declares, what lintian says, and that the programs run and the
// documents hold together once unpacked.
#include "Subprocess.h"
#include "TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace
{
struct PackageCase
{
    std::string name;
    std::vector<std::string> programs;
    // tellsBuildSettings also requires the description to name the manifest public key.
    bool tellsBuildSettings; // the description names the update host
};

// Makes gtest print a case by its package name.
void PrintTo(const PackageCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::vector<PackageCase> kPackages = {
    {"tarnwick-updater-headless", {"tarnwick-updater-headless"}, true},
    {"tarnwick-updater", {"tarnwick-updater"}, true},
    {"tarnwick-updater-tools", {"tarnwick-client-peer", "tarnwick-manifest-check"}, false},
};

struct Output
{
    ExitStatus status;
    std::string text;
};

// Waits up to 120 s. A failed or killed command adds a test failure but still returns its output,
// so the test goes on. stderr appears only in that failure message.
Output Capture(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {})
{
    Subprocess::Options options;
    options.argv = argv;
    options.env = env;
    const CapturedRun run = RunCaptured(options, 120s);
    if (!run.status.exited || run.status.code != 0)
        ADD_FAILURE() << argv[0] << " failed:\n" << run.err;
    return {run.status, run.out};
}

// getline drops each '\n', and a final newline adds no empty line.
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
    // A text shorter than the prefix never compares equal, so the result is false.
    return text.compare(0, prefix.size(), prefix) == 0;
}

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
        // Each path is asked in both forms. For example, "/usr/lib/x/libc.so.6" also asks
        // "/lib/x/libc.so.6", and "/lib/x/libc.so.6" also asks "/usr/lib/x/libc.so.6".
        options.argv.push_back(StartsWith(path, "/usr/") ? path.substr(4) : "/usr" + path);
    }
    // dpkg fails for the forms it does not know.
    const std::string known = RunCaptured(options, 60s).out;
    std::map<std::string, std::string> owners;
    for (const std::string& line : Lines(known))
    {
        // "libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6" or "libace-7.0.8: /usr/lib/..."
        const size_t separator = line.find(": /");
        if (separator == std::string::npos)
            continue;
        std::string path = line.substr(separator + 2);
        // The reported path is mapped back to the form the caller asked for. If dpkg reports
        // "/lib/a.so" but "/usr/lib/a.so" was asked, it becomes "/usr/lib/a.so".
        if (StartsWith(path, "/usr/") && paths.count(path.substr(4)))
            path = path.substr(4);
        else if (!paths.count(path))
            path = "/usr" + path;
        const std::string package = line.substr(0, separator);
        // The architecture qualifier is dropped, so "libc6:amd64" becomes "libc6".
        owners[path] = package.substr(0, package.find(':'));
    }
    return owners;
}

// The package names of a Depends field, without versions.
std::set<std::string> DependedPackages(const std::string& depends)
{
    std::set<std::string> names;
    std::istringstream in(depends);
    // Splits on commas, trims leading spaces and cuts each item at its first space or '(': "libc6
    // (>= 2.34), libfoo" gives {"libc6", "libfoo"}.
    for (std::string item; std::getline(in, item, ',');)
    {
        item.erase(0, item.find_first_not_of(' '));
        names.insert(item.substr(0, item.find_first_of(" (")));
    }
    return names;
}


std::string Arch()
{
    std::string arch = Capture({"/usr/bin/dpkg", "--print-architecture"}).text;
    // Drops dpkg's trailing newline.
    arch.erase(arch.find_last_not_of('\n') + 1);
    return arch;
}

// All packages, built once into a private folder as a release engineer
// would, and unpacked together into one root.
struct Built
{
    TempDir dir;
    std::map<std::string, std::string> debs; // package => file
    // All packages are extracted into this one folder, so their files sit together as if
    // installed.
    std::string root;
};

class Package : public ::testing::Test
{
protected:
    // gtest runs this once for each test suite that uses the fixture, including the parameterised
    // EachPackage. TearDownTestSuite then deletes the build folder.
    static void SetUpTestSuite()
    {
        s_built = std::make_unique<Built>();
        const std::string out = s_built->dir.MakeDirs("out");
        // cpack runs with the build tree's own configuration and writes the .deb files into out.
        Capture({TARNWICK_CPACK, "-G", "DEB", "--config",
                 std::string(TARNWICK_BINARY_DIR) + "/CPackConfig.cmake", "-B", out});
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(out))
        {
            if (entry.path().extension() == ".deb")
                files.insert(entry.path().filename());
        }
        std::set<std::string> expected;
        for (const PackageCase& c : kPackages)
        {
            // Package files follow name_version_arch.deb, with the version and architecture of
            // this build.
            const std::string file = c.name + "_" TARNWICK_PACKAGE_VERSION "_" + Arch() + ".deb";
            expected.insert(file);
            // The path is recorded even if cpack did not make the file, so later tests on that
            // package fail when reading it.
            s_built->debs[c.name] = out + "/" + file;
        }
        // The folder must hold exactly one .deb per listed package and no others.
        EXPECT_EQ(files, expected);
        s_built->root = s_built->dir.MakeDirs("root");
        for (const auto& deb : s_built->debs)
            Capture({"/usr/bin/dpkg-deb", "-x", deb.second, s_built->root});
    }
    static void TearDownTestSuite() { s_built.reset(); }

    // An unknown package name adds an empty entry and returns an empty path.
    static std::string Deb(const std::string& package) { return s_built->debs[package]; }
    static const std::string& Root() { return s_built->root; }

    static std::string Field(const std::string& name, const std::string& deb)
    {
        // dpkg-deb -f prints the value of the named control field. Its trailing newlines are
        // stripped below.
        std::string value = Capture({"/usr/bin/dpkg-deb", "-f", deb, name}).text;
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }

    static std::unique_ptr<Built> s_built;
};
std::unique_ptr<Built> Package::s_built;

class EachPackage : public Package, public ::testing::WithParamInterface<PackageCase>
{
};

// The programs, their manual pages and the documents, nothing else; the
// documents as README.md with docs/ beside it, as in the source tree.
TEST_P(EachPackage, HoldsItsProgramsManualPagesAndDocuments)
{
    const PackageCase& c = GetParam();
    const std::string docDir = "./usr/share/doc/" + c.name + "/";
    std::set<std::string> expected = {docDir + "copyright", docDir + "changelog.gz",
                                      docDir + "README.md"};
    // Only the top level of docs/ is listed, and only .md files.
    for (const auto& doc : std::filesystem::directory_iterator(TARNWICK_SOURCE_DIR "/docs"))
    {
        if (doc.path().extension() == ".md")
            expected.insert(docDir + "docs/" + doc.path().filename().string());
    }
    for (const std::string& program : c.programs)
    {
        expected.insert("./usr/bin/" + program);
        // A page of its own, or the one both updaters share.
        const std::string page = std::string(TARNWICK_SOURCE_DIR) + "/docs/man/" + program + ".1";
        // The headless updater's page is expected even when docs/man has no file of that name.
        if (FileExists(page) || program == "tarnwick-updater-headless")
            expected.insert("./usr/share/man/man1/" + program + ".1.gz");
    }

    std::set<std::string> files;
    for (const std::string& line : Lines(Capture({"/usr/bin/dpkg-deb", "-c", Deb(c.name)}).text))
    {
        // "-rwxr-xr-x root/root 35704 2026-01-01 00:00 ./usr/bin/name"
        const std::string path = line.substr(line.find(" ./") + 1);
        // Directory entries are skipped, so only files are compared.
        if (line[0] == 'd')
            continue;
        files.insert(path);
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
        // Programs under ./usr/bin must be 0755 and every other file 0644, all owned by root.
        EXPECT_TRUE(StartsWith(line, StartsWith(path, "./usr/bin/") ? "-rwxr-xr-x" : "-rw-r--r--"))
            << line;
    }
    EXPECT_EQ(files, expected);
    EXPECT_EQ(Field("Package", Deb(c.name)), c.name);
    EXPECT_EQ(Field("Version", Deb(c.name)), TARNWICK_PACKAGE_VERSION);
    const std::string description = Field("Description", Deb(c.name));
    // A package with tellsBuildSettings must name the update host in its description, and one
    // without it must not.
    EXPECT_EQ(description.find("update host " TARNWICK_UPDATE_HOST ",") != std::string::npos,
              c.tellsBuildSettings);
    const std::string key = TARNWICK_MANIFEST_PUBLIC_KEY;
    // An empty built-in key shows in the description as "none".
    EXPECT_EQ(description.find("manifest public key " + (key.empty() ? std::string("none") : key)) !=
                  std::string::npos,
              c.tellsBuildSettings);
}

// Each declared package owns a library the programs load (needed), and
// every library they load comes from a declared package (sufficient).
TEST_P(EachPackage, DeclaresExactlyThePackagesOfTheLibrariesItsProgramsLoad)
{
#if TARNWICK_INSTRUMENTED
    GTEST_SKIP() << "a sanitizer build loads its runtime, which no release declares";
#endif
    const PackageCase& c = GetParam();
    const std::string depends = Field("Depends", Deb(c.name));
    // Libraries are keyed by the loader's resolved path, so one library needed by two programs
    // counts once.
    std::map<std::string, std::set<std::string>> loads; // library path => programs
    for (const std::string& program : c.programs)
    {
        const std::string path = Root() + "/usr/bin/" + program;
        std::map<std::string, std::string> resolved; // name => path, from the loader
        for (const std::string& line : Lines(Capture({"/usr/bin/ldd", path}).text))
        {
            const size_t name = line.find_first_not_of(" \t");
            const size_t arrow = line.find(" => ");
            // Lines without " => ", such as the vdso and the loader itself, are skipped. The path
            // runs from the arrow to the " (address)" that follows.
            if (arrow != std::string::npos)
                resolved[line.substr(name, arrow - name)] =
                    line.substr(arrow + 4, line.find(" (", arrow) - arrow - 4);
        }
        // Only the NEEDED entries of the dynamic section are counted: the program's direct
        // dependencies, not everything ldd lists.
        for (const std::string& line : Lines(Capture({"/usr/bin/objdump", "-p", path}).text))
        {
            // "  NEEDED               libc.so.6"
            std::istringstream words(line);
            std::string tag, name;
            if (!(words >> tag >> name) || tag != "NEEDED")
                continue;
            // Every direct dependency must have been resolved by the loader.
            ASSERT_EQ(resolved.count(name), 1u) << program << " needs " << name;
            loads[resolved[name]].insert(program);
        }
    }
    ASSERT_FALSE(loads.empty());
    std::set<std::string> paths;
    for (const auto& load : loads)
        paths.insert(load.first);
    const std::map<std::string, std::string> owners = OwningPackages(paths);
    std::set<std::string> needed;
    for (const auto& [path, programs] : loads)
    {
        const auto owner = owners.find(path);
        ASSERT_NE(owner, owners.end()) << "no package owns " << path;
        needed.insert(owner->second);
    }
    // Both ways at once: no declared package is missing an owned library, and no owning package is
    // left undeclared.
    EXPECT_EQ(DependedPackages(depends), needed) << depends;
}

INSTANTIATE_TEST_SUITE_P(Packages, EachPackage, ::testing::ValuesIn(kPackages),
                         [](const auto& row) {
                             // Instance names may only use letters, digits and underscores, so '-'
                             // becomes '_'.
                             std::string name = row.param.name;
                             for (char& ch : name)
                                 ch = ch == '-' ? '_' : ch;
                             return name;
                         });

TEST_F(Package, LintianFindsNoErrors)
{
    Subprocess::Options options;
    // --no-cfg ignores any user lintian configuration, and --fail-on error makes lintian exit
    // non-zero on any error tag. All packages are checked in one run.
    options.argv = {"/usr/bin/lintian", "--no-cfg", "--fail-on", "error"};
    for (const auto& deb : s_built->debs)
        options.argv.push_back(deb.second);
    const CapturedRun run = RunCaptured(options, 300s);
    const std::string& report = run.out;
    EXPECT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 0) << report << run.err;
    for (const std::string& line : Lines(report))
    {
        EXPECT_FALSE(StartsWith(line, "E: ")) << line;
        // What man and groff say about a manual page, and overlong lines.
        EXPECT_EQ(line.find("groff-message"), std::string::npos) << line;
        // Tags containing these words fail the test at any severity, not just errors.
        EXPECT_EQ(line.find("manpage-"), std::string::npos) << line;
        EXPECT_EQ(line.find("description"), std::string::npos) << line;
    }
}

// Every relative link of the installed documents leads to an installed file.
TEST_F(Package, InstalledDocumentsLinkToInstalledFiles)
{
    // Captures a Markdown link target without its anchor. "[x](docs/a.md#top)" gives "docs/a.md",
    // and "](#top)" gives an empty target.
    const std::regex link(R"(\]\(([^)#\s]*)(#[^)\s]*)?\))");
    int links = 0;
    for (const PackageCase& c : kPackages)
    {
        const std::string docDir = Root() + "/usr/share/doc/" + c.name;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(docDir))
        {
            if (entry.path().extension() != ".md")
                continue;
            const std::string text = ReadFile(entry.path());
            for (auto it = std::sregex_iterator(text.begin(), text.end(), link);
                 it != std::sregex_iterator(); ++it)
            {
                const std::string target = (*it)[1];
                // Pure anchors and URLs with a scheme are not files and are skipped.
                if (target.empty() || target.find("://") != std::string::npos)
                    continue;
                ++links;
                // The target is resolved from the folder of the document that holds the link.
                EXPECT_TRUE(std::filesystem::exists(entry.path().parent_path() / target))
                    << entry.path() << " links to " << target;
            }
        }
    }
    // At least one link must have been checked, so a regex that matches nothing cannot pass.
    EXPECT_GT(links, 0);
}

TEST_F(Package, UnpackedProgramsRunWithTheBuildSettings)
{
    const std::string bin = Root() + "/usr/bin/";
    // The default configuration, not the loopback one of the tests.
    const std::string url = "http://" TARNWICK_UPDATE_HOST "/Tarnwick2.0/configupdate/Win32/"
                            "Beta_CheckUpdate.xml";
    for (const char* program : {"tarnwick-updater", "tarnwick-updater-headless"})
    {
        const std::string bytes = ReadFile(bin + program);
        EXPECT_NE(bytes.find(url), std::string::npos) << program;
        // The loopback address the tests use must not be built into a released program.
        EXPECT_EQ(bytes.find("127.0.0.1:" + std::to_string(TARNWICK_LOOPBACK_UPDATE_PORT)),
                  std::string::npos);
    }
    // The help text shows the URL on a line of its own.
    EXPECT_NE(Capture({bin + "tarnwick-manifest-check", "--help"}).text.find("\n" + url + "\n"),
              std::string::npos);
    EXPECT_TRUE(StartsWith(Capture({bin + "tarnwick-client-peer", "--help"}).text,
                           "usage: tarnwick-client-peer"));

    // Install mode of the unpacked updater: the installer is told the
    // updater's own folder.
    TempDir home;
    // The folder exists before the run, inside a temporary HOME.
    home.MakeDirs("AppData/Local/Tarnwick2");
    const std::string installer = std::string(TARNWICK_FIXTURES_DIR) + "/record-installer.sh";
    Subprocess::Options options;
    options.argv = {bin + "tarnwick-updater-headless", "Install", installer, "force"};
    // TARNWICK_RECORD is where the fixture installer writes the record that is checked below.
    options.env = {{"HOME", home.Path()}, {"TARNWICK_RECORD", home / "record"}};
    const ExitStatus status = RunProcess(options, 30s);
    EXPECT_TRUE(status.exited);
    // The updater in install mode is expected to exit with status 255.
    EXPECT_EQ(status.code, 255);
    // The record is polled for up to 10 s rather than read at once.
    ASSERT_TRUE(WaitUntil([&] { return FileExists(home / "record"); }, 10s));
    // The record must hold the installer path, then /DRAVOPATH= with the updater's own folder and
    // its trailing slash, then /INSTALL=FORCE.
    EXPECT_EQ(ReadFile(home / "record"),
              installer + "\n/DRAVOPATH=" + bin + "\n/INSTALL=FORCE\n");
}
} // namespace
