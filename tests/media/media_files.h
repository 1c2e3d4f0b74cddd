#pragma once

// Helpers of the media tests: temporary files, RIFF bytes built in code, the
// committed fixtures, and owning references to library objects.

#include "support/temp_folder.h"

#include <krs/krs.h>
#include <krs/platform/text.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace krs::test {

using Bytes = std::vector<uint8_t>;

inline std::filesystem::path fixturePath(std::string_view name)
{
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / name;
}

inline Bytes readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file of `size` bytes holding only the given pieces at their offsets;
// the rest is a hole that the file system does not store, so a test reaches
// offsets beyond 4 GiB without writing gigabytes.
struct Piece {
    uint64_t offset;
    Bytes bytes;
};
inline void writeSparse(const std::filesystem::path& path, uint64_t size, const std::vector<Piece>& pieces)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (const Piece& piece : pieces) {
            out.seekp(static_cast<std::streamoff>(piece.offset));
            out.write(reinterpret_cast<const char*>(piece.bytes.data()),
                      static_cast<std::streamsize>(piece.bytes.size()));
        }
    }
    std::filesystem::resize_file(path, size);
}

// Bytes of a file from an offset, read without reading what lies before.
inline Bytes readAt(const std::filesystem::path& path, uint64_t offset, size_t count)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    Bytes bytes(count);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

inline std::u16string wide(const std::filesystem::path& path)
{
    return platform::fromUtf8(path.string());
}

// A folder of its own for one test, removed with everything in it.
class TempDir {
public:
    std::filesystem::path file(std::string_view name, const Bytes& bytes) const
    {
        const auto path = m_folder.folder() / name;
        writeBytes(path, bytes);
        return path;
    }
    std::filesystem::path copy(std::string_view fixture) const
    {
        return file(fixture, readBytes(fixturePath(fixture)));
    }

private:
    TempFolder m_folder;
};

inline void putLe32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void putText(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// RIFF bytes built in code: Riff("WAVE").chunk("fmt ", pcm).chunk("data", 4).bytes().
class Riff {
public:
    explicit Riff(std::string_view form = "WAVE") { putText(m_body, form); }

    Riff& chunk(std::string_view id, const Bytes& payload)
    {
        putText(m_body, id);
        putLe32(m_body, static_cast<uint32_t>(payload.size()));
        m_body.insert(m_body.end(), payload.begin(), payload.end());
        if (payload.size() & 1)
            m_body.push_back(0);
        return *this;
    }
    Riff& chunk(std::string_view id, size_t size, uint8_t fill = 0x5A)
    {
        return chunk(id, Bytes(size, fill));
    }
    // A header whose size is given as it stands, with no payload after it.
    Riff& header(std::string_view id, uint32_t size)
    {
        putText(m_body, id);
        putLe32(m_body, size);
        return *this;
    }
    Riff& info(std::initializer_list<std::pair<std::string_view, std::string_view>> entries)
    {
        Riff list("INFO");
        for (const auto& [id, text] : entries)
            list.chunk(id, Bytes(text.begin(), text.end()));
        return chunk("LIST", list.m_body);
    }
    Bytes bytes() const
    {
        Bytes out;
        putText(out, "RIFF");
        putLe32(out, static_cast<uint32_t>(m_body.size()));
        out.insert(out.end(), m_body.begin(), m_body.end());
        return out;
    }

private:
    Bytes m_body;
};

// A format record of the given tag and extra-size field, with `size` bytes.
inline Bytes formatBytes(uint16_t tag, uint16_t extra, size_t size = 18)
{
    Bytes out(size, 0);
    const uint16_t fields[] = {tag, 2, 0x1F40, 0, 0x7D00, 0, 4, 16, extra};
    for (size_t i = 0; i < std::size(fields) && 2 * i + 1 < size; ++i) {
        out[2 * i] = static_cast<uint8_t>(fields[i]);
        out[2 * i + 1] = static_cast<uint8_t>(fields[i] >> 8);
    }
    return out;
}

// An ID3v1 block: title, artist, album, year, comment, track, genre.
inline Bytes id3v1Block(std::string_view title, std::string_view artist = "", std::string_view album = "",
                        std::string_view year = "", std::string_view comment = "", uint8_t track = 0,
                        uint8_t genre = 255)
{
    Bytes out(128, 0);
    auto put = [&](size_t at, std::string_view text, size_t room) {
        for (size_t i = 0; i < text.size() && i < room; ++i)
            out[at + i] = static_cast<uint8_t>(text[i]);
    };
    put(0, "TAG", 3);
    put(3, title, 30);
    put(33, artist, 30);
    put(63, album, 30);
    put(93, year, 4);
    put(97, comment, track ? 28 : 30);
    if (track)
        out[126] = track;
    out[127] = genre;
    return out;
}

// A text attribute whole, up to its first zero character; "<none>" when
// it is not answered.
inline std::u16string textOf(CTarnAttribute* tags, const char16_t* name)
{
    uint32_t size = 0;
    if (tags->GetAttribute(name, kAttributeText, nullptr, &size) < 0)
        return u"<none>";
    std::vector<char16_t> buffer(size / 2 + 1, 0);
    if (size && tags->GetAttribute(name, kAttributeText, buffer.data(), &size) < 0)
        return u"<none>";
    buffer.back() = 0;
    return buffer.data();
}

inline int32_t numberOf(CTarnAttribute* tags, const char16_t* name, int32_t missing = -999)
{
    int32_t value = missing;
    uint32_t size = 4;
    return tags->GetAttribute(name, kAttributeInt32, &value, &size) < 0 ? missing : value;
}

}  // namespace krs::test
