#pragma once

// The operating system's part of code-page conversion: the double-byte and
// other code pages that the portable side has no table for. The portable side
// owns the process setting, 1252, 65001 and lead-byte stepping, and calls
// these only for other code pages.

#include <cstdint>
#include <string>
#include <string_view>

namespace krs::platform::detail {

// The ANSI code page a process starts with: the system's own where the
// system has one, else 1252.
uint32_t systemAnsiCodePage();

// True when the system converter handles the code page in both directions
// and keeps ASCII as ASCII.
bool systemSupportsCodePage(uint32_t codePage);

// Convert with the system converter. Bad input becomes '?' in the result,
// stepped over as nextCharacter steps. False (and out unspecified) only when
// the converter for the code page cannot be had at all.
bool systemToUtf16(uint32_t codePage, std::string_view bytes, std::u16string& out);
bool systemFromUtf16(uint32_t codePage, std::u16string_view text, std::string& out);

}  // namespace krs::platform::detail
