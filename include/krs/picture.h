#pragma once

#include <krs/base.h>

#include <cstddef>
#include <cstdint>

namespace krs {

// "T PICITM": a picture item as it is read.
class CTarnPictureItem : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnPictureItem);

public:
    // Texts and bytes stay owned by the item, valid until they are changed.
    virtual const char16_t* GetMimeType() noexcept = 0;                    // 5
    virtual uint8_t GetPictureType() noexcept = 0;                         // 6
    virtual const char16_t* GetDescription() noexcept = 0;                 // 7
    virtual uint32_t GetDataSize() noexcept = 0;                           // 8
    // Null when the item holds no bytes.
    virtual const uint8_t* GetData() noexcept = 0;                         // 9
};

// "T PICITE": a picture item that can be changed. Every setter sets the
// modified mark; a null text stores the empty text.
class CTarnEditablePictureItem : public CTarnPictureItem {
    KRS_INHERITED_DESTRUCTOR(CTarnEditablePictureItem);

public:
    // A copy (one reference) with the mark clear.
    virtual int32_t CloneItem(CTarnEditablePictureItem** out) noexcept = 0; // 10
    // 1 when every value equals the other item's, 0 otherwise; kFail for
    // a null item.
    virtual int32_t IsEqualItem(CTarnPictureItem* other) noexcept = 0;     // 11
    virtual void SetMimeType(const char16_t* mimeType) noexcept = 0;       // 12
    virtual void SetPictureType(uint8_t type) noexcept = 0;                // 13
    virtual void SetDescription(const char16_t* description) noexcept = 0; // 14
    // Stores a copy of the bytes; a null pointer or a size of 0 leaves the
    // item without bytes.
    virtual void SetData(const void* data, uint32_t byteSize) noexcept = 0; // 15
    virtual int32_t IsModified() noexcept = 0;                             // 16
    virtual void SetModified(int32_t modified) noexcept = 0;               // 17
};

// The description from which CreateItemFromRecord makes an item: six
// 32-bit fields on i386.
struct PictureRecord {
    uint32_t reserved;  // not read
    const char16_t* mimeType;
    uint32_t pictureType;  // the low 8 bits are used
    const char16_t* description;
    uint32_t dataSize;
    const void* data;
};
#if defined(__i386__)
static_assert(sizeof(PictureRecord) == 24 && offsetof(PictureRecord, data) == 20);
#endif

// "T PICBAG": an ordered collection of picture items, counted from 0. The
// bag holds one reference to each item; items fetched from one bag and put
// into another are shared, not copied.
class CTarnPictureBag : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnPictureBag);

public:
    virtual int32_t GetItemCount(uint32_t* count) noexcept = 0;            // 5
    // The item with a new reference.
    virtual int32_t GetItem(int32_t index, CTarnEditablePictureItem** out) noexcept = 0; // 6
    // Before the item at index, or last for index == count; the item must
    // answer "T PICITE". kFail for an index beyond the count.
    virtual int32_t InsertItem(uint32_t index, CTarnBase* item) noexcept = 0; // 7
    virtual int32_t ReplaceItem(int32_t index, CTarnBase* item) noexcept = 0; // 8
    virtual int32_t RemoveItem(int32_t index) noexcept = 0;                // 9
    virtual int32_t IsEqualBag(CTarnPictureBag* other) noexcept = 0;       // 10
    // Replaces the items by the other bag's, shared.
    virtual int32_t CopyFrom(CTarnPictureBag* other) noexcept = 0;         // 11
    // New items with one reference, not added to the bag.
    virtual int32_t CreateItem(CTarnEditablePictureItem** out) noexcept = 0; // 12
    virtual int32_t CloneItem(int32_t index, CTarnEditablePictureItem** out) noexcept = 0; // 13
    virtual int32_t CreateItemFromRecord(const PictureRecord* record,
                                         CTarnEditablePictureItem** out) noexcept = 0; // 14
    // 1 when the bag or any of its items is marked.
    virtual int32_t IsModified() noexcept = 0;                             // 15
    // 0 also clears every item's mark.
    virtual void SetModified(int32_t modified) noexcept = 0;               // 16
};

inline constexpr Id8 kClassPictureBag = Id8("T PICBAG");
inline constexpr Id8 kIidPictureItem = Id8("T PICITM");
inline constexpr Id8 kIidEditablePictureItem = Id8("T PICITE");

}  // namespace krs
