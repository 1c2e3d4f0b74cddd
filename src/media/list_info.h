#pragma once

#include "core/object.h"

#include <krs/listinfo.h>

#include <cstdint>
#include <vector>

namespace krs {

class CTarnListInfoImpl final : public Implements<CTarnListInfo> {
public:
    CTarnListInfoImpl() = default;
    ~CTarnListInfoImpl() override;
    // Copying is barred because two lists would share the same raw arrays and free them twice.
    CTarnListInfoImpl(const CTarnListInfoImpl&) = delete;
    CTarnListInfoImpl& operator=(const CTarnListInfoImpl&) = delete;

    uint32_t AddRef() noexcept override;
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override;

    int32_t SetAttribute(const char16_t* name, uint32_t type, const void* data,
                         uint32_t byteSize) noexcept override;
    int32_t GetAttribute(const char16_t* name, uint32_t type, void* data,
                         uint32_t* byteSize) noexcept override;

    int32_t FindChunk(uint32_t chunkId) noexcept override;
    int32_t GetChunkCount() noexcept override;
    int32_t AddChunk(const InfoEntry* entry) noexcept override;
    int32_t SetChunk(uint32_t chunkId, const void* bytes, uint32_t size) noexcept override;
    const InfoEntry* GetChunk(int32_t index) noexcept override;
    int32_t RemoveChunk(int32_t index) noexcept override;
    void SetEditable(int32_t editable) noexcept override;
    int32_t IsEditable() noexcept override;
    int32_t IsModified() noexcept override;
    void Clear() noexcept override;
    void SetModified(int32_t modified) noexcept override;

private:
    // Converts to ANSI, appends a zero byte and stores through SetChunk.
    int32_t setText(uint32_t chunkId, const char16_t* text);
    int32_t getChunkValue(uint32_t chunkId, uint32_t type, void* data, uint32_t* byteSize);
    const InfoEntry* find(uint32_t chunkId) const;

    RefCount m_refs;
    int32_t m_modified = 0;
    // Zero at creation, so SetEditable has to come before the first write.
    int32_t m_editable = 0;
    // Each data pointer comes from new[] in SetChunk and is freed with delete[].
    std::vector<InfoEntry> m_entries;
};

// The factory of "TNLSTIF ".
int32_t createListInfo(uint32_t first, uint32_t second, void** out);

}  // namespace krs
