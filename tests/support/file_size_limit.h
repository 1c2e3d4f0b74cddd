#pragma once

#include <cstdint>
#include <memory>

namespace krs::test {

// While it lives, writes that would take any file of the process past
// `bytes` fail as on a full disk (the process's file size limit, with the
// signal that would end the process ignored). Only POSIX has such a limit:
// the cases that use it are kept to Linux, and on Windows it fails the test.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
};

}  // namespace krs::test
