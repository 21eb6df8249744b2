#include "InstanceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CInstanceLock::~CInstanceLock()
{
    Release();
}

bool CInstanceLock::TryAcquire(const std::string& path)
{
    Release();
    // Close-on-exec: an installer started in Install mode must not carry the
    // lock on. Non-blocking: a FIFO planted under the name must not hang us.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0600);
    // A folder we may not write to (a read-only home, say) still has the
    // file an earlier run made; flock needs no write access.
    if (fd < 0 && errno != ELOOP)
        fd = ::open(path.c_str(), O_RDONLY | flags);
    if (fd < 0)
        return false;
    struct stat info;
    int result = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    {
        do
            result = ::flock(fd, LOCK_EX | LOCK_NB);
        while (result != 0 && errno == EINTR);
    }
    if (result != 0)
    {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void CInstanceLock::Release()
{
    if (m_fd < 0)
        return;
    // Closing the only descriptor of the open file releases the flock.
    ::close(m_fd);
    m_fd = -1;
}
