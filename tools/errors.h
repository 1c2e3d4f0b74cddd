#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krs::tool {

// A result code in words a person can act on, with the code itself after
// them: "no reader takes this kind of file (0x83EA000D)".
std::string describeResult(int32_t code);

// Names joined for a message: "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names);

}  // namespace krs::tool
