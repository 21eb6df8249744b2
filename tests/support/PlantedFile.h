#pragma once

#include <functional>
#include <string>

namespace TestSupport
{
// Something other than a regular file, put where a program will write one:
// what a local user could plant in a shared or guessable folder. The
// destructor closes the FIFO's reading end the test held.
class PlantedFile
{
public:
    enum Kind
    {
        SYMLINK_TO_FILE, // a link to a file holding "precious"
        DANGLING_SYMLINK,
        FIFO,             // nobody reads: an open for writing blocks
        FIFO_WITH_READER, // the test holds the reading end: an open succeeds
        DIRECTORY,
    };

    PlantedFile() = default;
    ~PlantedFile();
    PlantedFile(const PlantedFile&) = delete;
    PlantedFile& operator=(const PlantedFile&) = delete;

    // Plants kind at path; a link's target is path + ".target".
    bool Plant(Kind kind, const std::string& path);
    // The planted thing is as it was planted: the link still a link to an
    // unchanged target (a dangling one's target still missing), the FIFO
    // still a FIFO that received nothing, the folder still an empty folder.
    bool Untouched() const;
    // Runs call on a thread. A call still blocked after 10 s (in an open of
    // the FIFO) is freed by opening the FIFO's reading end; false then.
    bool RunsWithoutBlocking(const std::function<void()>& call);

private:
    Kind m_kind = FIFO;
    std::string m_path;
    int m_reader = -1;
};

// Every kind, for tables of cases.
const char* KindName(PlantedFile::Kind kind);
constexpr PlantedFile::Kind kAllPlantedKinds[] = {
    PlantedFile::SYMLINK_TO_FILE, PlantedFile::DANGLING_SYMLINK, PlantedFile::FIFO,
    PlantedFile::FIFO_WITH_READER, PlantedFile::DIRECTORY};
} // namespace TestSupport
