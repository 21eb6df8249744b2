// End-to-end start-up: the real executables with HOME in a temporary folder.
#include "CheckRun.h"
#include "Subprocess.h"
#include "TcpListener.h"
#include "TempDir.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace
{
// A fixture script that writes the arguments it was started with to the file named by
// TARNWICK_RECORD. Its first recorded line is its own path.
const std::string kInstaller = std::string(TARNWICK_FIXTURES_DIR) + "/record-installer.sh";

// Parameterised by the path of the executable under test. Each test gets its own temporary HOME,
// so runs never share folders or locks.
class Startup : public ::testing::TestWithParam<const char*>
{
protected:
    // Only the parent folder is made here. The updater's start-up creates the update/temp folder
    // below it, and without this parent start-up fails, as the last test shows.
    void SetUp() override { m_home.MakeDirs("AppData/Local/Tarnwick2"); }

    // Ends in '/' so file names can be appended directly.
    std::string TempFolder() const { return m_home / "AppData/Local/Tarnwick2/update/temp/"; }
    std::string Record() const { return m_home / "installer-args"; }

    Subprocess::Options Updater(std::vector<std::string> args) const
    {
        Subprocess::Options options;
        options.argv = {GetParam()};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        // HOME points the updater at the temporary folder, and TARNWICK_RECORD tells the recording
        // installer where to write.
        options.env = {{"HOME", m_home.Path()}, {"TARNWICK_RECORD", Record()}};
        options.stdoutPath = m_home / "stdout";
        options.stderrPath = m_home / "stderr";
        return options;
    }

    // The installer's arguments, one per line, once it has run.
    std::string WaitForInstaller() const
    {
        // The wait's result is not checked here; the callers judge the record's content instead.
        WaitUntil([&] { return FileExists(Record()); }, 10s);
        return ReadFile(Record());
    }

    // Starts the lock holder on `home`'s update folder, through `prefix`
    // (e.g. to run it as another user); true once it says it holds the lock,
    // false as soon as it has ended without it.
    bool StartHolder(Subprocess& holder, const std::string& home,
                     const std::vector<std::string>& prefix = {}) const
    {
        // A numbered output file per holder, so a later holder never reads an earlier holder's
        // line.
        static int count = 0;
        const std::string out = m_home / ("holder" + std::to_string(++count));
        Subprocess::Options options;
        options.argv = prefix;
        options.argv.insert(options.argv.end(), {TARNWICK_LOCK_HOLDER, home});
        options.stdoutPath = out;
        if (!holder.Start(options))
            return false;
        std::optional<ExitStatus> ended;
        WaitUntil(
            [&] {
                // A zero wait only polls. It yields a status once the holder has exited, which
                // ends the wait early.
                ended = holder.Wait(0ms);
                return ended || ReadFile(out) == "held\n";
            },
            10s);
        // Checked again because the wait may have timed out, or the holder may have printed its
        // line and then exited.
        return !ended && ReadFile(out) == "held\n";
    }

    TempDir m_home;
};

struct InstallCase
{
    std::vector<std::string> args; // after "Install" and the installer path
    const char* installValue;
};
} // namespace

TEST_P(Startup, InstallModeStartsTheInstallerWithItsSwitchesAndEnds)
{
    // Only the first argument after the installer path counts. Any case of "force" gives FORCE,
    // anything else or nothing gives NORMAL, and later arguments are ignored, so "normal force"
    // stays NORMAL.
    const InstallCase cases[] = {
        {{"force"}, "FORCE"}, {{"FORCE"}, "FORCE"},   {{"Force"}, "FORCE"},
        {{}, "NORMAL"},       {{"forced"}, "NORMAL"}, {{"force", "extra", "more"}, "FORCE"},
        {{"normal", "force"}, "NORMAL"}};
    // The executable's folder with its trailing slash, which the installer gets as /DRAVOPATH. For
    // "/a/b/updater", rfind gives 4 and substr keeps "/a/b/".
    const std::string appFolder = std::string(GetParam()).substr(0, std::string(GetParam()).rfind('/') + 1);
    for (const InstallCase& c : cases)
    {
        ::unlink(Record().c_str());
        // Listens on 10102 for the whole case; install mode is expected to have made no connection
        // to it.
        TcpListener client(10102);
        ASSERT_TRUE(client.Ok());
        std::vector<std::string> args = {"Install", kInstaller};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Each of these start-up runs ends with exit code 255, even when the installer was
        // launched.
        const ExitStatus status = RunProcess(Updater(args), 20s);
        EXPECT_TRUE(status.exited);
        EXPECT_EQ(status.code, 255);
        EXPECT_EQ(WaitForInstaller(), kInstaller + "\n/DRAVOPATH=" + appFolder + "\n/INSTALL=" +
                                          c.installValue + "\n")
            << c.installValue;
        // Install mode writes no update.txt log.
        EXPECT_FALSE(FileExists(TempFolder() + "update.txt"));
        EXPECT_EQ(client.Accept(), -1);
    }
}

TEST_P(Startup, InstallAloneLaunchesNothingAndEnds)
{
    // With no installer path, the common start-up still runs and creates the temp folder, but no
    // log is written.
    const ExitStatus status = RunProcess(Updater({"Install"}), 20s);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 255);
    EXPECT_TRUE(FileExists(TempFolder())); // the common head ran
    EXPECT_FALSE(FileExists(TempFolder() + "update.txt"));
}

TEST_P(Startup, AnArgumentTakenForAnOptionMeansCheckMode)
{
    // GTK takes a lone "--" for itself before the program sees its arguments.
    std::vector<std::string> odds = {"-x", "--force"};
    // Only the headless program ever sees a lone "--", so only it gets that case.
    if (std::string(GetParam()) == TARNWICK_UPDATER_HEADLESS)
        odds.push_back("--");
    for (const std::string& odd : odds)
    {
        // Each odd argument is refused by the option parser, and the run still ends with 255.
        EXPECT_EQ(RunProcess(Updater({"Install", kInstaller, odd}), 20s).code, 255) << odd;
        EXPECT_NE(ReadFile(m_home / "stderr"), "") << odd; // the parser's own message
    }
    // Whatever the updater started carries its HOME: once none is left, no
    // installer can still appear.
    ASSERT_TRUE(WaitUntil([&] { return ProcessesWithHome(m_home.Path()).empty(); }, 10s));
    EXPECT_FALSE(FileExists(Record()));
}

TEST_P(Startup, TheOptionsGtkTakesForItselfAreNotALostArgument)
{
    if (std::string(GetParam()) != TARNWICK_UPDATER_GUI)
        GTEST_SKIP() << "only the GTK program hands its options to GTK";
    // GTK takes "--class=..." for itself, so the remaining arguments still read as Install, path
    // and force, and the record shows FORCE.
    EXPECT_EQ(RunProcess(Updater({"--class=Tarnwick", "Install", kInstaller, "force"}), 20s).code,
              255);
    const std::string record = WaitForInstaller();
    EXPECT_NE(record.find("\n/INSTALL=FORCE\n"), std::string::npos) << record;
}

TEST_P(Startup, InstallModeLeavesAnEarlierLogUntouched)
{
    // A log from an earlier run is placed in the temp folder first.
    m_home.MakeDirs("AppData/Local/Tarnwick2/update/temp");
    WriteFile(TempFolder() + "update.txt", "earlier run");
    EXPECT_EQ(RunProcess(Updater({"Install", kInstaller}), 20s).code, 255);
    // Waiting for the installer makes sure install mode has finished before the log is read.
    WaitForInstaller();
    EXPECT_EQ(ReadFile(TempFolder() + "update.txt"), "earlier run");
}

TEST_P(Startup, ASecondInstanceEndsAtOnceUntilTheHolderDies)
{
    Subprocess holder;
    // The holder takes the lock in this HOME's update folder before the updater starts.
    ASSERT_TRUE(StartHolder(holder, m_home.Path()));

    // With the lock held, the updater exits at once, launches nothing and writes nothing to
    // stderr.
    EXPECT_EQ(RunProcess(Updater({"Install", kInstaller, "force"}), 20s).code, 255);
    ASSERT_TRUE(WaitUntil([&] { return ProcessesWithHome(m_home.Path()).empty(); }, 10s));
    EXPECT_FALSE(FileExists(Record()));
    EXPECT_EQ(ReadFile(m_home / "stderr"), "");

    // Killing the holder releases the lock, so the next run gets it and launches the installer.
    holder.Kill(SIGKILL);
    ASSERT_TRUE(holder.Wait(10s));
    EXPECT_EQ(RunProcess(Updater({"Install", kInstaller, "force"}), 20s).code, 255);
    EXPECT_NE(WaitForInstaller(), "");
}

TEST_P(Startup, TheInstallerDoesNotCarryTheLockOn)
{
    // An installer that runs until the test releases it (bounded).
    const std::string waiting = m_home / "waiting-installer.sh";
    // The script touches $HOME/started, then checks for $HOME/release every 0.05 s, at most 400
    // times, so it ends after about 20 s if never released. It relies on the updater passing HOME
    // on to the installer.
    WriteFile(waiting, "#!/bin/sh\n: > \"$HOME/started\"\ni=0\n"
                       "while [ ! -e \"$HOME/release\" ] && [ $i -lt 400 ]; do\n"
                       "  sleep 0.05; i=$((i + 1))\ndone\n");
    ::chmod(waiting.c_str(), 0755);
    EXPECT_EQ(RunProcess(Updater({"Install", waiting}), 20s).code, 255);
    ASSERT_TRUE(WaitUntil([&] { return FileExists(m_home / "started"); }, 10s));

    // While the first installer runs, the next updater takes the lock.
    EXPECT_EQ(RunProcess(Updater({"Install", kInstaller, "force"}), 20s).code, 255);
    // A second installer ran while the first was still running, so the installer does not inherit
    // the lock.
    EXPECT_NE(WaitForInstaller(), "");

    WriteFile(m_home / "release", "");
    // 30 s exceeds the script's own 20 s bound.
    EXPECT_TRUE(WaitUntil([&] { return ProcessesWithHome(m_home.Path()).empty(); }, 30s));
}

TEST_P(Startup, AnotherUserCannotBlockTheUpdater)
{
    if (::geteuid() != 0 || !FileExists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    // Runs the command as user nobody and group nogroup with no supplementary groups.
    const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=nobody",
                                               "--regid=nogroup", "--clear-groups", "--"};
    namespace fs = std::filesystem;
    // The victim's folders readable by all, as many homes are.
    EXPECT_EQ(RunProcess(Updater({"Install"}), 20s).code, 255);
    const std::string updateFolder = m_home / "AppData/Local/Tarnwick2/update";
    // Opens every folder from the update folder up to HOME itself. The loop stops at the first
    // parent shorter than HOME's path, so for HOME "/t/h" it covers update, Tarnwick2, Local,
    // AppData and "/t/h", then stops at "/t".
    for (fs::path p = updateFolder; p.string().size() >= m_home.Path().size(); p = p.parent_path())
        fs::permissions(p, fs::perms(0755));
    struct stat info{};
    ASSERT_EQ(::stat((updateFolder + "/Tarnwick_Updater.lock").c_str(), &info), 0);
    // Only the owner may read or write the lock file, so another user cannot open it to lock it.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // Nobody cannot take the victim's lock, and holding its own changes nothing.
    Subprocess theirs;
    // The other user's holder must fail on this HOME's lock.
    EXPECT_FALSE(StartHolder(theirs, m_home.Path(), asNobody));
    TempDir attacker;
    // A second home whose folders are open to all, so user nobody can create and lock its own file
    // there.
    const std::string theirFolder = attacker.MakeDirs("home/AppData/Local/Tarnwick2");
    for (fs::path p = theirFolder; p.string().size() >= attacker.Path().size(); p = p.parent_path())
        fs::permissions(p, fs::perms(0777));
    Subprocess own;
    // Holding a lock under another HOME succeeds, and it must not stop this HOME's updater.
    EXPECT_TRUE(StartHolder(own, attacker / "home", asNobody));

    EXPECT_EQ(RunProcess(Updater({"Install", kInstaller, "force"}), 20s).code, 255);
    EXPECT_NE(WaitForInstaller(), "");
}

TEST_P(Startup, AMissingParentFolderEndsStartUpWithAMessage)
{
    TempDir bareHome; // no AppData/Local/Tarnwick2
    // The same arguments, but HOME lacks the parent folder that SetUp makes.
    Subprocess::Options options = Updater({"Install", kInstaller});
    options.env["HOME"] = bareHome.Path();
    const bool gui = std::string(GetParam()) == TARNWICK_UPDATER_GUI;
    if (gui && !std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";

    Subprocess updater;
    // Started rather than run to the end, because the GUI program waits on a message box until a
    // key is pressed.
    ASSERT_TRUE(updater.Start(options));
    if (gui)
    {
        // The message box waits for the user: find it by its process, press Return.
        const std::string windows = m_home / "windows";
        Subprocess::Options search;
        // Lists the visible windows of the updater's process, one id per line; the search is
        // retried until the box appears.
        search.argv = {"/usr/bin/xdotool", "search", "--onlyvisible", "--pid",
                       std::to_string(updater.Pid())};
        search.stdoutPath = windows;
        ASSERT_TRUE(WaitUntil(
            [&] { return RunProcess(search, 5s).code == 0 && !ReadFile(windows).empty(); }, 20s));
        // The first listed window is taken as the message box.
        const std::string window = ReadFile(windows).substr(0, ReadFile(windows).find('\n'));
        // GTK ignores synthetic key events; focus the box and type through XTEST.
        Subprocess::Options focus;
        focus.argv = {"/usr/bin/xdotool", "windowfocus", "--sync", window};
        EXPECT_EQ(RunProcess(focus, 5s).code, 0);
        Subprocess::Options press;
        press.argv = {"/usr/bin/xdotool", "key", "Return"};
        EXPECT_EQ(RunProcess(press, 5s).code, 0);
    }
    // Both programs must then end with 255.
    const auto status = updater.Wait(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 255);
    if (!gui)
    {
        // The headless program reports the failure on stderr.
        EXPECT_NE(ReadFile(m_home / "stderr").find("Create Folder failed.\n"), std::string::npos);
    }
    // Start-up stopped before any installer could be launched.
    EXPECT_FALSE(FileExists(Record()));
}

INSTANTIATE_TEST_SUITE_P(Executables, Startup,
                         ::testing::Values(TARNWICK_UPDATER_HEADLESS, TARNWICK_UPDATER_GUI),
                         [](const auto& row) { return row.index == 0 ? "Headless" : "Gui"; });
