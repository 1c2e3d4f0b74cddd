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

// Converts a length or position into the unit that `destination` names.
// Shared by the packet and the PCM converter. Returns 0, or kFail with
// `destination` untouched when the type has no fixed frame size, no rate or
// alignment, or a unit is not one of the known ones.
int32_t ConvertPosition(const LengthRecord* source, const MediaType* type,
                        LengthRecord* destination);

}  // namespace krs
