#pragma once

#include <string>

namespace TestSupport
{
// A fresh folder under /tmp, removed with everything in it on destruction.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // Path() + "/" + relative
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }
    // Creates a folder and its parents below Path(); returns its full path.
    std::string MakeDirs(const std::string& relative) const;

private:
    std::string m_path;
};
} // namespace TestSupport
