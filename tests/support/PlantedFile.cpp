/*
 * Creates one non-regular file where a program under test will write, then checks whether the
 * program left it alone. Plant records the kind and path that Untouched and RunsWithoutBlocking
 * use, so it must be called first. For FIFO_WITH_READER the object keeps a non-blocking read
 * descriptor for its lifetime, which lets writers open the FIFO and lets Untouched probe it.
 */
#include "PlantedFile.h"

#include "Subprocess.h"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace TestSupport
{
namespace
{
const char kPrecious[] = "precious";

std::string Target(const std::string& path)
{
    return path + ".target";
}
} // namespace

PlantedFile::~PlantedFile()
{
    if (m_reader >= 0)
        ::close(m_reader);
}

bool PlantedFile::Plant(Kind kind, const std::string& path)
{
    m_kind = kind;
    m_path = path;
    switch (kind)
    {
    case SYMLINK_TO_FILE:
        return WriteFile(Target(path), kPrecious) &&
               ::symlink(Target(path).c_str(), path.c_str()) == 0;
    case DANGLING_SYMLINK:
        return ::symlink(Target(path).c_str(), path.c_str()) == 0;
    case FIFO:
        return ::mkfifo(path.c_str(), 0600) == 0;
    case FIFO_WITH_READER:
        if (::mkfifo(path.c_str(), 0600) != 0)
            return false;
        // O_NONBLOCK lets this open return at once even though no writer exists yet.
        m_reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return m_reader >= 0;
    case DIRECTORY:
        return ::mkdir(path.c_str(), 0700) == 0;
    }
    return false;
}

bool PlantedFile::Untouched() const
{
    struct stat status{};
    // lstat, not stat, so a link is examined itself rather than followed.
    if (::lstat(m_path.c_str(), &status) != 0)
        return false;
    switch (m_kind)
    {
    case SYMLINK_TO_FILE:
        return S_ISLNK(status.st_mode) && ReadFile(Target(m_path)) == kPrecious;
    case DANGLING_SYMLINK:
        // A program writing through the dangling link would create the target, so the target must
        // still be absent.
        return S_ISLNK(status.st_mode) && !FileExists(Target(m_path));
    case FIFO:
        return S_ISFIFO(status.st_mode);
    case FIFO_WITH_READER:
    {
        // Nothing to read: end of file (no writer) or EAGAIN (one, silent).
        char byte;
        return S_ISFIFO(status.st_mode) && ::read(m_reader, &byte, 1) <= 0;
    }
    case DIRECTORY:
        // Anything created inside the folder counts as touched.
        return S_ISDIR(status.st_mode) && std::filesystem::is_empty(m_path);
    }
    return false;
}

bool PlantedFile::RunsWithoutBlocking(const std::function<void()>& call)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        call();
        done = true;
    });
    const bool ended = WaitUntil([&] { return done.load(); }, std::chrono::seconds(10));
    // Only the plain FIFO is rescued. For any other kind, the join below waits for the call
    // however long it takes.
    if (!ended && m_kind == FIFO)
    {
        // Frees a blocked open; keep it open until the call is over.
        const int reader = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        worker.join();
        if (reader >= 0)
            ::close(reader);
    }
    else
        worker.join();
    return ended;
}

const char* KindName(PlantedFile::Kind kind)
{
    switch (kind)
    {
    case PlantedFile::SYMLINK_TO_FILE:
        return "SymlinkToFile";
    case PlantedFile::DANGLING_SYMLINK:
        return "DanglingSymlink";
    case PlantedFile::FIFO:
        return "Fifo";
    case PlantedFile::FIFO_WITH_READER:
        return "FifoWithReader";
    case PlantedFile::DIRECTORY:
        return "Directory";
    }
    // Reached only for a value outside the enumeration.
    return "?";
}
} // namespace TestSupport
