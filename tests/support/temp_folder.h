/*
 * Creates a randomly named folder under the system's temporary directory and deletes it with its
 * contents on destruction, so returned paths are useful only while the object lives.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace krs::test {

// A folder of its own for one test's files, removed at the end.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() / ("krs_test_" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    // A copy would share the path, and the first destructor to run would delete the other's files.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& folder() const { return m_path; }
    std::u16string path(const char* name) const { return (m_path / name).u16string(); }
    std::u16string write(const char* name, const std::string& bytes) const
    {
        // The temporary stream closes at the end of this statement, so the bytes are flushed
        // before the caller gets the path.
        std::ofstream(m_path / name, std::ios::binary) << bytes;
        return path(name);
    }
    static std::string read(const std::u16string& file)
    {
        // Binary mode keeps line endings unchanged; a file that can't be opened reads as an empty
        // string.
        std::ifstream in(std::filesystem::path(file), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path m_path;
};

}  // namespace krs::test
