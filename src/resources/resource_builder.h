#pragma once

// Resource bytes built at compile time from descriptions, so that the
// library and its language modules carry templates and string tables as
// constant data in the layouts the platform layer reads (dialog.h).

#include <krs/platform/dialog.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace krs::resources {

// Writes little-endian values, or only counts them when it has no buffer:
// every resource is built twice, once to learn its size and once to fill it.
class ByteWriter {
public:
    constexpr ByteWriter() = default;
    constexpr explicit ByteWriter(uint8_t* out) : m_out(out) {}

    constexpr size_t size() const { return m_pos; }

    constexpr void u8(uint8_t value)
    {
        if (m_out)
            m_out[m_pos] = value;
        ++m_pos;
    }
    constexpr void u16(uint16_t value)
    {
        u8(static_cast<uint8_t>(value));
        u8(static_cast<uint8_t>(value >> 8));
    }
    constexpr void u32(uint32_t value)
    {
        u16(static_cast<uint16_t>(value));
        u16(static_cast<uint16_t>(value >> 16));
    }
    constexpr void chars(std::u16string_view text)
    {
        for (char16_t c : text)
            u16(static_cast<uint16_t>(c));
    }
    // A zero-terminated text.
    constexpr void text(std::u16string_view text)
    {
        chars(text);
        u16(0);
    }
    constexpr void alignTo4()
    {
        while (m_pos % 4 != 0)
            u8(0);
    }
    // Fills in a 16-bit length written earlier as a placeholder.
    constexpr void patch16(size_t at, uint16_t value)
    {
        if (!m_out)
            return;
        m_out[at] = static_cast<uint8_t>(value);
        m_out[at + 1] = static_cast<uint8_t>(value >> 8);
    }

private:
    uint8_t* m_out = nullptr;
    size_t m_pos = 0;
};

template <class Build>
constexpr size_t measure(Build build)
{
    ByteWriter writer;
    build(writer);
    return writer.size();
}

template <size_t N, class Build>
constexpr std::array<uint8_t, N> encode(Build build)
{
    std::array<uint8_t, N> bytes{};
    ByteWriter writer(bytes.data());
    build(writer);
    return bytes;
}

// ---- Dialog templates ------------------------------------------------------

struct ControlDesc {
    uint16_t classOrdinal;  // kClassButton, kClassStatic, kClassComboBox
    uint32_t style;         // kWsChild and kWsVisible are added
    int16_t x, y, cx, cy;
    uint16_t id;
    std::u16string_view text;
};

struct DialogDesc {
    uint32_t style;
    int16_t x, y, cx, cy;
    std::u16string_view caption;
    uint16_t points;
    std::u16string_view face;
    std::span<const ControlDesc> controls;
};

constexpr void writeDialog(ByteWriter& w, const DialogDesc& d)
{
    w.u32(d.style | platform::kDsSetFont);
    w.u32(0);
    w.u16(static_cast<uint16_t>(d.controls.size()));
    w.u16(static_cast<uint16_t>(d.x));
    w.u16(static_cast<uint16_t>(d.y));
    w.u16(static_cast<uint16_t>(d.cx));
    w.u16(static_cast<uint16_t>(d.cy));
    w.u16(0);  // no menu
    w.u16(0);  // the dialog class
    w.text(d.caption);
    w.u16(d.points);
    w.text(d.face);
    for (const ControlDesc& c : d.controls) {
        w.alignTo4();
        w.u32(c.style | platform::kWsChild | platform::kWsVisible);
        w.u32(0);
        w.u16(static_cast<uint16_t>(c.x));
        w.u16(static_cast<uint16_t>(c.y));
        w.u16(static_cast<uint16_t>(c.cx));
        w.u16(static_cast<uint16_t>(c.cy));
        w.u16(c.id);
        w.u16(0xFFFF);
        w.u16(c.classOrdinal);
        w.text(c.text);
        w.u16(0);  // no creation data
    }
}

// ---- String tables ---------------------------------------------------------

struct StringEntry {
    uint16_t id;
    std::u16string_view text;
};

// The block that holds string ids 16 x (block - 1) to 16 x block - 1; ids of
// other blocks are left out.
constexpr void writeStringBlock(ByteWriter& w, uint32_t block, std::span<const StringEntry> strings)
{
    for (uint32_t slot = 0; slot < 16; ++slot) {
        const uint32_t id = (block - 1) * 16 + slot;
        std::u16string_view text;
        for (const StringEntry& s : strings)
            if (s.id == id)
                text = s.text;
        w.u16(static_cast<uint16_t>(text.size()));
        w.chars(text);
    }
}

// ---- Version block ---------------------------------------------------------

struct VersionDesc {
    uint16_t major, minor, build, revision;
    std::span<const std::array<std::u16string_view, 2>> strings;  // key, value
};

// One node of a version block: length, value length, type, key, then what
// the caller writes, with the length filled in at the end.
template <class Body>
constexpr void versionNode(ByteWriter& w, std::u16string_view key, uint16_t valueLength,
                           uint16_t type, Body body)
{
    w.alignTo4();
    const size_t start = w.size();
    w.u16(0);
    w.u16(valueLength);
    w.u16(type);
    w.text(key);
    w.alignTo4();
    body(w);
    w.patch16(start, static_cast<uint16_t>(w.size() - start));
}

constexpr void writeVersion(ByteWriter& w, const VersionDesc& v)
{
    versionNode(w, u"VS_VERSION_INFO", 52, 0, [&](ByteWriter& w) {
        const uint32_t high = (uint32_t{v.major} << 16) | v.minor;
        const uint32_t low = (uint32_t{v.build} << 16) | v.revision;
        w.u32(0xFEEF04BD);  // signature
        w.u32(0x00010000);  // structure version
        w.u32(high);        // file version
        w.u32(low);
        w.u32(high);        // product version
        w.u32(low);
        w.u32(0x3F);        // flag mask
        w.u32(0);           // flags
        w.u32(0x00040004);  // 32-bit Windows NT
        w.u32(2);           // a dynamic-link library
        w.u32(0);
        w.u32(0);           // no date
        w.u32(0);
        versionNode(w, u"StringFileInfo", 0, 1, [&](ByteWriter& w) {
            versionNode(w, u"040904b0", 0, 1, [&](ByteWriter& w) {
                for (const auto& entry : v.strings) {
                    versionNode(w, entry[0], static_cast<uint16_t>(entry[1].size() + 1), 1,
                                [&](ByteWriter& w) { w.text(entry[1]); });
                }
            });
        });
        versionNode(w, u"VarFileInfo", 0, 1, [&](ByteWriter& w) {
            versionNode(w, u"Translation", 4, 0, [&](ByteWriter& w) { w.u32(0x04B00409); });
        });
    });
}

}  // namespace krs::resources
