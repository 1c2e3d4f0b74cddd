#pragma once

#include <krs/media.h>

#include <cstdint>
#include <memory>

namespace krs {

// Owned copies of media type records. A copy is one block: the record
// immediately followed by the format bytes, with the format pointer aimed at
// them, freed as a whole. A source without a format pointer or with a byte
// count of 0 is copied as it is, pointer value included. Allocation failure
// is std::bad_alloc.
MediaType* copyMediaType(const MediaType& source);
// What a new packet or effecter starts with: audio, fixed size, and room for
// an extensible format, all of whose bytes are 0 (so rate and alignment are 0).
MediaType* newPlaceholderMediaType();
void freeMediaType(MediaType* type);

struct MediaTypeFree {
    void operator()(MediaType* type) const { freeMediaType(type); }
};
using MediaTypeBlock = std::unique_ptr<MediaType, MediaTypeFree>;

// The format's sample rate and block alignment, 0 when it has no format or
// the format is too short to hold them.
uint32_t sampleRateOf(const MediaType& type);
uint16_t blockAlignOf(const MediaType& type);

// What a format record from outside (a file, a plug-in) may claim before the
// library sizes buffers or divides by its fields:
// - the rate lies in 1 … 1 536 000 Hz: twice 768 kHz, the highest rate PCM
//   hardware runs at, so every real recording fits with room, while a damaged
//   field such as 0xFFFFFFFF, which would size packets in gigabytes, does
//   not; 0 would divide by 0;
// - there are 1 … 256 channels: twice the largest layouts carried in one
//   stream (22.2 has 24, seventh-order ambisonics 64, a studio multitrack
//   link 64 to 128);
// - linear PCM (tags 1 and 3, and an extensible record with the standard PCM
//   or float subformat) has 1 … 64 bits a sample, stored in whole bytes (12
//   bits take 2 bytes), a block alignment of exactly channels × those bytes,
//   and, when extensible, no more valid bits than its container holds.
// Other tags (compressed audio) are held only to the rate and channels: their
// block alignment and bits follow their own rules.
inline constexpr uint32_t kMinPlausibleRate = 1;
inline constexpr uint32_t kMaxPlausibleRate = 1'536'000;
inline constexpr uint16_t kMaxPlausibleChannels = 256;
inline constexpr uint16_t kMaxPlausibleBits = 64;
// `bytes` is how much of the record is there; fewer than the fixed 16 bytes
// of fields never pass.
bool isPlausibleFormat(const WAVEFORMATEX* format, size_t bytes);

// Converts a length or position into the unit that `destination` names.
// Shared by the packet and the PCM converter. Returns 0, or kFail with
// `destination` untouched when the type has no fixed frame size, no rate or
// alignment, or a unit is not one of the known ones.
int32_t ConvertPosition(const LengthRecord* source, const MediaType* type,
                        LengthRecord* destination);

}  // namespace krs
