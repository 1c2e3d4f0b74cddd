#pragma once

#include "core/object.h"

#include <krs/id3.h>

#include <string>
#include <string_view>

namespace krs {

class CTarnID3TAGImpl final : public Implements<CTarnID3TAG> {
public:
    uint32_t AddRef() noexcept override { return m_refs.add(); }
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override { return kClassId3Tag.value(); }

    int32_t SetAttribute(const char16_t* name, uint32_t type, const void* data,
                         uint32_t byteSize) noexcept override;
    int32_t GetAttribute(const char16_t* name, uint32_t type, void* data,
                         uint32_t* byteSize) noexcept override;

    int32_t ParseTag(const uint8_t* block) noexcept override;
    int32_t BuildTag(uint8_t* block) noexcept override;
    int32_t IsModified() noexcept override { return m_modified; }
    int32_t CompareTag(CTarnID3TAG* other) noexcept override;
    int32_t Clear() noexcept override;

private:
    std::u16string* textOf(std::u16string_view name);

    RefCount m_refs;
    int32_t m_modified = 0;
    int32_t m_read = 0;
    std::u16string m_title;
    std::u16string m_artist;
    std::u16string m_album;
    std::u16string m_comment;
    int32_t m_genre = 255;
    int32_t m_track = 0;
    int32_t m_year = 0;
};

int32_t createId3Tag(uint32_t first, uint32_t second, void** out);

// The field rules of the block, in the current ANSI code page. A field
// becomes text with control bytes as spaces and trailing spaces removed
// character by character; text becomes a field cut between characters, so
// that no part of a double-byte character or of a UTF-8 sequence (code page
// 65001) is left at its end.
std::u16string id3FieldToText(const uint8_t* field, size_t length);
void id3TextToField(std::u16string_view text, uint8_t* field, size_t length);

}  // namespace krs
