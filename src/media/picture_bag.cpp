#include "media/picture_bag.h"

#include <krs/guard.h>

#include <cstring>
#include <string_view>

namespace krs {

namespace {

// Lets null and empty text count as the same value, both when stored and when compared.
std::u16string_view textOrEmpty(const char16_t* text)
{
    return text ? std::u16string_view(text) : std::u16string_view();
}

// The editable interface of an object, with a reference; null when it has none.
CTarnEditablePictureItem* editableItem(CTarnBase* object)
{
    void* out = nullptr;
    if (!object || object->QueryInterface(kIidEditablePictureItem.first(),
                                          kIidEditablePictureItem.second(), &out) < 0)
        return nullptr;
    return static_cast<CTarnEditablePictureItem*>(out);
}

}  // namespace

uint32_t CTarnEditablePictureItemImpl::Release() noexcept { return m_refs.releaseOf(this); }

int32_t CTarnEditablePictureItemImpl::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    if (id != kIidBase && id != kIidEditablePictureItem && id != kIidPictureItem)
        return kNoInterface;
    *out = static_cast<CTarnEditablePictureItem*>(this);
    AddRef();
    return kOk;
}

int32_t CTarnEditablePictureItemImpl::CloneItem(CTarnEditablePictureItem** out) noexcept
{
    return guarded([&]() -> int32_t {
        if (!out)
            return kFail;
        // Copied member by member, not through the setters: those swallow a
        // failed allocation, and a half copy must not be reported as made.
        auto copy = Ref<CTarnEditablePictureItemImpl>::adopt(new CTarnEditablePictureItemImpl);
        copy->m_mimeType = m_mimeType;
        copy->m_pictureType = m_pictureType;
        copy->m_description = m_description;
        copy->m_data = m_data;
        *out = copy.detach();
        return kOk;
    });
}

int32_t CTarnEditablePictureItemImpl::IsEqualItem(CTarnPictureItem* other) noexcept
{
    if (!other)
        return kFail;
    if (m_mimeType != textOrEmpty(other->GetMimeType()) ||
        m_pictureType != other->GetPictureType() ||
        m_description != textOrEmpty(other->GetDescription()) ||
        m_data.size() != other->GetDataSize())
        return 0;
    if (m_data.empty())
        return 1;
    const uint8_t* bytes = other->GetData();
    return bytes && std::memcmp(m_data.data(), bytes, m_data.size()) == 0 ? 1 : 0;
}

void CTarnEditablePictureItemImpl::SetMimeType(const char16_t* mimeType) noexcept
{
    guarded([&] {
        m_mimeType = std::u16string(textOrEmpty(mimeType));
        m_modified = 1;
    });
}

void CTarnEditablePictureItemImpl::SetPictureType(uint8_t type) noexcept
{
    m_pictureType = type;
    m_modified = 1;
}

void CTarnEditablePictureItemImpl::SetDescription(const char16_t* description) noexcept
{
    guarded([&] {
        m_description = std::u16string(textOrEmpty(description));
        m_modified = 1;
    });
}

void CTarnEditablePictureItemImpl::SetData(const void* data, uint32_t byteSize) noexcept
{
    guarded([&] {
        // Copied before the old bytes go: the new ones may be the item's own.
        std::vector<uint8_t> bytes;
        if (data && byteSize != 0) {
            const auto* from = static_cast<const uint8_t*>(data);
            bytes.assign(from, from + byteSize);
        }
        m_data = std::move(bytes);
        m_modified = 1;
    });
}

CTarnPictureBagImpl::~CTarnPictureBagImpl()
{
    releaseAll();
}

// Gives back the bag's references; an item that someone else still holds lives on. The modified
// flag is left to the caller.
void CTarnPictureBagImpl::releaseAll()
{
    for (CTarnEditablePictureItem* item : m_items)
        item->Release();
    m_items.clear();
}

uint32_t CTarnPictureBagImpl::Release() noexcept { return m_refs.releaseOf(this); }

int32_t CTarnPictureBagImpl::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    if (id != kIidBase && id != kClassPictureBag)
        return kNoInterface;
    *out = static_cast<CTarnPictureBag*>(this);
    AddRef();
    return kOk;
}

int32_t CTarnPictureBagImpl::GetItemCount(uint32_t* count) noexcept
{
    if (!count)
        return kFail;
    *count = static_cast<uint32_t>(m_items.size());
    return kOk;
}

int32_t CTarnPictureBagImpl::GetItem(int32_t index, CTarnEditablePictureItem** out) noexcept
{
    if (!holds(index) || !out)
        return kFail;
    CTarnEditablePictureItem* item = m_items[static_cast<size_t>(index)];
    item->AddRef();
    *out = item;
    return kOk;
}

int32_t CTarnPictureBagImpl::InsertItem(uint32_t index, CTarnBase* item) noexcept
{
    if (index > m_items.size())
        return kFail;
    CTarnEditablePictureItem* editable = editableItem(item);
    if (!editable)
        return kFail;
    const int32_t result = guarded([&] { m_items.insert(m_items.begin() + index, editable); });
    if (result < 0) {
        editable->Release();
        return result;
    }
    m_modified = 1;
    return kOk;
}

int32_t CTarnPictureBagImpl::ReplaceItem(int32_t index, CTarnBase* item) noexcept
{
    if (!holds(index))
        return kFail;
    CTarnEditablePictureItem* editable = editableItem(item);
    if (!editable)
        return kFail;
    CTarnEditablePictureItem*& slot = m_items[static_cast<size_t>(index)];
    slot->Release();
    slot = editable;
    m_modified = 1;
    return kOk;
}

int32_t CTarnPictureBagImpl::RemoveItem(int32_t index) noexcept
{
    if (!holds(index))
        return kFail;
    m_items[static_cast<size_t>(index)]->Release();
    m_items.erase(m_items.begin() + index);
    m_modified = 1;
    return kOk;
}

int32_t CTarnPictureBagImpl::IsEqualBag(CTarnPictureBag* other) noexcept
{
    uint32_t count = 0;
    if (!other || other->GetItemCount(&count) < 0 || count != m_items.size())
        return 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        CTarnEditablePictureItem* theirs = nullptr;
        if (other->GetItem(static_cast<int32_t>(i), &theirs) < 0 || !theirs)
            return 0;
        const int32_t equal = m_items[i]->IsEqualItem(theirs);
        theirs->Release();
        if (equal != 1)
            return 0;
    }
    return 1;
}

int32_t CTarnPictureBagImpl::CopyFrom(CTarnPictureBag* other) noexcept
{
    if (!other)
        return kFail;
    // Emptying first would leave nothing to copy from.
    if (other == this) {
        m_modified = 1;
        return kOk;
    }
    uint32_t count = 0;
    if (other->GetItemCount(&count) < 0)
        return kFail;
    releaseAll();
    for (uint32_t i = 0; i < count; ++i) {
        CTarnEditablePictureItem* item = nullptr;
        if (other->GetItem(static_cast<int32_t>(i), &item) < 0 || !item)
            return kFail;
        const int32_t result = guarded([&] { m_items.push_back(item); });
        if (result < 0) {
            item->Release();
            return result;
        }
    }
    m_modified = 1;
    return kOk;
}

int32_t CTarnPictureBagImpl::CreateItem(CTarnEditablePictureItem** out) noexcept
{
    return guarded([&]() -> int32_t {
        if (!out)
            return kFail;
        *out = new CTarnEditablePictureItemImpl;
        return kOk;
    });
}

int32_t CTarnPictureBagImpl::CloneItem(int32_t index, CTarnEditablePictureItem** out) noexcept
{
    if (!holds(index) || !out)
        return kFail;
    return m_items[static_cast<size_t>(index)]->CloneItem(out);
}

int32_t CTarnPictureBagImpl::CreateItemFromRecord(const PictureRecord* record,
                                                  CTarnEditablePictureItem** out) noexcept
{
    return guarded([&]() -> int32_t {
        if (!record || !out)
            return kFail;
        auto* item = new CTarnEditablePictureItemImpl;
        item->SetMimeType(record->mimeType);
        item->SetPictureType(static_cast<uint8_t>(record->pictureType));
        item->SetDescription(record->description);
        item->SetData(record->data, record->dataSize);
        item->SetModified(0);
        *out = item;
        return kOk;
    });
}

int32_t CTarnPictureBagImpl::IsModified() noexcept
{
    if (m_modified)
        return 1;
    for (CTarnEditablePictureItem* item : m_items) {
        if (item->IsModified())
            return 1;
    }
    return 0;
}

void CTarnPictureBagImpl::SetModified(int32_t modified) noexcept
{
    m_modified = modified;
    if (modified == 0) {
        for (CTarnEditablePictureItem* item : m_items)
            item->SetModified(0);
    }
}

// A wrong class id or a null out pointer fails before anything is allocated.
int32_t createPictureBag(uint32_t first, uint32_t second, void** out)
{
    if (Id8::fromWords(first, second) != kClassPictureBag || !out)
        return kFail;
    *out = static_cast<CTarnPictureBag*>(new CTarnPictureBagImpl);
    return kOk;
}

}  // namespace krs
