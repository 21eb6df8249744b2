/*
 * Opens a file for writing only after fstat on the open descriptor shows it is regular, so the
 * type check and the truncation act on the same object. CDescriptor closes the descriptor on every
 * early return.
 */
#include "OpenRegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Closes the descriptor unless released; keeps errno for the caller.
class CDescriptor
{
public:
    explicit CDescriptor(int fd) : m_fd(fd) {}
    ~CDescriptor()
    {
        if (m_fd >= 0)
        {
            // close may change errno, so it is restored and the caller sees the error of the call
            // that failed.
            const int saved = errno;
            ::close(m_fd);
            errno = saved;
        }
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;

    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};
} // namespace

int OpenRegularFile(const char* path)
{
    // No O_TRUNC here: only a file known to be regular is truncated.
    CDescriptor fd(::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.Get() < 0)
        return -1;
    struct stat status;
    if (::fstat(fd.Get(), &status) != 0)
        return -1;
    if (!S_ISREG(status.st_mode))
    {
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return -1;
    if (::ftruncate(fd.Get(), 0) != 0)
        return -1;
    return fd.Release();
}
