#pragma once

namespace krs::test {

// Whether any memory of the process is writable and executable at once,
// as the system reports its mappings.
bool anyWritableExecutableMemory();

}  // namespace krs::test
