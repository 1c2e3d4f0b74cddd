#include "id3v2_frames.h"

#include "decoder/decoding_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace krs::codec {

namespace {

uint32_t syncsafe(const uint8_t* p)
{
    return uint32_t{p[0] & 0x7Fu} << 21 | uint32_t{p[1] & 0x7Fu} << 14 | uint32_t{p[2] & 0x7Fu} << 7 |
           (p[3] & 0x7Fu);
}
uint32_t bigEndian(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

// Undoes the unsynchronisation scheme: every 0xFF 0x00 pair stood for 0xFF.
std::vector<uint8_t> resynchronised(const uint8_t* p, size_t size)
{
    std::vector<uint8_t> out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(p[i]);
        if (p[i] == 0xFF && i + 1 < size && p[i + 1] == 0x00)
            ++i;
    }
    return out;
}

// One string of a frame in its encoding, up to its terminator; `used`
// receives the bytes taken, the terminator included.
std::u16string decodeString(uint8_t encoding, const uint8_t* p, size_t size, size_t* used)
{
    std::u16string out;
    size_t i = 0;
    switch (encoding) {
    case 0:  // ISO-8859-1: its code points are the first 256 of UTF-16
        for (; i < size && p[i]; ++i)
            out.push_back(p[i]);
        i = std::min(size, i + 1);
        break;
    case 1:    // UTF-16 with a byte-order mark
    case 2: {  // UTF-16 big-endian
        bool little = false;
        if (encoding == 1 && size >= 2) {
            if (p[0] == 0xFF && p[1] == 0xFE) {
                little = true;
                i = 2;
            } else if (p[0] == 0xFE && p[1] == 0xFF) {
                i = 2;
            }
        }
        for (; i + 1 < size; i += 2) {
            const char16_t unit = little ? static_cast<char16_t>(p[i] | p[i + 1] << 8)
                                         : static_cast<char16_t>(p[i] << 8 | p[i + 1]);
            if (unit == 0) {
                i += 2;
                break;
            }
            out.push_back(unit);
        }
        i = std::min(size, i);
        break;
    }
    case 3: {
        while (i < size && p[i])
            ++i;
        out = textFromUtf8(p, i);
        i = std::min(size, i + 1);
        break;
    }
    default: i = size; break;
    }
    if (used)
        *used = i;
    return out;
}

// The leading decimal digits, as a tag's year or track ("3/12") holds them.
std::optional<int32_t> leadingNumber(const std::u16string& text)
{
    int64_t value = 0;
    size_t digits = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9' || digits == 9)
            break;
        value = value * 10 + (c - u'0');
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

enum class Field { None, Title, Artist, Album, Comment, UserText, Genre, Year, Track };

Field fieldOf(std::string_view id)
{
    struct Name {
        std::string_view id;
        Field field;
    };
    static constexpr Name kNames[] = {
        {"TIT2", Field::Title}, {"TT2", Field::Title},   {"TPE1", Field::Artist}, {"TP1", Field::Artist},
        {"TALB", Field::Album}, {"TAL", Field::Album},   {"COMM", Field::Comment}, {"COM", Field::Comment},
        {"TCON", Field::Genre}, {"TCO", Field::Genre},   {"TYER", Field::Year},   {"TDRC", Field::Year},
        {"TYE", Field::Year},   {"TRCK", Field::Track},  {"TRK", Field::Track},
        {"TXXX", Field::UserText}, {"TXX", Field::UserText}};
    for (const Name& n : kNames)
        if (n.id == id)
            return n.field;
    return Field::None;
}

// How good the comment found so far is: a plain COMM frame beats a
// described one, and any COMM beats a user text frame named "comment" (how
// some writers store a comment without a language).
enum class CommentSource { None, UserText, Described, Plain };

bool isNamedComment(const std::u16string& description)
{
    if (description.size() != 7)
        return false;
    for (size_t i = 0; i < 7; ++i) {
        char16_t c = description[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != u"comment"[i])
            return false;
    }
    return true;
}

void takeFrame(Field field, const uint8_t* body, size_t size, Id3v2Text& text, CommentSource* comment)
{
    if (size < 1)
        return;
    const uint8_t encoding = body[0];
    if (encoding > 3)
        return;
    if (field == Field::UserText) {
        size_t used = 0;
        const std::u16string description = decodeString(encoding, body + 1, size - 1, &used);
        if (*comment == CommentSource::None && isNamedComment(description)) {
            text.comment = decodeString(encoding, body + 1 + used, size - 1 - used, nullptr);
            *comment = CommentSource::UserText;
        }
        return;
    }
    if (field == Field::Comment) {
        // Language (3 bytes), a short description, then the text. Players
        // keep their own notes in described comments; the plain one wins.
        if (size < 4)
            return;
        size_t used = 0;
        const std::u16string description = decodeString(encoding, body + 4, size - 4, &used);
        const std::u16string value = decodeString(encoding, body + 4 + used, size - 4 - used, nullptr);
        const CommentSource source = description.empty() ? CommentSource::Plain : CommentSource::Described;
        if (source > *comment) {
            text.comment = value;
            *comment = source;
        }
        return;
    }
    const std::u16string value = decodeString(encoding, body + 1, size - 1, nullptr);
    switch (field) {
    case Field::Title: text.title = value; break;
    case Field::Artist: text.artist = value; break;
    case Field::Album: text.album = value; break;
    case Field::Genre: text.genre = value; break;
    case Field::Year:
        if (auto year = leadingNumber(value))
            text.year = *year;
        break;
    case Field::Track:
        if (auto track = leadingNumber(value))
            text.track = *track;
        break;
    default: break;
    }
}

}  // namespace

size_t id3v2TagSize(const uint8_t* header, size_t size)
{
    if (size < 10 || std::memcmp(header, "ID3", 3) != 0)
        return 0;
    if (header[3] < 2 || header[3] > 4 || header[3] == 0xFF || header[4] == 0xFF)
        return 0;
    if ((header[6] | header[7] | header[8] | header[9]) & 0x80)
        return 0;
    size_t total = 10 + syncsafe(header + 6);
    if (header[3] == 4 && (header[5] & 0x10))
        total += 10;  // a footer repeats the header at the end
    return total;
}

Id3v2Text parseId3v2(const uint8_t* bytes, size_t size)
{
    Id3v2Text text;
    const size_t whole = id3v2TagSize(bytes, size);
    if (whole == 0)
        return text;
    const uint8_t version = bytes[3];
    const uint8_t flags = bytes[5];
    if (version == 2 && (flags & 0x40))
        return text;  // version 2.2's compression was never defined
    const size_t bodySize = std::min(whole, size) - 10;
    // Versions 2.2 and 2.3 unsynchronise the whole tag; 2.4 each frame.
    std::vector<uint8_t> body = (version < 4 && (flags & 0x80))
                                    ? resynchronised(bytes + 10, bodySize)
                                    : std::vector<uint8_t>(bytes + 10, bytes + 10 + bodySize);
    size_t at = 0;
    if (version >= 3 && (flags & 0x40) && body.size() >= 4) {
        // The extended header: 2.3 counts its size without the size field,
        // 2.4 with it (and syncsafe).
        const size_t extended = version == 3 ? size_t{bigEndian(body.data(), 4)} + 4 : syncsafe(body.data());
        at = extended;
    }
    const size_t headerBytes = version == 2 ? 6 : 10;
    CommentSource comment = CommentSource::None;
    while (at + headerBytes <= body.size()) {
        const uint8_t* frame = body.data() + at;
        if (frame[0] == 0)
            break;  // padding
        const std::string_view id(reinterpret_cast<const char*>(frame), version == 2 ? 3 : 4);
        const size_t frameSize = version == 2   ? bigEndian(frame + 3, 3)
                                 : version == 3 ? bigEndian(frame + 4, 4)
                                                : syncsafe(frame + 4);
        const size_t start = at + headerBytes;
        if (frameSize > body.size() - start)
            break;  // a frame past the end of what is there: the rest is damaged
        at = start + frameSize;
        const Field field = fieldOf(id);
        if (field == Field::None)
            continue;
        const uint8_t* data = body.data() + start;
        size_t dataSize = frameSize;
        std::vector<uint8_t> resynced;
        if (version >= 3) {
            const uint8_t format = frame[9];
            if (version == 3) {
                if (format & 0xC0)
                    continue;  // compressed or encrypted
                if (format & 0x20) {
                    if (dataSize < 1)
                        continue;
                    ++data;  // the group byte
                    --dataSize;
                }
            } else {
                if (format & 0x0C)
                    continue;
                if (format & 0x40) {
                    if (dataSize < 1)
                        continue;
                    ++data;
                    --dataSize;
                }
                if (format & 0x01) {
                    if (dataSize < 4)
                        continue;
                    data += 4;  // the data length indicator
                    dataSize -= 4;
                }
                if ((format & 0x02) || (flags & 0x80)) {
                    resynced = resynchronised(data, dataSize);
                    data = resynced.data();
                    dataSize = resynced.size();
                }
            }
        }
        takeFrame(field, data, dataSize, text, &comment);
    }
    return text;
}

}  // namespace krs::codec
