#pragma once

#include <cstdint>
#include <string>

namespace krs::tool {

// A result code in words a person can act on, with the code itself after
// them: "no reader takes this kind of file (0x83EA000D)".
std::string describeResult(int32_t code);

}  // namespace krs::tool
