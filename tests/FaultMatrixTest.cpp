// The fault matrix: the real loopback executables under faults of the update
// server, the network, proxies, the client, the disk, the lock and the
// manifest. Each row says what the client receives, what the log holds and how
// the process ends; every row also checks that nothing crashed (an exit
// status, not a signal), hung (bounded waits) or was left behind (files in
// the working folder, shared-memory files in /tmp, processes).
#include "CheckRun.h"
#include "PlantedFile.h"
#include "ProxyServers.h"
#include "RefusingPort.h"
#include "TalkingListener.h"
#include "TcpListener.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <glob.h>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace
{
// Port the updater dials for its client. Rows that take it with their own listener use this same
// number, and their checks count what connected to it: no connection for HoldClientPort, exactly
// one for the talking listeners.
const unsigned short kClientPort = 10102;
// Searched for as a substring of stderr, so other output may come before or after it. The rows
// with a byte that is not valid UTF-8 in an argument use it to show the whole command line was
// dropped.
const std::string kUnreadableLine =
    "An argument is not valid in the locale's encoding: the command line is ignored.\n";

// Builds a well-formed UTF-8 manifest around the fixed download URI. `rest` is placed after the
// general element but inside update-info, which is where rows put comments, deep nesting or force
// entries. Manifest("3.0") gives version 3.0 with the introduction "New".
std::string Manifest(const std::string& version, const std::string& introduction = "New",
                     const std::string& rest = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update-info><general><version>" + version +
           "</version><introduction>" + introduction + "</introduction><downloadURI>" + kUri +
           "</downloadURI></general>" + rest + "</update-info>\n";
}

// Ten entities, each ten of the one before: 10^10 "lol"s once expanded.
std::string BillionLaughs(const std::string& generalAttributes, const std::string& introduction)
{
    // lol0 is the only literal. Each later entity lolN holds ten references to lol(N-1), so a
    // reference to lol10 expands to 10^10 copies of "lol" (3*10^10 bytes), while the document
    // itself stays a few kilobytes.
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE update-info [\n<!ENTITY lol0 \"lol\">\n";
    for (int i = 1; i <= 10; ++i)
    {
        std::string value;
        // For i = 1 this gives ten "&lol0;" references, and for i = 10 it gives ten "&lol9;".
        for (int j = 0; j < 10; ++j)
            value += "&lol" + std::to_string(i - 1) + ";";
        xml += "<!ENTITY lol" + std::to_string(i) + " \"" + value + "\">\n";
    }
    // generalAttributes goes inside the general start tag, so a row can place "&lol10;" in an
    // attribute value; `introduction` places it in text instead. The two rows that use this expect
    // different outcomes.
    return xml + "]>\n<update-info><general" + generalAttributes + "><version>3.0</version>" +
           "<introduction>" + introduction + "</introduction><downloadURI>" + kUri +
           "</downloadURI></general></update-info>\n";
}

// The manifest declaring another encoding; its bytes are taken as they are.
std::string InEncoding(std::string manifest, const std::string& encoding)
{
    // The manifest must contain this declaration, as every Manifest() result does. Otherwise find
    // returns npos and replace throws std::out_of_range.
    const std::string utf8 = "encoding=\"UTF-8\"";
    // Only the declaration changes. The bytes in the body stay as the caller wrote them, so a row
    // can feed raw single-byte text and state the UTF-8 it expects back.
    return manifest.replace(manifest.find(utf8), utf8.size(), "encoding=\"" + encoding + "\"");
}

// Attributes a0="" a1="" ... on one element.
std::string Attributes(size_t count)
{
    // Attributes(3) yields ` a0="" a1="" a2=""`. Each entry starts with a blank, so the result can
    // follow an element name directly, and no attribute name repeats.
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"\"";
    return text;
}

// 200 KB in 4,000 lines: far more than an introduction needs, still read.
std::string LongIntroduction()
{
    // 49 'i' plus a newline make 50 bytes a line, and 4,000 lines make 200,000 bytes. The row
    // expects the offer to carry back this exact text.
    return Repeat(std::string(49, 'i') + "\n", 4000);
}

// A private mount namespace set up by a shell script (run as root inside
// it) and kept open by a sleeping holder; what is mounted there vanishes
// with the holder, which the destructor kills by its pid.
class MountNamespace
{
public:
    // Empty once ready; otherwise why it could not be made here. The script
    // gets `args` as $1, $2, ...
    std::string Start(const std::string& script, const std::vector<std::string>& args)
    {
        Subprocess::Options options;
        // `set -e` ends the script at the first failing mount, before "ready" is printed. `exec
        // sleep 600` turns the shell into the holder, so the namespace lives as long as that pid.
        // The trailing "sh" becomes $0.
        options.argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                        "set -e\n" + script + "\necho ready\nexec sleep 600", "sh"};
        // Appended after "sh", the arguments arrive as $1, $2 and so on, which is how the scripts
        // below receive their folder.
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        // stdout is polled for the "ready" line. stderr is quoted in the reason when the namespace
        // cannot be made, for example when unshare lacks the privilege.
        options.stdoutPath = m_dir / "out";
        options.stderrPath = m_dir / "err";
        if (!m_holder.Start(options))
            return "cannot start unshare";
        std::optional<ExitStatus> ended;
        // Polls for up to 10 s. Wait(0ms) does not block, so the loop ends early either when the
        // holder has already exited or when its stdout reads exactly "ready\n".
        const bool ready = WaitUntil(
            [&] {
                ended = m_holder.Wait(0ms);
                return ended || ReadFile(m_dir / "out") == "ready\n";
            },
            10s);
        // Success needs both conditions. A holder that printed "ready" and then exited no longer
        // holds the namespace, and a timeout leaves `ready` false.
        if (ready && !ended)
            return {};
        // The caller returns this text from the stage, and the test skips the row with it instead
        // of failing.
        return "no private mount namespace here: " + ReadFile(m_dir / "err");
    }
    // InMountNamespace hands this pid to CheckSetup::mountNamespaceOf.
    pid_t Pid() const { return m_holder.Pid(); }

private:
    // Members are destroyed in reverse order of declaration, so m_holder goes before m_dir, the
    // folder that holds its output files.
    TempDir m_dir;
    Subprocess m_holder;
};

// What a row sets up around its run. Everything in it lives until the
// row's checks are done.
struct Scene
{
    // Set from the executable before the stage runs, so a stage can pick the matching headless or
    // GTK variant build.
    bool gui = false;
    std::string updater; // the loopback build of the flavour; a row may pick another
    // Handed unchanged to CheckRun::Run once the stage returns no reason.
    CheckSetup setup;
    // shared_ptr<void> keeps any helper (listener, proxy, folder, namespace, lock holder) alive,
    // each with the deleter of its real type. They are released when the Scene leaves scope at the
    // end of the test, after `check` has run.
    std::vector<std::shared_ptr<void>> keep;
    // Extra assertions run after the common ones. A stage that adds to a check another helper set
    // copies the old check first and calls it from the new one.
    std::function<void(const CheckResult&)> check;
    // Stays empty unless the stage calls OwnHome. Only then is setup.home set here.
    std::optional<TempDir> home;

    // A HOME of the row's own, with the parent folder the updater needs.
    const TempDir& OwnHome()
    {
        // emplace replaces any earlier folder, so a second call would give a fresh HOME. Each
        // stage calls it at most once.
        home.emplace();
        home->MakeDirs("AppData/Local/Tarnwick2");
        setup.home = home->Path();
        // The reference points into the optional and stays valid as long as the Scene does.
        return *home;
    }
};

// One row of the table. Rows are written with aggregate initialisation, so the order of the fields
// is the order of the values in each cases.push_back. The last two fields have defaults, so a row
// may stop after manifestLeft.
struct FaultCase
{
    // Becomes part of the gtest test name, so it must hold only letters, digits and underscores.
    std::string name;
    // When true, Rows adds a second entry for the GTK executable.
    bool gui; // also run the GTK executable
    // Sets the scene; returns why the row cannot run here, or empty.
    std::function<std::string(Scene&)> stage;
    // 255 is expected where start-up ends before the check runs: busy lock, client port problems,
    // unusable HOME.
    int exitCode;
    // What the client peer received, in order. The list is empty when no peer runs.
    std::vector<std::string> messages;
    std::optional<std::string> log; // exact bytes; nullopt: no log file
    // Whether the downloaded manifest file is still present after the run. It is passed on to
    // ExpectOutcome.
    bool manifestLeft;
    // Checked only when a peer ran and this holds a value. std::nullopt skips the check. The
    // aborting peer row expects 4.
    std::optional<int> peerExit = 0; // how the peer ended, when one ran
    // Upper bound given to CheckRun::Run. Rows that wait on name resolution raise it to 120 s, and
    // the slow-parse rows to 30 s.
    std::chrono::seconds timeout = 60s;
};

// Failure messages name the row, not its bytes.
void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

// Sets the body the update server answers with and returns the empty reason, so a stage can end
// with `return Serve(...)`.
std::string Serve(Scene& scene, const std::string& manifest)
{
    scene.setup.manifest = manifest;
    return {};
}

// The loopback builds have no manifest key: they ask for no signature.
void ExpectNoSignatureAsked(const CheckResult& result)
{
    // serverLog lists the update server's requests, so any request for a signature file would show
    // up here.
    EXPECT_EQ(result.serverLog.find(".minisig"), std::string::npos) << result.serverLog;
}

// A stage that only points the manifest request at a server route. It leaves `manifest` and
// `check` as they are, so a caller may set the check first.
std::function<std::string(Scene&)> Route(const std::string& route)
{
    return [route](Scene& scene) {
        scene.setup.manifestRoute = route;
        return std::string();
    };
}

// The manifest's answer waits until the client peer has ended, so the
// outcome always finds the peer gone.
std::string HoldTheManifestUntilThePeerEnds(Scene& scene)
{
    // The folder is kept in the scene so the release file's parent still exists when the run
    // creates the file after the peer ends.
    auto folder = std::make_shared<TempDir>();
    scene.keep.push_back(folder);
    scene.setup.releaseWhenPeerEnds = *folder / "released";
    // The same path goes to the setup and into the route's query, so whoever creates the file and
    // the server's wait agree on one name.
    scene.setup.manifestRoute = "/hold?until=" + scene.setup.releaseWhenPeerEnds;
    return std::string();
}

std::function<std::string(Scene&)> ProxyText(const std::string& text)
{
    return [text](Scene& scene) {
        // Every ProxyText row expects the download through the proxy to fail. A request at the
        // update server would therefore mean the proxy was bypassed.
        scene.setup.manifest = Manifest("3.0");
        scene.setup.args = {text};
        // Rows that call this and then set their own check replace this one, as
        // ProxyGivenAWrongPassword's callers do.
        scene.check = [](const CheckResult& result) {
            EXPECT_EQ(result.serverLog, "") << "the download went around the proxy";
        };
        return std::string();
    };
}

// The client port held by a plain listener: whatever ends start-up must not
// have connected to it.
void HoldClientPort(Scene& scene)
{
    auto listener = std::make_shared<TcpListener>(kClientPort);
    // EXPECT rather than ASSERT: the row still runs when the port is taken, and the failure is
    // recorded.
    EXPECT_TRUE(listener->Ok()) << "port " << kClientPort << " is busy";
    // No client peer is started, since the listener owns the client port.
    scene.setup.peer = false;
    scene.keep.push_back(listener);
    // A run that connected would leave a pending connection for Accept to return. The check
    // expects -1 instead.
    scene.check = [listener](const CheckResult&) { EXPECT_EQ(listener->Accept(), -1); };
}

std::function<void(const CheckResult&)> BoundedMemory(long megabytes)
{
    return [megabytes](const CheckResult& result) {
        // maxRssKb is in kilobytes, so BoundedMemory(256) allows below 262,144 KB. Requiring a
        // positive figure makes sure the usage was actually measured.
        EXPECT_GT(result.status.maxRssKb, 0);
        EXPECT_LT(result.status.maxRssKb, megabytes * 1024);
    };
}

// The body was announced longer than the download's limit: refused before
// a byte of it was written.
std::function<void(const CheckResult&)> RefusedBeforeTheBody()
{
    // The manifest file holds no bytes at all, so the size was refused from the announced length
    // alone.
    return [](const CheckResult& result) { EXPECT_EQ(result.manifestBytes.size(), 0u); };
}

// Something other than a regular file planted in the temp folder under name.
std::function<std::string(Scene&)> Planted(const std::string& name, PlantedFile::Kind kind)
{
    return [name, kind](Scene& scene) {
        // The temp folder is made under the row's own HOME, so the planted entry is where the
        // updater will look for its file.
        const std::string temp = scene.OwnHome().MakeDirs("AppData/Local/Tarnwick2/update/temp");
        auto planted = std::make_shared<PlantedFile>();
        // On failure the reason names the kind and the row is skipped, for example where a FIFO or
        // link cannot be made.
        if (!planted->Plant(kind, temp + "/" + name))
            return std::string("cannot plant ") + KindName(kind);
        scene.keep.push_back(planted);
        // Checks that the planted entry survived the run unchanged.
        scene.check = [planted](const CheckResult&) { EXPECT_TRUE(planted->Untouched()); };
        return Serve(scene, Manifest("3.0"));
    };
}

// A command line holding an argument the locale (UTF-8) cannot convert: the
// whole line is ignored, so neither the proxy after it nor one holding the
// byte is used; the check runs directly.
std::function<std::string(Scene&)> UnreadableProxyLine(bool byteBefore)
{
    return [byteBefore](Scene& scene) {
        auto proxy = std::make_shared<TinyProxy>();
        if (!proxy->Start())
            return std::string("tinyproxy does not start");
        scene.keep.push_back(proxy);
        // With byteBefore false, the password itself holds the byte the locale cannot convert.
        // With byteBefore true, the password is the right one, so a proxy that was read and used
        // would accept it and log a CONNECT.
        const std::string text = "ProxyHost=127.0.0.1,Port=" + std::to_string(proxy->Port()) +
                                 ",Type=HTTP,Authentication=true,UserName=tom,Password=" +
                                 (byteBefore ? "right-Pa55" : "r\xe9ght");
        // In the byteBefore case the unreadable byte is a separate argument ahead of an otherwise
        // valid proxy text.
        scene.setup.args = byteBefore ? std::vector<std::string>{"\xe9", text}
                                      : std::vector<std::string>{text};
        // Pins the locale to UTF-8, so the byte is invalid no matter what the host environment
        // sets.
        scene.setup.env["LC_ALL"] = "C.UTF-8";
        scene.check = [proxy](const CheckResult& result) {
            // No CONNECT at the proxy, a request at the update server, and the warning on stderr:
            // together these show the line was dropped and the check went direct.
            EXPECT_EQ(proxy->LogText().find("CONNECT"), std::string::npos) << proxy->LogText();
            EXPECT_NE(result.serverLog, "") << "the download did not go direct";
            EXPECT_NE(result.err.find(kUnreadableLine), std::string::npos) << result.err;
        };
        return Serve(scene, Manifest("3.0"));
    };
}

// The updater runs in a private mount namespace that `script` sets up (see
// MountNamespace); returns why it cannot, or empty.
std::string InMountNamespace(Scene& scene, const std::string& script,
                             const std::vector<std::string>& args)
{
    auto space = std::make_shared<MountNamespace>();
    const std::string why = space->Start(script, args);
    // Kept even when Start failed, so a partly started holder is still destroyed with the scene.
    // The caller skips the row when `why` is not empty.
    scene.keep.push_back(space);
    scene.setup.mountNamespaceOf = space->Pid();
    return why;
}

// HOME as the updater sees it is read-only.
std::string ReadOnlyHome(Scene& scene, const TempDir& home)
{
    // Binding the folder onto itself and then remounting the bind read-only changes only the view
    // inside the namespace. The real folder stays writable for the test's own cleanup.
    return InMountNamespace(scene, "mount --bind \"$1\" \"$1\"\nmount -o remount,bind,ro \"$1\"",
                            {home.Path()});
}

// Another process holds the update folder's lock of `home` (it says so in
// `output`); false when it could not take it within 10 s.
bool HoldTheLock(Subprocess& holder, const TempDir& output, const std::string& home)
{
    Subprocess::Options options;
    // The helper takes the HOME whose update folder it locks, and prints "held" once it has the
    // lock.
    options.argv = {TARNWICK_LOCK_HOLDER, home};
    options.stdoutPath = output / "out";
    // False either when the helper does not start or when "held" does not appear within 10 s. The
    // caller must keep `holder` alive for as long as the lock should stay taken.
    return holder.Start(options) &&
           WaitUntil([&] { return ReadFile(output / "out") == "held\n"; }, 10s);
}

// A proxy of this type that wants tom's password, given a wrong one on the
// command line; null when the proxy does not start.
template <class Proxy>
std::shared_ptr<Proxy> ProxyGivenAWrongPassword(Scene& scene, const std::string& type)
{
    auto proxy = std::make_shared<Proxy>();
    // The proxy demands tom with the right password, while the command line built below gives a
    // wrong one.
    if (!proxy->Start("tom", "right-Pa55"))
        return nullptr;
    scene.keep.push_back(proxy);
    // ProxyText is applied at once to set the manifest, the argument and a default check, which
    // the calling rows then replace.
    ProxyText("ProxyHost=127.0.0.1,Port=" + std::to_string(proxy->Port()) + ",Type=" + type +
              ",Authentication=true,UserName=tom,Password=wrong-Pa55")(scene);
    return proxy;
}

// Shared expected peer messages: the action message followed by the outcome.
const std::vector<std::string> kServerError = {kAction, "Error: ServerError ###"};
const std::vector<std::string> kFileCorrupt = {kAction, "Error: FileCorrupt ###"};

void ServerRows(std::vector<FaultCase>& cases)
{
    // The update server.
    cases.push_back({"CutOffBody", true,
                     [](Scene& scene) {
                         // The route sends 100 'x' bytes and then drops the connection. The
                         // partial file is kept and the outcome is ServerError.
                         scene.setup.manifestRoute = "/cutoff";
                         scene.check = [](const CheckResult& result) {
                             EXPECT_EQ(result.manifestBytes, std::string(100, 'x'));
                         };
                         return std::string();
                     },
                     0, kServerError, kDownloadFailedLog, true});
    cases.push_back({"NotFoundAnswer", true,
                     [](Scene& scene) {
                         scene.check = ExpectNoSignatureAsked;
                         // The 404 body is still saved and then found unreadable, so the outcome
                         // is FileCorrupt rather than ServerError.
                         return Route("/status/404")(scene);
                     },
                     0, kFileCorrupt, kNotReadableLog, true});
    cases.push_back({"ServerErrorAnswer", true,
                     [](Scene& scene) {
                         scene.setup.manifestRoute = "/status/500";
                         scene.check = [](const CheckResult& result) {
                             // The saved body of the 500 answer is expected to contain the status
                             // number.
                             EXPECT_NE(result.manifestBytes.find("500"), std::string::npos);
                         };
                         return std::string();
                     },
                     0, kFileCorrupt, kNotReadableLog, true});
    cases.push_back({"UpdateServerRefusesTheConnection", true,
                     [](Scene& scene) {
                         // No update server listens, so nothing is downloaded and the outcome is
                         // ServerError.
                         scene.setup.updateServer = false;
                         scene.check = [](const CheckResult& result) {
                             EXPECT_EQ(result.manifestBytes, "");
                             ExpectNoSignatureAsked(result);
                         };
                         return std::string();
                     },
                     0, kServerError, kDownloadFailedLog, true});
    cases.push_back({"ProbeRefusesTheConnection", true,
                     [](Scene& scene) {
                         // With the connectivity probe refused, the check ends with NoConnection
                         // before downloading, and no manifest is left.
                         scene.setup.probe = false;
                         scene.check = ExpectNoSignatureAsked;
                         return Serve(scene, Manifest("3.0"));
                     },
                     0, {kAction, "Error: NoConnection ###"}, LogOf({"ERROR: no connection"}),
                     false});
    cases.push_back({"UpdateHostDoesNotResolve", true,
                     [](Scene& scene) {
                         // A build whose update host never resolves, in the variant matching the
                         // executable. The 120 s timeout leaves room for the resolver to give up.
                         scene.updater = scene.gui ? TARNWICK_UPDATER_GUI_UNRESOLVABLE
                                                   : TARNWICK_UPDATER_HEADLESS_UNRESOLVABLE;
                         scene.check = [](const CheckResult& result) {
                             EXPECT_EQ(result.serverLog, "");
                         };
                         return Serve(scene, Manifest("3.0"));
                     },
                     0, kServerError, kDownloadFailedLog, true, 0, 120s});
}

void ProxyRows(std::vector<FaultCase>& cases)
{
    // Proxies.
    cases.push_back({"HttpProxyHostDoesNotResolve", true,
                     ProxyText("ProxyHost=nonexistent.invalid,Port=3128,Type=HTTP"), 0,
                     kServerError, kDownloadFailedLog, true, 0, 120s});
    // SOCKET5 is the type string the proxy text uses for SOCKS5.
    cases.push_back({"Socks5ProxyHostDoesNotResolve", false,
                     ProxyText("ProxyHost=nonexistent.invalid,Port=1080,Type=SOCKET5"), 0,
                     kServerError, kDownloadFailedLog, true, 0, 120s});
    cases.push_back({"ProxyRefusesTheConnection", false,
                     [](Scene& scene) {
                         // RefusingPort supplies a port where connections are refused. It is kept
                         // alive so the port stays taken for the run.
                         auto refusing = std::make_shared<RefusingPort>();
                         scene.keep.push_back(refusing);
                         return ProxyText("ProxyHost=127.0.0.1,Port=" +
                                          std::to_string(refusing->Port()) + ",Type=HTTP")(scene);
                     },
                     0, kServerError, kDownloadFailedLog, true});
    cases.push_back(
        {"HttpProxyRejectsThePassword", true,
         [](Scene& scene) {
             const auto proxy = ProxyGivenAWrongPassword<TinyProxy>(scene, "HTTP");
             if (!proxy)
                 return std::string("tinyproxy does not start");
             scene.check = [proxy](const CheckResult& result) {
                 EXPECT_EQ(result.serverLog, "");
                 const std::string log = proxy->LogText();
                 // The proxy log must show that the updater asked for the loopback update port
                 // through the proxy.
                 EXPECT_NE(log.find("CONNECT 127.0.0.1:" +
                                    std::to_string(TARNWICK_LOOPBACK_UPDATE_PORT)),
                           std::string::npos)
                     << log;
                 // No tunnel was opened, and the wrong password is not echoed to stderr.
                 EXPECT_EQ(log.find("Established connection"), std::string::npos) << log;
                 EXPECT_EQ(result.err.find("wrong-Pa55"), std::string::npos);
             };
             return std::string();
         },
         0, kServerError, kDownloadFailedLog, true});
    cases.push_back(
        {"Socks5ProxyRejectsThePassword", false,
         [](Scene& scene) {
             const auto proxy = ProxyGivenAWrongPassword<MicroSocks>(scene, "SOCKET5");
             if (!proxy)
                 return std::string("microsocks does not start");
             scene.check = [proxy](const CheckResult& result) {
                 EXPECT_EQ(result.serverLog, "");
                 // The SOCKS proxy never reached the target, so authentication failed before any
                 // connection.
                 EXPECT_EQ(proxy->LogText().find("connected to"), std::string::npos)
                     << proxy->LogText();
             };
             return std::string();
         },
         0, kServerError, kDownloadFailedLog, true});
}

void ClientRows(std::vector<FaultCase>& cases)
{
    // The client.
    cases.push_back({"ClientClosesBeforeTheOutcome", false,
                     [](Scene& scene) {
                         // The peer closes after the first message. Since the manifest answer
                         // waits for the peer to end, the outcome always finds the stream closed,
                         // and the run must still end with status 0.
                         scene.setup.peerOptions.closeAfter = 1;
                         return HoldTheManifestUntilThePeerEnds(scene);
                     },
                     0, {kAction}, kNotReadableLog, true});
    cases.push_back({"ClientDiesBeforeTheOutcome", false,
                     [](Scene& scene) {
                         // The peer ends without closing its stream after the first message.
                         scene.setup.peerOptions.abortAfter = 1;
                         // The expected peer exit status for this row is 4, set at the end of the
                         // row.
                         return HoldTheManifestUntilThePeerEnds(scene);
                     },
                     0, {kAction}, kNotReadableLog, true, 4});
    cases.push_back({"ClientSendsJunkAndALongMessage", true,
                     [](Scene& scene) {
                         // The first message holds bytes that are not valid UTF-8. The second is
                         // shaped like an outcome. Neither may change what the updater offers.
                         scene.setup.peerOptions.send = {"\xff\xfe\x80 junk \x01",
                                                         "Error: NoConnection ###"};
                         // sendBytes = 12000 supplies the long message in the row's name. The
                         // expected result is still the normal offer.
                         scene.setup.peerOptions.sendBytes = 12000;
                         return Serve(scene, Manifest("3.0"));
                     },
                     0, {kAction, Offer("3.0", "New")}, kOfferLog, false});
    cases.push_back({"OfferLargerThanTheClientsPool", false,
                     [](Scene& scene) {
                         // A 100 KiB introduction cannot fit a 64 KiB pool, so the peer receives
                         // only the action message, while the log still records the offer.
                         scene.setup.peerOptions.poolSize = 64 * 1024;
                         return Serve(scene, Manifest("3.0", std::string(100 * 1024, 'x')));
                     },
                     0, {kAction}, kOfferLog, false});
    cases.push_back({"SilentListenerOnTheClientPort", true,
                     [](Scene& scene) {
                         // It never accepts; the kernel completes the connection.
                         auto listener = std::make_shared<TcpListener>(kClientPort);
                         EXPECT_TRUE(listener->Ok()) << "port " << kClientPort << " is busy";
                         scene.keep.push_back(listener);
                         scene.setup.peer = false;
                         // Expected to be unchanged: the run ends with 255 before touching the
                         // log.
                         scene.setup.earlierLog = "earlier run";
                         scene.check = [](const CheckResult& result) {
                             // The connect's own limit is 3 s.
                             EXPECT_LT(result.elapsed, 10s);
                         };
                         return Serve(scene, Manifest("3.0"));
                     },
                     255, {}, "earlier run", false, std::nullopt});
    cases.push_back({"GarbageOnTheClientPort", false,
                     [](Scene& scene) {
                         // The answer is an HTTP status line followed by 64 bytes of 0xff, which
                         // no handshake accepts. The run ends with 255 and writes no log file.
                         auto listener = std::make_shared<TalkingListener>(
                             kClientPort,
                             "HTTP/1.1 200 OK\r\n\r\n" + std::string(64, '\xff'));
                         scene.setup.peer = false;
                         scene.keep.push_back(listener);
                         scene.check = [listener](const CheckResult&) {
                             EXPECT_EQ(listener->Accepted(), 1);
                         };
                         return Serve(scene, Manifest("3.0"));
                     },
                     255, {}, std::nullopt, false, std::nullopt});
    cases.push_back(
        {"ForeignFileNamedOnTheClientPort", false,
         [](Scene& scene) {
             // A well-formed handshake naming a pool file no acceptor made:
             // mapping it would create it.
             auto folder = std::make_shared<TempDir>();
             // A path in a test folder shaped like an acceptor pool name for the client port. The
             // run must not create it.
             const std::string name =
                 *folder / ("MEM_Acceptor_" + std::to_string(kClientPort) + "_1");
             // The first two zero bytes select the reactive strategy, per the comment.
             std::string bytes(2, '\0'); // the reactive strategy
             // The length counts the trailing NUL, so a 40-character name gives 41. It is copied
             // in native byte order.
             const uint16_t length = static_cast<uint16_t>(name.size() + 1);
             bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
             bytes += name + '\0';
             auto listener = std::make_shared<TalkingListener>(kClientPort, bytes);
             EXPECT_TRUE(listener->Ok()) << "port " << kClientPort << " is busy";
             scene.setup.peer = false;
             // The folder and the listener must both outlive the run.
             scene.keep.insert(scene.keep.end(), {folder, listener});
             scene.check = [listener, name](const CheckResult&) {
                 EXPECT_EQ(listener->Accepted(), 1);
                 // The named pool file must still be absent after the run.
                 EXPECT_FALSE(FileExists(name));
             };
             return Serve(scene, Manifest("3.0"));
         },
         255, {}, std::nullopt, false, std::nullopt});
}

void DiskRows(std::vector<FaultCase>& cases)
{
    // The disk and HOME.
    cases.push_back(
        {"DiskFullForTheManifest", true,
         [](Scene& scene) {
             // One page: the log takes it, the manifest finds none.
             const std::string update = scene.OwnHome().MakeDirs("AppData/Local/Tarnwick2/update");
             // A 4 KiB tmpfs mounted over the update folder, with its temp folder recreated
             // inside. Only the updater's namespace sees the small disk.
             const std::string why = InMountNamespace(
                 scene, "mount -t tmpfs -o size=4k tmpfs \"$1\"\nmkdir \"$1/temp\"", {update});
             scene.check = [](const CheckResult& result) {
                 EXPECT_EQ(result.manifestBytes, "");
             };
             // When the namespace cannot be made, the reason is returned and the row is skipped.
             return why.empty() ? Serve(scene, Manifest("3.0")) : why;
         },
         0, kServerError, kDownloadFailedLog, true});
    cases.push_back(
        {"DiskFullForEverything", false,
         [](Scene& scene) {
             const std::string update = scene.OwnHome().MakeDirs("AppData/Local/Tarnwick2/update");
             // The filler takes the whole 4 KiB, so even the log cannot grow. The row expects a
             // log file with no bytes.
             const std::string why = InMountNamespace(
                 scene,
                 "mount -t tmpfs -o size=4k tmpfs \"$1\"\nmkdir \"$1/temp\"\n"
                 "head -c 4096 /dev/zero > \"$1/filler\"",
                 {update});
             // A 64 KiB body cannot fit either way. The route is set even when `why` later skips
             // the row.
             scene.setup.manifestRoute = "/big?bytes=65536";
             return why;
         },
         0, kServerError, "", true});
    cases.push_back(
        {"HomeNotWritable", false,
         [](Scene& scene) {
             const TempDir& home = scene.OwnHome();
             home.MakeDirs("AppData/Local/Tarnwick2/update/temp");
             // As an earlier run leaves it: the lock needs no write access.
             WriteFile(home / "AppData/Local/Tarnwick2/update/Tarnwick_Updater.lock", "");
             scene.setup.earlierLog = "earlier run";
             // Expected to survive unchanged, since the log cannot be written. The run still ends
             // with 0 and ServerError.
             const std::string why = ReadOnlyHome(scene, home);
             return why.empty() ? Serve(scene, Manifest("3.0")) : why;
         },
         0, kServerError, "earlier run", false});
    cases.push_back(
        {"HomeNotWritableWithoutTheLockFile", false,
         [](Scene& scene) {
             // No lock can be taken: start-up ends as for a busy lock.
             const TempDir& home = scene.OwnHome();
             home.MakeDirs("AppData/Local/Tarnwick2/update/temp");
             scene.setup.earlierLog = "earlier run";
             // Without a lock file on a read-only HOME, start-up ends with 255 and no peer
             // messages.
             const std::string why = ReadOnlyHome(scene, home);
             // HoldClientPort sets the only check of this row and also turns the peer off.
             HoldClientPort(scene);
             return why;
         },
         255, {}, "earlier run", false, std::nullopt});
    cases.push_back(
        {"HomeNotWritableWithoutTheUpdateFolder", false,
         [](Scene& scene) {
             const TempDir& home = scene.OwnHome();
             const std::string why = ReadOnlyHome(scene, home);
             HoldClientPort(scene);
             // The client-port check is copied before being wrapped, so both checks run.
             const auto held = scene.check;
             scene.check = [held](const CheckResult& result) {
                 held(result);
                 // After wx's own line about the folder.
                 const std::string message = "Create Folder failed.\n";
                 // std::min keeps substr from starting past the beginning when stderr is shorter
                 // than the message. With 10 bytes of stderr, substr(0) compares all of it, and
                 // the test fails.
                 EXPECT_EQ(result.err.substr(result.err.size() - std::min(result.err.size(),
                                                                          message.size())),
                           message)
                     << result.err;
             };
             return why;
         },
         255, {}, std::nullopt, false, std::nullopt});
}

void PlantedFileRows(std::vector<FaultCase>& cases)
{
    // Hostile downloads and files planted in the temp folder.
    cases.push_back({"EndlessBody", true,
                     [](Scene& scene) {
                         // The body never ends, so the download is cut off at the size limit.
                         scene.setup.manifestRoute = "/endless";
                         scene.check = [](const CheckResult& result) {
                             // Written up to the limit, then cut off.
                             EXPECT_EQ(result.manifestBytes.size(),
                                       size_t{TARNWICK_MANIFEST_MAX_BYTES});
                         };
                         return std::string();
                     },
                     0, kServerError, kDownloadFailedLog, true});
    cases.push_back({"BodyTricklesPastTheDownloadLimit", true,
                     [](Scene& scene) {
                         // This build's whole download may take 3 s; the
                         // trickle keeps the 60 s stall rule quiet.
                         scene.updater = scene.gui ? TARNWICK_UPDATER_GUI_SHORT_DOWNLOAD
                                                   : TARNWICK_UPDATER_HEADLESS_SHORT_DOWNLOAD;
                         // The route sends a byte every 0.5 s, which keeps the stall rule quiet,
                         // so only the short build's 3 s download limit can end it.
                         scene.setup.manifestRoute = "/trickle?every=0.5";
                         scene.check = [](const CheckResult& result) {
                             // At least 3 s, because the limit ran out, and well under the 30 s
                             // timeout. Every byte received must be a 't'.
                             EXPECT_GE(result.elapsed, 3s);
                             EXPECT_LT(result.elapsed, 20s);
                             EXPECT_FALSE(result.manifestBytes.empty());
                             EXPECT_EQ(result.manifestBytes,
                                       std::string(result.manifestBytes.size(), 't'));
                         };
                         return std::string();
                     },
                     0, kServerError, kDownloadFailedLog, true, 0, 30s});
    // A FIFO in place of the manifest file. The row expects ServerError, and Planted checks that
    // the FIFO was left alone.
    cases.push_back({"FifoNamedCheckUpdateXml", true,
                     Planted("CheckUpdate.xml", PlantedFile::FIFO), 0, kServerError,
                     kDownloadFailedLog, true, 0, 30s});
    cases.push_back({"SymlinkNamedCheckUpdateXml", false,
                     [](Scene& scene) {
                         const std::string why =
                             Planted("CheckUpdate.xml", PlantedFile::SYMLINK_TO_FILE)(scene);
                         const auto planted = scene.check;
                         scene.check = [planted](const CheckResult& result) {
                             planted(result);
                             // The manifest file is opened before the request is sent, so refusing
                             // it means the update server sees nothing.
                             EXPECT_EQ(result.serverLog, "") << "the file opens before the request";
                         };
                         return why;
                     },
                     0, kServerError, kDownloadFailedLog, true});
    // The log cannot be opened: the run goes on without it.
    cases.push_back({"FifoNamedUpdateTxt", true, Planted("update.txt", PlantedFile::FIFO), 0,
                     {kAction, Offer("3.0", "New")}, "", false, 0, 30s});
}

void LockRows(std::vector<FaultCase>& cases)
{
    // The single-instance lock.
    cases.push_back(
        {"LockHeldByAnother", false,
         [](Scene& scene) {
             // The helper must keep running for the row, so both it and its output folder go into
             // `keep`, but only after it reports "held".
             auto holder = std::make_shared<Subprocess>();
             auto output = std::make_shared<TempDir>();
             if (!HoldTheLock(*holder, *output, scene.OwnHome().Path()))
                 return std::string("the lock is busy");
             scene.keep.insert(scene.keep.end(), {output, holder});
             // The second updater ends at start-up, so it must not touch the client port or the
             // log.
             HoldClientPort(scene);
             scene.setup.earlierLog = "earlier run";
             return Serve(scene, Manifest("3.0"));
         },
         255, {}, "earlier run", false, std::nullopt});
    cases.push_back(
        {"LockHolderKilled", true,
         [](Scene& scene) {
             TempDir output;
             Subprocess holder;
             if (!HoldTheLock(holder, output, scene.OwnHome().Path()))
                 return std::string("the lock is busy");
             // The helper is killed while it holds the lock. The run is then expected to take the
             // lock and offer normally.
             holder.Kill(SIGKILL);
             // Wait gives up after 10 s. If the helper is still alive then, the row is skipped.
             if (!holder.Wait(10s))
                 return std::string("the holder does not die");
             return Serve(scene, Manifest("3.0"));
         },
         0, {kAction, Offer("3.0", "New")}, kOfferLog, false});
}

void CommandLineRows(std::vector<FaultCase>& cases)
{
    // The command line.
    cases.push_back({"ProxyPasswordNotInTheLocale", true, UnreadableProxyLine(false), 0,
                     {kAction, Offer("3.0", "New")}, kOfferLog, false});
    // The byte is in an argument of its own before a valid proxy text.
    cases.push_back({"ArgumentBeforeTheProxyNotInTheLocale", true, UnreadableProxyLine(true), 0,
                     {kAction, Offer("3.0", "New")}, kOfferLog, false});
    cases.push_back(
        {"InstallerPathNotInTheLocale", true,
         [](Scene& scene) {
             // A real installer under that name: Install mode would run it.
             auto folder = std::make_shared<TempDir>();
             // The literal is split after "\xe9" because 'c' is a hex digit: written as one piece,
             // the escape would take it in.
             const std::string installer = *folder / "r\xe9" "c.sh";
             std::filesystem::copy_file(std::string(TARNWICK_FIXTURES_DIR) + "/record-installer.sh",
                                        installer);
             ::chmod(installer.c_str(), 0755);
             scene.keep.push_back(folder);
             scene.setup.args = {"Install", installer, "force"};
             // Assigns the whole map: the locale is pinned to UTF-8, and the installer would write
             // to `record` if run.
             scene.setup.env = {{"LC_ALL", "C.UTF-8"}, {"TARNWICK_RECORD", *folder / "record"}};
             scene.check = [folder](const CheckResult& result) {
                 // No record file means the installer never ran. With the line dropped, the run
                 // takes check mode and offers 3.0.
                 EXPECT_FALSE(FileExists(*folder / "record"));
                 EXPECT_NE(result.err.find(kUnreadableLine), std::string::npos) << result.err;
             };
             return Serve(scene, Manifest("3.0"));
         },
         0, {kAction, Offer("3.0", "New")}, kOfferLog, false});
}

void ManifestRows(std::vector<FaultCase>& cases)
{
    // The manifest.
    cases.push_back({"BillionLaughsInText", true,
                     [](Scene& scene) {
                         // The reader leaves entity references in text unexpanded.
                         scene.check = BoundedMemory(256);
                         // The expected offer has an empty introduction, matching the reader
                         // leaving the text reference unexpanded.
                         return Serve(scene, BillionLaughs("", "&lol10;"));
                     },
                     0, {kAction, Offer("3.0", "")}, kOfferLog, false});
    cases.push_back({"BillionLaughsInAnAttribute", false,
                     [](Scene& scene) {
                         scene.check = BoundedMemory(256);
                         // In an attribute, the same entity makes the manifest unreadable. The
                         // memory bound shows it was not expanded on the way.
                         return Serve(scene, BillionLaughs(" a=\"&lol10;\"", "New"));
                     },
                     0, kFileCorrupt, kNotReadableLog, true, 0, 30s});
    cases.push_back({"DeepNestingOverflowedTheStack", true,
                     [](Scene& scene) {
                         scene.check = BoundedMemory(256);
                         // 3.5 MB, within the download's limit.
                         return Serve(scene, Manifest("3.0", "New",
                                                      Repeat("<a>", 500000) +
                                                          Repeat("</a>", 500000)));
                     },
                     0, kFileCorrupt, kNotReadableLog, true, 0, 30s});
    cases.push_back({"UnclosedDeepNestingOverflowedTheStack", false,
                     [](Scene& scene) {
                         scene.check = BoundedMemory(256);
                         // A million open elements that are never closed, with no XML declaration.
                         // This is refused like the closed case, within the memory bound.
                         return Serve(scene, "<update-info>" + Repeat("<a>", 1000000));
                     },
                     0, kFileCorrupt, kNotReadableLog, true, 0, 30s});
    cases.push_back({"LongTextInManyPiecesTookHours", false,
                     [](Scene& scene) {
                         // 50 MB: one introduction, now past the download's limit.
                         scene.check = RefusedBeforeTheBody();
                         // 50 << 20 is 52,428,800 bytes of introduction. The announced length is
                         // past the download's limit, so nothing is written.
                         return Serve(scene, Manifest("3.0", std::string(50 << 20, 'x')));
                     },
                     0, kServerError, kDownloadFailedLog, true});
    cases.push_back({"LongIntroductionInShortLinesIsKept", false,
                     [](Scene& scene) {
                         // The whole 200,000-byte introduction must come back unchanged in the
                         // offer.
                         return Serve(scene, Manifest("3.0", LongIntroduction()));
                     },
                     0, {kAction, Offer("3.0", LongIntroduction())}, kOfferLog, false});
    // Long tokens, many attributes and other encodings: each manifest is
    // decided in time linear in its size.
    const auto offerRow = [](const std::string& name, bool gui, const std::string& manifest,
                             const std::string& introduction) {
        // The manifest is captured by value, since the stage runs after this lambda has returned.
        // The row expects a normal offer with the given introduction.
        return FaultCase{name, gui, [manifest](Scene& scene) { return Serve(scene, manifest); },
                         0, {kAction, Offer("3.0", introduction)}, kOfferLog, false};
    };
    const auto refusedRow = [&](const std::string& name, bool gui, const std::string& manifest) {
        // Expects FileCorrupt with memory under 256 MB and the 30 s timeout.
        return FaultCase{name, gui,
                         [manifest](Scene& scene) {
                             scene.check = BoundedMemory(256);
                             return Serve(scene, manifest);
                         },
                         0, kFileCorrupt, kNotReadableLog, true, 0, 30s};
    };
    // 64 << 10 is 65,536 bytes.
    const std::string k64(64 << 10, 'x');
    cases.push_back(offerRow("Comment64KiBIsRead", false,
                             Manifest("3.0", "New", "<!--" + k64 + "-->"), "New"));
    // A 64 KiB attribute value on an element the reader does not use. The row expects the same
    // offer as without it.
    cases.push_back(offerRow("AttributeValue64KiBIsRead", false,
                             Manifest("3.0", "New", "<a b=\"" + k64 + "\"/>"), "New"));
    cases.push_back(offerRow("IntroductionOneLine64KiBIsRead", false, Manifest("3.0", k64), k64));
    // The source is single-byte text. The expected introduction is the same text in UTF-8. The
    // literals are split wherever the next letter is a hex digit.
    cases.push_back(offerRow("Windows1252IsRead", true,
                             InEncoding(Manifest("3.0", "Gr\xF6\xDF" "er \x80"), "windows-1252"),
                             "Gr\xC3\xB6\xC3\x9F" "er \xE2\x82\xAC"));
    // The same as above with ISO-8859-1: one byte in, its two-byte UTF-8 form expected.
    cases.push_back(offerRow("Iso88591IsRead", false,
                             InEncoding(Manifest("3.0", "caf\xE9"), "ISO-8859-1"),
                             "caf\xC3\xA9"));
    // A 4,000,000-byte comment within the manifest: refused within the memory and time bounds.
    cases.push_back(refusedRow("LongCommentTookMinutes", true,
                               Manifest("3.0", "New", "<!--" + std::string(4000000, 'c') + "-->")));
    // Many distinct empty attributes on the general element. This must be refused within the
    // memory and time bounds.
    cases.push_back(refusedRow("ManyAttributesTookMinutes", false,
                               "<?xml version=\"1.0\"?>\n<update-info><general" +
                                   Attributes(96336) + "><version>3.0</version></general>" +
                                   "</update-info>\n"));
    // The deep nesting again, behind a single-byte declaration, so the nesting is also handled on
    // that path.
    cases.push_back(refusedRow(
        "Windows1252DeepNestingOverflowedTheStack", true,
        InEncoding(Manifest("3.0", "New", Repeat("<a>", 500000) + Repeat("</a>", 500000)),
                   "windows-1252")));
    cases.push_back(
        {"FiftyMegabytesOfForceEntries", false,
         [](Scene& scene) {
             const std::string entry = "<version>1.2.3.4</version>";
             // The entry is 26 bytes. (50 << 20) / 26 is 2,016,492 entries, or 52,428,792 bytes,
             // so the announced length is past the limit and nothing is written.
             const std::string force = Repeat(entry, (50 << 20) / entry.size());
             scene.check = RefusedBeforeTheBody();
             return Serve(scene,
                          Manifest("1.0", "New", "<force><valid>" + force + "</valid></force>"));
         },
         0, kServerError, kDownloadFailedLog, true});
}

std::vector<FaultCase> Cases()
{
    std::vector<FaultCase> cases;
    // The groups run in this order, so the rows keep it too.
    for (void (*group)(std::vector<FaultCase>&) :
         {ServerRows, ProxyRows, ClientRows, DiskRows, PlantedFileRows, LockRows, CommandLineRows,
          ManifestRows})
        group(cases);
    return cases;
}

std::vector<std::tuple<const char*, FaultCase>> Rows()
{
    std::vector<std::tuple<const char*, FaultCase>> rows;
    for (const FaultCase& c : Cases())
    {
        // Each case runs with the headless executable, and again with the GTK one when `gui` is
        // set. Each tuple holds its own copy of the FaultCase.
        rows.emplace_back(TARNWICK_UPDATER_HEADLESS, c);
        if (c.gui)
            rows.emplace_back(TARNWICK_UPDATER_GUI, c);
    }
    return rows;
}

class FaultMatrix : public ::testing::TestWithParam<std::tuple<const char*, FaultCase>>
{
protected:
    void SetUp() override
    {
        // The GTK executable needs an X display. Without one the row is skipped, not failed.
        if (LacksDisplay(std::get<0>(GetParam())))
            GTEST_SKIP() << "no X display";
    }
    // A fresh CheckRun for each test instance.
    CheckRun m_run;
};

class FaultMatrixExecutables : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        if (LacksDisplay(GetParam()))
            GTEST_SKIP() << "no X display";
    }
    CheckRun m_run;
};

std::string ExecutableName(const char* updater)
{
    // The prefix of each test name, for example "Headless_CutOffBody".
    return IsGtkUpdater(updater) ? "Gui" : "Headless";
}

// The checks every run gets: it ended by itself with a status, in time,
// leaving nothing behind.
void ExpectCleanEnd(const CheckResult& result, const std::set<std::string>& acceptorsBefore)
{
    // When the process did not exit, `code` holds the signal that ended it, which the message
    // reports.
    EXPECT_TRUE(result.status.exited) << "ended by signal " << result.status.code;
    EXPECT_EQ(result.strayFiles, std::vector<std::string>{});
    EXPECT_EQ(result.processesLeft, std::vector<pid_t>{});
    std::vector<std::string> newAcceptorFiles;
    // Only pool files that appeared after the snapshot count, so pools that existed before the run
    // are ignored.
    for (const std::string& file : AcceptorPoolFiles())
        if (!acceptorsBefore.count(file))
            newAcceptorFiles.push_back(file);
    EXPECT_EQ(newAcceptorFiles, std::vector<std::string>{});
}
} // namespace

TEST_P(FaultMatrix, ClientLogStatusAndNothingLeft)
{
    const auto& [updater, c] = GetParam();
    Scene scene;
    scene.gui = IsGtkUpdater(updater);
    scene.updater = updater;
    // The stage runs first. A non-empty reason skips the row before anything else is started.
    const std::string why = c.stage(scene);
    if (!why.empty())
        GTEST_SKIP() << why;

    // The snapshot is taken right before Run, so only pool files created during the run are
    // counted.
    const std::set<std::string> acceptors = AcceptorPoolFiles();
    const CheckResult result = m_run.Run(scene.updater, scene.setup, c.timeout);
    ExpectCleanEnd(result, acceptors);
    ExpectOutcome(result, c.exitCode, c.messages, c.log, c.manifestLeft);
    // The peer is checked only when one ran and the row names its status. ASSERT stops the test
    // before the optional is dereferenced.
    if (scene.setup.peer && c.peerExit)
    {
        ASSERT_TRUE(result.peerStatus) << "the client peer still runs";
        EXPECT_TRUE(result.peerStatus->exited);
        EXPECT_EQ(result.peerStatus->code, *c.peerExit);
    }
    // Row-specific checks run last. The scene, and everything in `keep`, is released when the test
    // ends.
    if (scene.check)
        scene.check(result);
}

// Each row's name joined with its executable, for example "Gui_LockHolderKilled".
INSTANTIATE_TEST_SUITE_P(Table, FaultMatrix, ::testing::ValuesIn(Rows()), [](const auto& row) {
    return ExecutableName(std::get<0>(row.param)) + "_" + std::get<1>(row.param).name;
});

TEST_P(FaultMatrixExecutables, ASecondUpdaterEndsAtOnceWhileTheFirstRuns)
{
    TempDir firstHome;
    firstHome.MakeDirs("AppData/Local/Tarnwick2");
    CheckSetup setup;
    setup.home = firstHome.Path();
    // The first run's manifest waits until the second updater has ended.
    TempDir release;
    // The first run's manifest is held until this file exists. It is created only after the second
    // updater has ended.
    setup.manifestRoute = "/hold?until=" + release / "released";
    CheckResult first;
    // The first run is on its own thread so this thread can start the second while the first holds
    // the lock.
    std::thread run([&] { first = m_run.Run(GetParam(), setup); });
    // "update init" comes once the first holds the lock and its check runs.
    const bool started =
        WaitUntil([&] { return ReadFile(firstHome / "stdout") == "update init"; }, 20s);

    // The lock belongs to the update folder: the second runs with the same HOME.
    TempDir output;
    TempDir work;
    Subprocess::Options options;
    options.argv = {GetParam()};
    options.env["HOME"] = firstHome.Path();
    options.stdoutPath = output / "stdout";
    options.stderrPath = output / "stderr";
    options.cwd = work.Path();
    // The second updater starts only if the first reached its check. Otherwise a default
    // ExitStatus stands in and the ASSERT below fails.
    const ExitStatus second = started ? RunProcess(options, 20s) : ExitStatus{};
    // Taken right after the second ended, so it shows the first was still running at that moment.
    const bool firstStillRunning = !ProcessesWithHome(firstHome.Path()).empty();
    // Released and joined before any ASSERT, because returning early from an assertion with a
    // joinable std::thread would call std::terminate.
    WriteFile(release / "released", "");
    run.join();

    ASSERT_TRUE(started);
    EXPECT_TRUE(second.exited);
    EXPECT_EQ(second.code, 255);
    EXPECT_EQ(ReadFile(output / "stdout"), "");
    EXPECT_EQ(ReadFile(output / "stderr"), "");
    // The second updater must leave nothing in its working folder and print nothing.
    EXPECT_TRUE(std::filesystem::is_empty(work.Path()));
    EXPECT_TRUE(firstStillRunning);
    EXPECT_TRUE(first.status.exited);
    EXPECT_EQ(first.status.code, 0);
    // The held route's answer is not a readable manifest, so the first run ends with FileCorrupt.
    EXPECT_EQ(first.messages, (std::vector<std::string>{kAction, "Error: FileCorrupt ###"}));
    EXPECT_EQ(first.log, kNotReadableLog);
}

TEST_P(FaultMatrixExecutables, InstallerPathWithBlanksQuotesAndShellCharacters)
{
    TempDir home;
    home.MakeDirs("AppData/Local/Tarnwick2");
    // A shell would run the $(...) and `...`, split at blanks, or expand $HOME.
    const std::string folder =
        home.MakeDirs("it's a \"dir\" $(touch INJECTED); `touch INJECTED` & | * ? < > \\ ~");
    const std::string installer = folder + "/set up 'x' \"y\" $HOME ;&.sh";
    std::filesystem::copy_file(std::string(TARNWICK_FIXTURES_DIR) + "/record-installer.sh",
                               installer);
    ::chmod(installer.c_str(), 0755);
    const std::string record = home / "record";
    // Install mode must not connect to the client port; the final check expects no pending
    // connection.
    TcpListener client(kClientPort);
    TempDir work;
    Subprocess::Options options;
    options.argv = {GetParam(), "Install", installer, "force"};
    options.env = {{"HOME", home.Path()}, {"TARNWICK_RECORD", record}};
    options.stdoutPath = home / "stdout";
    options.stderrPath = home / "stderr";
    options.cwd = work.Path();

    const ExitStatus status = RunProcess(options, 20s);
    EXPECT_TRUE(status.exited);
    // Install mode ends with 255.
    EXPECT_EQ(status.code, 255);
    // Waits up to 10 s for the installer's record to appear.
    ASSERT_TRUE(WaitUntil([&] { return FileExists(record); }, 10s));
    const std::string updater = GetParam();
    // The record must hold exactly the installer's full path, then /DRAVOPATH= with the updater's
    // folder, then /INSTALL=FORCE. For "/b/x/updater", the substr gives "/b/x/".
    EXPECT_EQ(ReadFile(record), installer + "\n/DRAVOPATH=" +
                                    updater.substr(0, updater.rfind('/') + 1) +
                                    "\n/INSTALL=FORCE\n");
    // Waits until no process with this HOME remains.
    EXPECT_TRUE(WaitUntil([&] { return ProcessesWithHome(home.Path()).empty(); }, 10s));
    EXPECT_TRUE(std::filesystem::is_empty(work.Path()));
    // Neither INJECTED file may exist, in HOME or in the odd folder, so nothing in the path was
    // run by a shell.
    EXPECT_FALSE(FileExists(home / "INJECTED"));
    EXPECT_FALSE(FileExists(folder + "/INJECTED"));
    EXPECT_EQ(client.Accept(), -1);
}

INSTANTIATE_TEST_SUITE_P(Executables, FaultMatrixExecutables,
                         ::testing::Values(TARNWICK_UPDATER_HEADLESS, TARNWICK_UPDATER_GUI),
                         [](const auto& row) { return ExecutableName(row.param); });

// About a minute: the download gives up after 60 s without a byte.
TEST(SlowFaultMatrix, ServerStallsAfterConnecting)
{
    CheckRun run;
    CheckSetup setup;
    // The server connects and then sends nothing, so only the 60 s no-byte rule ends the download.
    setup.manifestRoute = "/stall";
    // The peer waits up to 120 s, longer than the stall, so it is still there for the outcome.
    setup.peerOptions.timeoutSeconds = 120;
    const std::set<std::string> acceptors = AcceptorPoolFiles();
    const CheckResult result = run.Run(TARNWICK_UPDATER_HEADLESS, setup, 100s);
    ExpectCleanEnd(result, acceptors);
    EXPECT_EQ(result.status.code, 0);
    EXPECT_EQ(result.messages, (std::vector<std::string>{kAction, "Error: ServerError ###"}));
    EXPECT_EQ(result.log, kDownloadFailedLog);
    EXPECT_TRUE(result.manifestLeft);
    EXPECT_GE(result.elapsed, 59s);
    // Between 59 s and 90 s: the stall rule fired, and the run ended well within the 100 s bound.
    EXPECT_LT(result.elapsed, 90s);
    ASSERT_TRUE(result.peerStatus);
    EXPECT_EQ(result.peerStatus->code, 0);
}
