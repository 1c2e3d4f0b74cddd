#pragma once

// The text frames of an ID3v2 tag (versions 2.2, 2.3 and 2.4) that carry
// the metadata names a reader answers. Everything else in the tag (pictures,
// private frames, compressed or encrypted frames) is passed over.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace krs::codec {

struct Id3v2Text {
    std::optional<std::u16string> title, artist, album, comment, genre;
    std::optional<int32_t> year, track;
    bool empty() const { return !title && !artist && !album && !comment && !genre && !year && !track; }
};

// The 10-byte header: the size of the whole tag, header included, or 0 when
// the bytes are not an ID3v2 header this parser reads.
size_t id3v2TagSize(const uint8_t* header, size_t size);

// Parses a tag: `bytes` holds the header and as much of the tag as was read
// (a tag cut short keeps the frames that fit whole).
Id3v2Text parseId3v2(const uint8_t* bytes, size_t size);

}  // namespace krs::codec
