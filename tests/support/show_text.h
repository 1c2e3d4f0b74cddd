/*
 * Turns text and raw bytes into printable ASCII, one UTF-16 unit or byte at a time.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace krs::test {

// Readable failure output: UTF-16 and bytes as escapes beyond printable ASCII.
inline std::string show(std::u16string_view text)
{
    std::string out;
    char buffer[8];
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
            out += buffer;
        }
    }
    return out;
}

inline std::string show(std::string_view bytes)
{
    std::string out;
    char buffer[8];
    for (char b : bytes) {
        // Where char is signed, byte 0xE9 would widen to FFFFFFE9; going through uint8_t keeps it
        // at two digits.
        const auto u = static_cast<uint8_t>(b);
        if (u >= 0x20 && u < 0x7F) {
            out.push_back(b);
        } else {
            std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(u));
            out += buffer;
        }
    }
    return out;
}

}  // namespace krs::test
