#pragma once

// The text answer of the attribute interface as the readers and the sound
// file writer give it.

#include <cstdint>
#include <string_view>

namespace krs::plugins {

// With *byteSize 0, the size the whole text needs with its terminator;
// otherwise as much of the text as the buffer holds, the rest of the buffer
// zeroed, and *byteSize the bytes that hold it.
int32_t putText(std::u16string_view text, void* data, uint32_t* byteSize);

}  // namespace krs::plugins
