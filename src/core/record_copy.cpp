#include "core/record_copy.h"

#include <krs/platform/text.h>

#include <cstring>
#include <new>

namespace krs {

namespace {

size_t alignUp(size_t offset, size_t alignment)
{
    return (offset + alignment - 1) / alignment * alignment;
}

size_t textBytes(const char16_t* text)
{
    return text ? (platform::textLength(text) + 1) * sizeof(char16_t) : 0;
}

bool hasFormat(const MediaType& type) { return type.format && type.formatSize != 0; }

}  // namespace

RecordCopy::RecordCopy(const KRSClassInfo& source)
{
    const uint32_t count = source.mediaTypes ? source.mediaTypeCount : 0;
    const char16_t* const texts[4] = {source.displayName, source.secondText, source.extensions,
                                      source.fourthText};

    // Lay the block out first, then fill it.
    size_t offset = source.size;
    const size_t typesAt = alignUp(offset, alignof(MediaType));
    offset = typesAt + sizeof(MediaType) * count;
    const size_t formatsAt = offset;
    for (uint32_t i = 0; i < count; ++i)
        if (hasFormat(source.mediaTypes[i]))
            offset += source.mediaTypes[i].formatSize;
    size_t textAt[4];
    for (int i = 0; i < 4; ++i) {
        offset = alignUp(offset, alignof(char16_t));
        textAt[i] = offset;
        offset += textBytes(texts[i]);
    }
    m_size = alignUp(offset, alignof(KRSClassInfo));
    // operator new aligns for any fundamental type, which the record needs.
    m_block.reset(new std::byte[m_size]());
    std::byte* const base = m_block.get();

    std::memcpy(base, &source, source.size);
    KRSClassInfo* copy = info();
    copy->mediaTypeCount = source.mediaTypeCount;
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
        std::memcpy(base + textAt[i], texts[i], textBytes(texts[i]));
        *fields[i] = reinterpret_cast<const char16_t*>(base + textAt[i]);
    }
}

}  // namespace krs
