#include "support/file_size_limit.h"

#include <gtest/gtest.h>

namespace krs::test {

struct FileSizeLimit::Saved {};

FileSizeLimit::FileSizeLimit(uint64_t) { ADD_FAILURE() << "Windows has no file size limit of a process"; }

FileSizeLimit::~FileSizeLimit() = default;

}  // namespace krs::test
