// tarnwick-client-peer: a stand-in for the client application's end of the
// updater link. It listens with ACE's shared-memory acceptor, takes one
// connection (or, with --keep-listening, one after another) and prints every
// message it receives.
#include <ace/Init_ACE.h>
#include <ace/INET_Addr.h>
#include <ace/MEM_Acceptor.h>
#include <ace/MEM_Addr.h>
#include <ace/MEM_Stream.h>
#include <ace/Time_Value.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// These are the codes the usage text lists; a stop by signal instead exits with 128 plus the
// signal number.
enum ExitCode
{
    kEnded = 0,
    kFailed = 1,
    kUsage = 2,
    kTimedOut = 3,
    kAborted = 4,
};

const char kUsageText[] =
    "usage: tarnwick-client-peer [options]\n"
    "Listens on a local port with ACE's shared-memory acceptor, accepts one\n"
    "connection and prints \"listening <port>\" once ready, then one line\n"
    "\"<byte count> <text>\" per message received (\\\\ \\n \\r \\t and other\n"
    "control or invalid bytes escaped, \\xNN; valid UTF-8 kept), \"closed\" at the\n"
    "end of the stream, \"closing\" when --close-after closes the link, or\n"
    "\"aborting\" when --abort-after ends the process.\n"
    "\n"
    "  --port N            port to listen on (default 10102; 0: any free port)\n"
    "  --pool-size BYTES   size of the shared-memory pool (default 1048576;\n"
    "                      ACE's minimum is 4096); longer messages do not fit\n"
    "  --dump DIR          write each message's bytes to DIR/001.bin, 002.bin, ...\n"
    "  --close-after N     close the link after N messages\n"
    "  --abort-after N     end at once after N messages, leaving the link open\n"
    "                      (a client that dies)\n"
    "  --send TEXT         send TEXT once connected (repeatable, in order)\n"
    "  --send-bytes N      then send one message of N bytes\n"
    "  --timeout SECONDS   give up when the link has not ended by then\n"
    "                      (default 60; with --keep-listening, SECONDS after\n"
    "                      the last connection ended)\n"
    "  --keep-listening    after a connection ends, accept the next one (each\n"
    "                      ends with \"closed\" or \"closing\"; dump files keep\n"
    "                      counting); runs until a signal or the time-out\n"
    "  --timestamps        begin every line with the time it was printed, in\n"
    "                      seconds since the epoch with microseconds and a blank\n"
    "                      (for timing the updater, e.g. its exit after the offer)\n"
    "  --help              this text\n"
    "\n"
    "Exit codes: 0 the link ended (end of stream, or --close-after); 1 failure\n"
    "(listen, accept, handshake, send, receive or dump); 2 bad usage; 3 time-out;\n"
    "4 --abort-after ended it; 128+N stopped by signal N (SIGINT, SIGTERM,\n"
    "SIGHUP). The shared-memory files live in a private folder that is removed\n"
    "on every exit but SIGKILL.\n";

// The defaults match kUsageText. A zero in closeAfter, abortAfter or sendBytes means that option
// is off.
struct Options
{
    unsigned long port = 10102;
    unsigned long poolSize = 1024 * 1024;
    std::string dumpDir;
    unsigned long closeAfter = 0;
    unsigned long abortAfter = 0;
    std::vector<std::string> send;
    unsigned long sendBytes = 0;
    unsigned long timeout = 60;
    bool timestamps = false;
    bool keepListening = false;
};

// A leading digit is required because strtoul would otherwise accept blanks and signs, and would
// wrap "-1" to a huge value. errno catches overflow, and *end catches trailing non-digits. For
// example, "70000" with max 65535 fails, and "+5" fails at the first check.
bool ParseNumber(const char* text, unsigned long max, unsigned long& value)
{
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, 10);
    return errno == 0 && *end == '\0' && value <= max;
}

// One row per option; `value` is null for a flag. A number option takes
// min..max; `apply` stores a checked value.
struct OptionRow
{
    const char* name;
    unsigned long min;
    unsigned long max;
    void (*apply)(Options& options, const char* text, unsigned long number);
    // False for options stored as text (--dump, --send); min and max are then unused.
    bool number;
};

// A lower bound of 1 keeps --close-after and --abort-after from taking 0, which means off. It also
// keeps --timeout from taking 0, which would put the deadline at the moment of start-up.
const OptionRow kOptions[] = {
    {"--port", 0, 65535, [](Options& o, const char*, unsigned long n) { o.port = n; }, true},
    {"--pool-size", 0, 1UL << 30,
     [](Options& o, const char*, unsigned long n) { o.poolSize = n; }, true},
    {"--dump", 0, 0, [](Options& o, const char* t, unsigned long) { o.dumpDir = t; }, false},
    {"--close-after", 1, 1UL << 30,
     [](Options& o, const char*, unsigned long n) { o.closeAfter = n; }, true},
    {"--abort-after", 1, 1UL << 30,
     [](Options& o, const char*, unsigned long n) { o.abortAfter = n; }, true},
    {"--send", 0, 0, [](Options& o, const char* t, unsigned long) { o.send.emplace_back(t); },
     false},
    {"--send-bytes", 0, 1UL << 30,
     [](Options& o, const char*, unsigned long n) { o.sendBytes = n; }, true},
    {"--timeout", 1, 86400, [](Options& o, const char*, unsigned long n) { o.timeout = n; },
     true},
};

// Why argv[i] (with its value) cannot be used, or an empty text; advances i
// past the value.
std::string ApplyOption(int argc, char** argv, int& i, Options& options)
{
    const std::string name = argv[i];
    // These two flags take no value, so they are handled before the table lookup.
    if (name == "--timestamps")
        return options.timestamps = true, std::string();
    if (name == "--keep-listening")
        return options.keepListening = true, std::string();
    for (const OptionRow& row : kOptions)
    {
        if (name != row.name)
            continue;
        // The value is the next argument whatever it looks like, so --send --port sends the text
        // "--port".
        if (i + 1 >= argc)
            return name + " needs a value";
        const char* value = argv[++i];
        unsigned long number = 0;
        // The lower bound is checked after parsing. For example, --close-after 0 parses but fails
        // 0 < 1, and the message names the range 1 to 1073741824.
        if (row.number && (!ParseNumber(value, row.max, number) || number < row.min))
            return "bad value for " + name + ": \"" + value + "\" (a number from " +
                   std::to_string(row.min) + " to " + std::to_string(row.max) + ")";
        // --send may be empty because Send skips empty texts. An empty --dump would instead put
        // the files at /001.bin and so on, at the root.
        if (!row.number && name == "--dump" && *value == '\0')
            return "bad value for --dump: an empty folder name";
        row.apply(options, value, number);
        return std::string();
    }
    return "unknown option " + name;
}

// 0 when parsed, else the exit code to end with.
int ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        // --help wins wherever it appears, but only if no earlier argument was rejected, because
        // parsing stops at the first problem.
        if (std::string(argv[i]) == "--help")
        {
            std::fputs(kUsageText, stdout);
            // exit is used rather than a return because a returned 0 would mean "parsed" to main.
            std::exit(kEnded);
        }
        const std::string problem = ApplyOption(argc, argv, i, options);
        if (!problem.empty())
        {
            std::fprintf(stderr,
                         "tarnwick-client-peer: %s\n"
                         "Try 'tarnwick-client-peer --help' for more information.\n",
                         problem.c_str());
            return kUsage;
        }
    }
    return 0;
}

bool g_timestamps = false;

// Each line is flushed at once, so a reader on a pipe sees it as soon as it is printed. With
// timestamps the prefix is the seconds, a dot, six digits of microseconds and a blank.
void PrintLine(const std::string& line)
{
    if (g_timestamps)
    {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::fprintf(stdout, "%lld.%06ld ", static_cast<long long>(now.tv_sec),
                     now.tv_nsec / 1000);
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Length of the valid UTF-8 multi-byte sequence at `p`, or 0.
size_t Utf8SequenceLength(const unsigned char* p, size_t left)
{
    // Lead bytes C2..DF, E0..EF and F0..F4 fix the length and the payload bits; C0, C1 and F5 and
    // above never start a sequence. After the continuation bits are joined, overlong forms, values
    // past U+10FFFF and surrogates are rejected. For example, E2 82 AC builds 0x2, then 0x82, then
    // 0x20AC, giving length 3, while E0 80 80 gives 0 because it is below 0x800.
    size_t length = 0;
    unsigned long code = 0;
    unsigned long minimum = 0;
    if (p[0] >= 0xC2 && p[0] <= 0xDF)
        length = 2, code = p[0] & 0x1F, minimum = 0x80;
    else if (p[0] >= 0xE0 && p[0] <= 0xEF)
        length = 3, code = p[0] & 0x0F, minimum = 0x800;
    else if (p[0] >= 0xF0 && p[0] <= 0xF4)
        length = 4, code = p[0] & 0x07, minimum = 0x10000;
    // left stops a sequence that is cut off by the end of the message from being read past the
    // data.
    if (length == 0 || length > left)
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

std::string Escape(const char* data, size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    std::string text;
    for (size_t i = 0; i < size;)
    {
        const unsigned char c = bytes[i];
        if (c >= 0x80)
        {
            // A byte at 0x80 or above that does not start a valid sequence falls through and is
            // escaped as \xNN, so invalid bytes never reach the output raw.
            if (const size_t length = Utf8SequenceLength(bytes + i, size - i))
            {
                text.append(data + i, length);
                i += length;
                continue;
            }
        }
        if (c == '\\')
            text += "\\\\";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\r')
            text += "\\r";
        else if (c == '\t')
            text += "\\t";
        else if (c < 0x20 || c >= 0x7F)
        {
            // Five bytes hold the backslash, the x, two hex digits and the terminator.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
        else
            text += static_cast<char>(c);
        ++i;
    }
    return text;
}

// File numbers are zero-padded to three digits, so 7 becomes DIR/007.bin; from 1000 on the name
// just grows longer. A short write and a failing fclose both count as failure, and the file is
// closed in either case.
bool Dump(const std::string& dir, unsigned long number, const char* data, size_t size)
{
    char name[32];
    std::snprintf(name, sizeof name, "/%03lu.bin", number);
    FILE* file = std::fopen((dir + name).c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// The private folder of the pool files; removed by whoever ends the process.
class PoolFolder
{
public:
    // TMPDIR is used when set and non-empty. main points ACE's mmap prefix into this folder, so
    // the pool files land where Exit can remove them.
    bool Create()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/tarnwick-peer-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return false;
        m_path = pattern;
        return true;
    }
    const std::string& Path() const { return m_path; }

    // Ends the process. Only the first caller gets through.
    [[noreturn]] void Exit(int code)
    {
        // The lock is never released. When the watcher thread and the main thread call Exit at
        // once, the second caller blocks here while the first removes the files and calls _exit.
        m_exitLock.lock();
        if (!m_path.empty())
        {
            // Only entries directly inside the folder are unlinked; a subfolder would make its
            // unlink and then the rmdir fail, and the folder would stay.
            if (DIR* dir = ::opendir(m_path.c_str()))
            {
                while (const dirent* entry = ::readdir(dir))
                {
                    const std::string name = entry->d_name;
                    if (name != "." && name != "..")
                        ::unlink((m_path + "/" + name).c_str());
                }
                ::closedir(dir);
            }
            ::rmdir(m_path.c_str());
        }
        // _exit skips stdio flushing and destructors, so both streams are flushed by hand first.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }

private:
    std::string m_path;
    std::mutex m_exitLock;
};

// This is global so that Watch, Fail, Serve and main share one folder and one exit lock.
PoolFolder g_pool;

// When the time-out ends the process, in steady-clock nanoseconds; moved on
// after each connection with --keep-listening.
std::atomic<long long> g_deadline{0};

// The deadline is stored as a plain count so it fits an atomic that Watch rereads on every pass;
// this is how Watch picks up a deadline that main has moved.
void SetDeadline(unsigned long seconds)
{
    g_deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     (std::chrono::steady_clock::now() + std::chrono::seconds(seconds))
                         .time_since_epoch())
                     .count();
}

// Waits for the time-out or a stop signal (blocked in every thread), then
// ends the process.
void Watch()
{
    // main blocks these signals before it starts this thread, and the thread inherits that mask,
    // so sigtimedwait here is where they are taken.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    for (;;)
    {
        const auto left =
            std::chrono::nanoseconds(g_deadline.load()) -
            std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
        if (left.count() <= 0)
        {
            std::fputs("tarnwick-client-peer: timed out\n", stderr);
            g_pool.Exit(kTimedOut);
        }
        // The wait lasts until the current deadline. If it expires with no signal, sigtimedwait
        // returns -1 and the loop recomputes, so a deadline moved in the meantime is honoured. For
        // example, 2.5 s left gives {2, 500000000}.
        timespec wait{static_cast<time_t>(left.count() / 1000000000),
                      static_cast<long>(left.count() % 1000000000)};
        const int signal = ::sigtimedwait(&set, nullptr, &wait);
        // SIGTERM (15), for example, ends the process with 143.
        if (signal > 0)
            g_pool.Exit(128 + signal);
    }
}

// errno must still hold the error of the failing call, so nothing may run between that call and
// this one. The output looks like "tarnwick-client-peer: listen: Address already in use".
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "tarnwick-client-peer: %s: %s\n", what, std::strerror(errno));
    g_pool.Exit(kFailed);
}

// Turning off Nagle's algorithm sends small writes without delay.
void SetNoDelay(ACE_HANDLE handle)
{
    int one = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Sends one message. A send that fails may leave the pool unusable, so the
// process then ends without closing the stream.
void Send(ACE_MEM_Stream& stream, const std::string& bytes)
{
    if (bytes.empty())
        return; // an empty message would read as the end of the stream
    // A short send counts as a failure, just like an error.
    if (stream.send(bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        Fail("send");
}
// Sends what the options say, then prints every message until the end of
// the stream or --close-after. `dumped` counts the dump files so far.
void Serve(ACE_MEM_Stream& stream, const Options& options, std::vector<char>& buffer,
           unsigned long& dumped)
{
    for (const std::string& text : options.send)
        Send(stream, text);
    if (options.sendBytes > 0)
    {
        // The bytes cycle through the alphabet: 3 bytes give "abc", and 28 give a to z followed by
        // "ab".
        std::string bytes(options.sendBytes, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>('a' + i % 26);
        Send(stream, bytes);
    }

    // count numbers this connection's messages from 1, while dumped keeps counting across
    // connections.
    for (unsigned long count = 1;; ++count)
    {
        // One recv returns one message. The buffer is at least the pool size, so any message that
        // fits the pool fits here.
        const ssize_t size = stream.recv(buffer.data(), buffer.size());
        if (size < 0)
            Fail("receive");
        // A zero-length read marks the end of the stream, which is why Send never sends an empty
        // message.
        if (size == 0)
        {
            PrintLine("closed");
            stream.close();
            return;
        }
        // The file is complete before its line appears.
        if (!options.dumpDir.empty() &&
            !Dump(options.dumpDir, ++dumped, buffer.data(), static_cast<size_t>(size)))
            Fail("dump");
        PrintLine(std::to_string(size) + " " + Escape(buffer.data(), static_cast<size_t>(size)));
        // Like a client that crashes: the stream is never closed.
        if (options.abortAfter > 0 && count == options.abortAfter)
        {
            PrintLine("aborting");
            g_pool.Exit(kAborted);
        }
        // --abort-after is checked first, so when both options name the same count the process
        // aborts.
        if (options.closeAfter > 0 && count == options.closeAfter)
        {
            PrintLine("closing");
            stream.close();
            return;
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const int code = ParseOptions(argc, argv, options))
        return code;
    g_timestamps = options.timestamps;

    // A peer that disappears must not kill the process through SIGPIPE; the send then fails and
    // Fail reports it.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    // The signals are blocked before any thread is started, so every later thread inherits the
    // mask and only Watch's sigtimedwait receives them.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    if (!g_pool.Create())
        Fail("cannot create the pool folder");
    std::fprintf(stderr, "tarnwick-client-peer: pool folder %s\n", g_pool.Path().c_str());
    // The watcher starts before listening, so the time-out also covers the wait for the first
    // connection.
    SetDeadline(options.timeout);
    std::thread(Watch).detach();

    ACE::init();
    ACE_MEM_Acceptor acceptor;
    // The pool size and the file prefix are set before open, so the accepted stream uses both.
    acceptor.init_buffer_size(static_cast<ACE_OFF_T>(options.poolSize));
    acceptor.mmap_prefix((g_pool.Path() + "/MEM_Acceptor").c_str());
    if (acceptor.open(ACE_MEM_Addr(static_cast<u_short>(options.port)), 1) == -1)
        Fail("listen");
    SetNoDelay(acceptor.get_handle());
    // With --port 0, reading back the bound address gives the kernel's choice, which the
    // "listening" line reports.
    ACE_MEM_Addr bound;
    if (acceptor.get_local_addr(bound) == -1)
        Fail("listen");
    PrintLine("listening " + std::to_string(bound.get_port_number()));

    // One read returns one whole message when the buffer can hold the pool.
    std::vector<char> buffer(std::max<size_t>(options.poolSize, 65536));
    unsigned long dumped = 0;
    do
    {
        ACE_MEM_Stream stream;
        if (acceptor.accept(stream) == -1)
            Fail("accept");
        SetNoDelay(stream.get_handle());
        // Without --keep-listening the acceptor is closed as soon as the first connection arrives,
        // so later clients are refused while this one is served.
        if (!options.keepListening)
            acceptor.close();
        Serve(stream, options, buffer, dumped);
        // Each ended connection restarts the time-out, so with --keep-listening the peer gives up
        // SECONDS after the last connection ended.
        SetDeadline(options.timeout);
    } while (options.keepListening);
    ACE::fini();
    // This is reached only after the single connection has ended; Exit removes the pool folder and
    // ends with 0.
    g_pool.Exit(kEnded);
}
