#include "core/record_copy.h"

#include <cstring>
#include <optional>
#include <utility>

namespace krs {

namespace {

// Offsets of the block, added up so that no step can wrap: every value stays
// at or below kMaxBlockSize, which is far from the top of size_t even on
// i386.
class Layout {
public:
    explicit Layout(size_t start) : m_offset(start), m_ok(start <= RecordCopy::kMaxBlockSize) {}

    // Where a part of count items of itemSize bytes begins, aligned.
    size_t add(size_t count, size_t itemSize, size_t alignment)
    {
        const size_t at = (m_offset + alignment - 1) / alignment * alignment;
        const size_t room = RecordCopy::kMaxBlockSize;
        if (!m_ok || at > room || (itemSize != 0 && count > (room - at) / itemSize)) {
            m_ok = false;
            return 0;
        }
        m_offset = at + count * itemSize;
        return at;
    }
    bool ok() const { return m_ok; }
    size_t end() const { return m_offset; }

private:
    size_t m_offset;
    bool m_ok;
};

// The text's length in characters, looking no further than the block could
// hold: a text without a terminator in reach is refused.
std::optional<size_t> boundedLength(const char16_t* text)
{
    const size_t limit = RecordCopy::kMaxBlockSize / sizeof(char16_t);
    for (size_t i = 0; i < limit; ++i)
        if (text[i] == 0)
            return i;
    return std::nullopt;
}

bool hasFormat(const MediaType& type) { return type.format && type.formatSize != 0; }

}  // namespace

std::unique_ptr<RecordCopy> RecordCopy::make(const KRSClassInfo& source)
{
    const uint32_t count = source.mediaTypes ? source.mediaTypeCount : 0;
    const char16_t* const texts[4] = {source.displayName, source.secondText, source.extensions,
                                      source.fourthText};

    // Lay the block out first, then fill it.
    Layout layout(source.size);
    const size_t typesAt = layout.add(count, sizeof(MediaType), alignof(MediaType));
    const size_t formatsAt = layout.end();
    for (uint32_t i = 0; layout.ok() && i < count; ++i)
        if (hasFormat(source.mediaTypes[i]))
            layout.add(source.mediaTypes[i].formatSize, 1, 1);
    size_t textAt[4] = {};
    size_t textBytes[4] = {};
    for (int i = 0; i < 4 && layout.ok(); ++i) {
        if (!texts[i])
            continue;
        const std::optional<size_t> length = boundedLength(texts[i]);
        if (!length)
            return nullptr;
        textBytes[i] = (*length + 1) * sizeof(char16_t);
        textAt[i] = layout.add(textBytes[i], 1, alignof(char16_t));
    }
    layout.add(0, 1, alignof(KRSClassInfo));
    if (!layout.ok())
        return nullptr;
    const size_t size = layout.end();
    // operator new aligns for any fundamental type, which the record needs.
    auto block = std::make_unique<std::byte[]>(size);
    std::byte* const base = block.get();

    std::memcpy(base, &source, source.size);
    auto* copy = reinterpret_cast<KRSClassInfo*>(base);
    copy->mediaTypeCount = count;
    if (count == 0) {
        copy->mediaTypes = nullptr;
    } else {
        auto* types = reinterpret_cast<MediaType*>(base + typesAt);
        std::memcpy(types, source.mediaTypes, sizeof(MediaType) * count);
        size_t formatAt = formatsAt;
        for (uint32_t i = 0; i < count; ++i) {
            if (!hasFormat(source.mediaTypes[i])) {
                types[i].format = nullptr;  // nothing of the caller's may stay referenced
                continue;
            }
            std::memcpy(base + formatAt, source.mediaTypes[i].format, types[i].formatSize);
            types[i].format = reinterpret_cast<WAVEFORMATEX*>(base + formatAt);
            formatAt += types[i].formatSize;
        }
        copy->mediaTypes = types;
    }

    const char16_t** const fields[4] = {&copy->displayName, &copy->secondText, &copy->extensions,
                                        &copy->fourthText};
    for (int i = 0; i < 4; ++i) {
        if (!texts[i]) {
            *fields[i] = nullptr;
            continue;
        }
        std::memcpy(base + textAt[i], texts[i], textBytes[i]);
        *fields[i] = reinterpret_cast<const char16_t*>(base + textAt[i]);
    }
    return std::unique_ptr<RecordCopy>(new RecordCopy(std::move(block), size));
}

}  // namespace krs
