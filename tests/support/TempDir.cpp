/*
 * Creates a uniquely named folder under /tmp with mkdtemp and builds paths inside it. On
 * destruction it first gives the owner full permissions on everything in the tree, so nothing
 * blocks removal, and then removes it recursively, ignoring every error.
 */
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace TestSupport
{
TempDir::TempDir()
{
    std::string pattern = "/tmp/tarnwick-test-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
}

TempDir::~TempDir()
{
    std::error_code error;
    // Tests may leave folders without write permission behind.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path, error))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
    // Errors are collected in error_code rather than thrown, so the destructor never throws even
    // when removal partly fails.
    std::filesystem::remove_all(m_path, error);
}

std::string TempDir::MakeDirs(const std::string& relative) const
{
    const std::string path = m_path + "/" + relative;
    // This throws std::filesystem::filesystem_error on failure; a folder that already exists is
    // not an error.
    std::filesystem::create_directories(path);
    return path;
}
} // namespace TestSupport
