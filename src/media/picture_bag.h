#pragma once

#include "core/object.h"

#include <krs/picture.h>

#include <string>
#include <vector>

namespace krs {

class CTarnEditablePictureItemImpl final : public Implements<CTarnEditablePictureItem> {
public:
    uint32_t AddRef() noexcept override { return m_refs.add(); }
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override { return kIidEditablePictureItem.value(); }

    const char16_t* GetMimeType() noexcept override { return m_mimeType.c_str(); }
    uint8_t GetPictureType() noexcept override { return m_pictureType; }
    const char16_t* GetDescription() noexcept override { return m_description.c_str(); }
    uint32_t GetDataSize() noexcept override { return static_cast<uint32_t>(m_data.size()); }
    const uint8_t* GetData() noexcept override { return m_data.empty() ? nullptr : m_data.data(); }

    int32_t CloneItem(CTarnEditablePictureItem** out) noexcept override;
    int32_t IsEqualItem(CTarnPictureItem* other) noexcept override;
    void SetMimeType(const char16_t* mimeType) noexcept override;
    void SetPictureType(uint8_t type) noexcept override;
    void SetDescription(const char16_t* description) noexcept override;
    void SetData(const void* data, uint32_t byteSize) noexcept override;
    int32_t IsModified() noexcept override { return m_modified; }
    void SetModified(int32_t modified) noexcept override { m_modified = modified; }

private:
    RefCount m_refs;
    uint8_t m_pictureType = 0;
    std::u16string m_mimeType;
    std::u16string m_description;
    std::vector<uint8_t> m_data;
    int32_t m_modified = 0;
};

class CTarnPictureBagImpl final : public Implements<CTarnPictureBag> {
public:
    ~CTarnPictureBagImpl() override;

    uint32_t AddRef() noexcept override { return m_refs.add(); }
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override { return kClassPictureBag.value(); }

    int32_t GetItemCount(uint32_t* count) noexcept override;
    int32_t GetItem(int32_t index, CTarnEditablePictureItem** out) noexcept override;
    int32_t InsertItem(uint32_t index, CTarnBase* item) noexcept override;
    int32_t ReplaceItem(int32_t index, CTarnBase* item) noexcept override;
    int32_t RemoveItem(int32_t index) noexcept override;
    int32_t IsEqualBag(CTarnPictureBag* other) noexcept override;
    int32_t CopyFrom(CTarnPictureBag* other) noexcept override;
    int32_t CreateItem(CTarnEditablePictureItem** out) noexcept override;
    int32_t CloneItem(int32_t index, CTarnEditablePictureItem** out) noexcept override;
    int32_t CreateItemFromRecord(const PictureRecord* record,
                                 CTarnEditablePictureItem** out) noexcept override;
    int32_t IsModified() noexcept override;
    void SetModified(int32_t modified) noexcept override;

private:
    // Valid indexes run from 0 to size - 1: with three items, 2 passes while 3 and -1 fail, and an
    // empty bag holds none.
    bool holds(int32_t index) const
    {
        return index >= 0 && static_cast<size_t>(index) < m_items.size();
    }
    // Clearing or destroying the vector gives back no reference, as its elements are raw pointers;
    // each needs its own Release.
    void releaseAll();

    RefCount m_refs;
    std::vector<CTarnEditablePictureItem*> m_items;  // one reference each
    int32_t m_modified = 0;
};

int32_t createPictureBag(uint32_t first, uint32_t second, void** out);

}  // namespace krs
