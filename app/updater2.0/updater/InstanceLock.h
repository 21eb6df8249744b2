#pragma once

#include <string>

// The single-instance lock: an exclusive flock on a file in the user's own
// update folder. Only processes that can open that file (the user's) can
// take it, and the kernel releases it when the holder dies, however it dies.
class CInstanceLock
{
public:
    // The lock file's name inside the update folder.
    static constexpr const char* FILE_NAME = "Tarnwick_Updater.lock";

    CInstanceLock() = default;
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // Takes the lock on the file at `path` (created with mode 0600 when
    // missing) without waiting. False when another process holds it, or the
    // file can neither be created nor opened as a regular file (a link is
    // not followed).
    bool TryAcquire(const std::string& path);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
