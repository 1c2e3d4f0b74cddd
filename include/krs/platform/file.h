#pragma once

#include <krs/platform/api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krs::platform {

// The Windows error number of a file refused for its size.
inline constexpr uint32_t kErrorFileTooLarge = 223;

// The whole content of a small file (a genre list, a settings file), read at
// once. Nothing when it cannot be opened or read, when it is not a regular
// file, or when it holds more than maxBytes (kErrorFileTooLarge): memory taken
// is bounded by what the caller allows, even for a file that grows while it is
// read or that reports no size. An empty file gives an empty text.
KRS_PLATFORM_API std::optional<std::string> readSmallFile(std::u16string_view path,
                                                          uint64_t maxBytes);

}  // namespace krs::platform
