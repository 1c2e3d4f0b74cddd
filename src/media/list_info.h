/*
 * Declares the INFO entry list behind CTarnListInfo: attribute calls translate names and types,
 * then work on the same entries as the chunk calls.
 */
#pragma once

#include "core/object.h"

#include <krs/listinfo.h>

#include <cstdint>
#include <vector>

namespace krs {

// Owns the byte array of each entry it stores and hands out pointers to its entries, not copies,
// so any change to the list can invalidate them.
class CTarnListInfoImpl final : public CTarnListInfo {
public:
    CTarnListInfoImpl() = default;
    ~CTarnListInfoImpl() override;
    // Copying is barred because two lists would share the same raw arrays and free them twice.
    CTarnListInfoImpl(const CTarnListInfoImpl&) = delete;
    CTarnListInfoImpl& operator=(const CTarnListInfoImpl&) = delete;

    uint32_t AddRef() override;
    uint32_t Release() override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) override;
    uint64_t GetClassId() override;

    int32_t SetAttribute(const char16_t* name, uint32_t type, const void* data,
                         uint32_t byteSize) override;
    int32_t GetAttribute(const char16_t* name, uint32_t type, void* data,
                         uint32_t* byteSize) override;

    int32_t FindChunk(uint32_t chunkId) override;
    int32_t GetChunkCount() override;
    int32_t AddChunk(const InfoEntry* entry) override;
    int32_t SetChunk(uint32_t chunkId, const void* bytes, uint32_t size) override;
    const InfoEntry* GetChunk(int32_t index) override;
    int32_t RemoveChunk(int32_t index) override;
    void SetEditable(int32_t editable) override;
    int32_t IsEditable() override;
    int32_t IsModified() override;
    void Clear() override;
    void SetModified(int32_t modified) override;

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
