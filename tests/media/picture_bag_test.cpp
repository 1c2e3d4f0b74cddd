#include "media/temp_folder.h"
#include "support/library_session.h"
#include "support/test_objects.h"

#include <krs/krs.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace krs::test {
namespace {

// Drops one reference instead of deleting, so an item that a bag still holds lives on after its
// pointer goes.
struct Releaser {
    void operator()(CTarnBase* object) const { object->Release(); }
};
using BagPtr = std::unique_ptr<CTarnPictureBag, Releaser>;
using ItemPtr = std::unique_ptr<CTarnEditablePictureItem, Releaser>;

std::u16string mimeOf(CTarnPictureBag* bag, int32_t index)
{
    CTarnEditablePictureItem* item = nullptr;
    if (bag->GetItem(index, &item) != kOk)
        return u"<none>";
    std::u16string mime = item->GetMimeType();
    item->Release();
    return mime;
}

uint32_t countOf(CTarnPictureBag* bag)
{
    // Starts at a value no test expects, so a call that answers kOk without writing the count
    // shows up as a wrong number.
    uint32_t count = 12345;
    EXPECT_EQ(bag->GetItemCount(&count), kOk);
    return count;
}

class PictureBag : public testing::Test {
protected:
    BagPtr makeBag()
    {
        BagPtr bag(createAs<CTarnPictureBag>(kClassPictureBag, kClassPictureBag));
        EXPECT_TRUE(bag);
        return bag;
    }
    ItemPtr makeItem(CTarnPictureBag* bag, const char16_t* mime)
    {
        CTarnEditablePictureItem* item = nullptr;
        EXPECT_EQ(bag->CreateItem(&item), kOk);
        item->SetMimeType(mime);
        return ItemPtr(item);
    }
    // A bag holding items with the given MIME types, marks clear.
    BagPtr bagOf(std::initializer_list<const char16_t*> mimes)
    {
        BagPtr bag = makeBag();
        for (const char16_t* mime : mimes) {
            ItemPtr item = makeItem(bag.get(), mime);
            // The current count is the index just past the last item, so each insert appends and
            // the order of the arguments is kept. The loop's own reference goes at the end of the
            // pass, leaving the bag's.
            EXPECT_EQ(bag->InsertItem(countOf(bag.get()), item.get()), kOk);
        }
        // Setting the MIME types marked the items, and the bag reports its items' marks as its
        // own; this one call clears them.
        bag->SetModified(0);
        return bag;
    }

    LibrarySession m_session;
};

TEST_F(PictureBag, Interfaces)
{
    BagPtr bag = makeBag();
    void* out = nullptr;
    ASSERT_EQ(bag->QueryInterface(kIidBase.first(), kIidBase.second(), &out), kOk);
    EXPECT_EQ(out, bag.get());
    bag->Release();
    EXPECT_EQ(bag->QueryInterface(kIidAttribute.first(), kIidAttribute.second(), &out), kNoInterface);

    ItemPtr item = makeItem(bag.get(), u"image/png");
    EXPECT_EQ(item->GetClassId(), kIidEditablePictureItem.value());
    for (Id8 id : {kIidBase, kIidPictureItem, kIidEditablePictureItem}) {
        out = nullptr;
        ASSERT_EQ(item->QueryInterface(id.first(), id.second(), &out), kOk) << id.toString();
        EXPECT_EQ(out, item.get());
        item->Release();
    }
    EXPECT_EQ(item->QueryInterface(kClassPictureBag.first(), kClassPictureBag.second(), &out),
              kNoInterface);
    EXPECT_EQ(item->IsModified(), 1);  // the MIME type was set
    EXPECT_EQ(item->GetPictureType(), 0);
    EXPECT_EQ(std::u16string(item->GetDescription()), u"");
    EXPECT_EQ(item->GetData(), nullptr);
}

TEST_F(PictureBag, IndexesAndArguments)
{
    // With two items, 2 is the first index refused for reading, cloning, replacing and removing,
    // while an insert still takes 2 as an append and refuses from 3 on.
    BagPtr bag = bagOf({u"a", u"b"});
    CTarnEditablePictureItem* item = nullptr;
    EXPECT_EQ(bag->GetItem(-1, &item), kFail);
    EXPECT_EQ(bag->GetItem(2, &item), kFail);
    EXPECT_EQ(bag->GetItem(0, nullptr), kFail);
    EXPECT_EQ(bag->GetItemCount(nullptr), kFail);
    EXPECT_EQ(bag->CreateItem(nullptr), kFail);
    EXPECT_EQ(bag->CloneItem(2, &item), kFail);
    EXPECT_EQ(bag->CloneItem(0, nullptr), kFail);
    EXPECT_EQ(bag->RemoveItem(-1), kFail);
    EXPECT_EQ(bag->RemoveItem(2), kFail);
    ItemPtr extra = makeItem(bag.get(), u"x");
    EXPECT_EQ(bag->ReplaceItem(2, extra.get()), kFail);
    // An index past the end is refused, not placed somewhere.
    EXPECT_EQ(bag->InsertItem(3, extra.get()), kFail);
    // The largest index: adding one to it wraps to 0, so a limit check done that way would let it
    // pass.
    EXPECT_EQ(bag->InsertItem(UINT32_MAX, extra.get()), kFail);
    EXPECT_EQ(bag->InsertItem(0, nullptr), kFail);
    EXPECT_EQ(countOf(bag.get()), 2u);
    EXPECT_EQ(bag->IsModified(), 0);
}

TEST_F(PictureBag, InsertReplaceRemove)
{
    BagPtr bag = bagOf({u"a", u"b"});
    ItemPtr first = makeItem(bag.get(), u"first");
    ItemPtr last = makeItem(bag.get(), u"last");
    ASSERT_EQ(bag->InsertItem(0, first.get()), kOk);
    // The first insert gives first, a, b, so index 3 is now the count and the second one appends:
    // first, a, b, last.
    ASSERT_EQ(bag->InsertItem(3, last.get()), kOk);
    EXPECT_EQ(mimeOf(bag.get(), 0), u"first");
    EXPECT_EQ(mimeOf(bag.get(), 1), u"a");
    EXPECT_EQ(mimeOf(bag.get(), 3), u"last");
    EXPECT_EQ(first->AddRef(), 3u);  // ours, the bag's, this one
    first->Release();

    bag->SetModified(0);
    ItemPtr other = makeItem(bag.get(), u"other");
    ASSERT_EQ(bag->ReplaceItem(0, other.get()), kOk);
    EXPECT_EQ(first->AddRef(), 2u);  // the bag let go of it
    first->Release();
    EXPECT_EQ(mimeOf(bag.get(), 0), u"other");
    EXPECT_EQ(bag->IsModified(), 1);

    bag->SetModified(0);
    ASSERT_EQ(bag->RemoveItem(1), kOk);
    EXPECT_EQ(mimeOf(bag.get(), 1), u"b");
    EXPECT_EQ(countOf(bag.get()), 3u);
    EXPECT_EQ(bag->IsModified(), 1);
}

// Only objects with the editable picture interface go in.
TEST_F(PictureBag, RefusesOtherObjects)
{
    BagPtr bag = bagOf({u"a"});
    // Answers to the plain picture item interface but not to the editable one, and begins with one
    // reference. The count of 1 after the refusals shows that they kept none.
    auto* readOnly = new CountedObject<CTarnBase>(Id8("TESTITEM"), {kIidPictureItem});
    EXPECT_EQ(bag->InsertItem(0, readOnly), kFail);
    EXPECT_EQ(bag->ReplaceItem(0, readOnly), kFail);
    EXPECT_EQ(bag->InsertItem(0, bag.get()), kFail);
    EXPECT_EQ(readOnly->refCount(), 1);
    readOnly->Release();
    EXPECT_EQ(countOf(bag.get()), 1u);
    EXPECT_EQ(mimeOf(bag.get(), 0), u"a");
    EXPECT_EQ(bag->IsModified(), 0);
}

TEST_F(PictureBag, CopyFromSharesTheItems)
{
    BagPtr source = bagOf({u"a", u"b"});
    BagPtr copy = bagOf({u"old"});
    ASSERT_EQ(copy->CopyFrom(source.get()), kOk);
    EXPECT_EQ(copy->IsEqualBag(source.get()), 1);
    // The copy holds the same item objects as the source, so an edit through either bag must show
    // in both; the marks are cleared first to make that visible.
    source->SetModified(0);
    copy->SetModified(0);

    CTarnEditablePictureItem* item = nullptr;
    ASSERT_EQ(copy->GetItem(1, &item), kOk);
    item->SetDescription(u"changed through the copy");
    item->Release();
    EXPECT_EQ(source->IsModified(), 1);
    EXPECT_EQ(copy->IsModified(), 1);
    ASSERT_EQ(source->GetItem(1, &item), kOk);
    EXPECT_EQ(std::u16string(item->GetDescription()), u"changed through the copy");
    EXPECT_EQ(item->AddRef(), 4u);  // both bags, our fetch, this one
    item->Release();
    item->Release();

    // Clearing one bag's marks clears the shared items' marks for both.
    copy->SetModified(0);
    EXPECT_EQ(source->IsModified(), 0);

    // A bag copied from itself keeps its items.
    ASSERT_EQ(source->CopyFrom(source.get()), kOk);
    EXPECT_EQ(countOf(source.get()), 2u);
    // Copying marks the bag even when it is copied from itself.
    EXPECT_EQ(source->IsModified(), 1);
    EXPECT_EQ(source->CopyFrom(nullptr), kFail);
}

// A bag of another module whose second item cannot be fetched.
class FailingBag : public CountedObject<CTarnPictureBag> {
public:
    explicit FailingBag(CTarnPictureBag* inner)
        : CountedObject(Id8("TESTBAG ")), m_inner(inner) {}
    int32_t GetItemCount(uint32_t* count) noexcept override { return m_inner->GetItemCount(count); }
    int32_t GetItem(int32_t index, CTarnEditablePictureItem** out) noexcept override
    {
        return index == 1 ? kFail : m_inner->GetItem(index, out);
    }
    int32_t InsertItem(uint32_t, CTarnBase*) noexcept override { return kFail; }
    int32_t ReplaceItem(int32_t, CTarnBase*) noexcept override { return kFail; }
    int32_t RemoveItem(int32_t) noexcept override { return kFail; }
    int32_t IsEqualBag(CTarnPictureBag*) noexcept override { return 0; }
    int32_t CopyFrom(CTarnPictureBag*) noexcept override { return kFail; }
    int32_t CreateItem(CTarnEditablePictureItem**) noexcept override { return kFail; }
    int32_t CloneItem(int32_t, CTarnEditablePictureItem**) noexcept override { return kFail; }
    int32_t CreateItemFromRecord(const PictureRecord*, CTarnEditablePictureItem**) noexcept override
    {
        return kFail;
    }
    int32_t IsModified() noexcept override { return 0; }
    void SetModified(int32_t) noexcept override {}

private:
    CTarnPictureBag* m_inner;
};

TEST_F(PictureBag, FailedFetchEndsTheCopy)
{
    BagPtr source = bagOf({u"a", u"b", u"c"});
    BagPtr copy = bagOf({u"old"});
    auto* failing = new FailingBag(source.get());
    EXPECT_EQ(copy->CopyFrom(failing), kFail);
    EXPECT_EQ(countOf(copy.get()), 1u);  // what was appended stays
    EXPECT_EQ(mimeOf(copy.get(), 0), u"a");
    EXPECT_EQ(copy->IsEqualBag(failing), 0);
    failing->Release();
}

TEST_F(PictureBag, EqualBags)
{
    // The two bags hold separate items with equal values, so equality goes by the items' values
    // and not by identity. A shorter bag, a differing item and null give 0; two empty bags are
    // equal.
    BagPtr a = bagOf({u"a", u"b"});
    BagPtr b = bagOf({u"a", u"b"});
    EXPECT_EQ(a->IsEqualBag(b.get()), 1);
    EXPECT_EQ(a->IsEqualBag(bagOf({u"a"}).get()), 0);
    EXPECT_EQ(a->IsEqualBag(bagOf({u"a", u"c"}).get()), 0);
    EXPECT_EQ(a->IsEqualBag(nullptr), 0);
    EXPECT_EQ(makeBag()->IsEqualBag(makeBag().get()), 1);
}

TEST_F(PictureBag, ItemsCompareEveryValue)
{
    BagPtr bag = makeBag();
    const uint8_t bytes[] = {1, 2, 3, 4};
    // The type 0x103 comes back as 3, its low byte. An item made from a record starts unmarked and
    // has its own copy of the bytes.
    PictureRecord record{0xDEAD, u"image/jpeg", 0x103, u"cover", 4, bytes};
    CTarnEditablePictureItem* made = nullptr;
    ASSERT_EQ(bag->CreateItemFromRecord(&record, &made), kOk);
    ItemPtr item(made);
    EXPECT_EQ(item->GetPictureType(), 3);
    EXPECT_EQ(item->IsModified(), 0);
    EXPECT_NE(item->GetData(), bytes);  // a copy
    EXPECT_EQ(bag->CreateItemFromRecord(nullptr, &made), kFail);
    EXPECT_EQ(bag->CreateItemFromRecord(&record, nullptr), kFail);
    EXPECT_EQ(countOf(bag.get()), 0u);  // made, not added

    CTarnEditablePictureItem* cloned = nullptr;
    ASSERT_EQ(item->CloneItem(&cloned), kOk);
    ItemPtr clone(cloned);
    EXPECT_EQ(clone->IsEqualItem(item.get()), 1);
    EXPECT_EQ(clone->IsModified(), 0);
    EXPECT_EQ(item->IsEqualItem(nullptr), kFail);
    EXPECT_EQ(item->CloneItem(nullptr), kFail);

    // Same length as the first array and different only in the last byte, so a comparison by size
    // alone would miss it.
    const uint8_t otherBytes[] = {1, 2, 3, 5};
    const std::function<void(CTarnEditablePictureItem*)> changes[] = {
        [](CTarnEditablePictureItem* i) { i->SetMimeType(u"image/png"); },
        [](CTarnEditablePictureItem* i) { i->SetPictureType(4); },
        [](CTarnEditablePictureItem* i) { i->SetDescription(u"back"); },
        [&](CTarnEditablePictureItem* i) { i->SetData(bytes, 3); },
        [&](CTarnEditablePictureItem* i) { i->SetData(otherBytes, 4); },
        [](CTarnEditablePictureItem* i) { i->SetData(nullptr, 4); },
    };
    // Each change is made to a fresh clone, so one setter at a time accounts for the difference.
    // Clones start unmarked, so the mark comes from that setter too.
    for (size_t c = 0; c < std::size(changes); ++c) {
        ASSERT_EQ(item->CloneItem(&cloned), kOk);
        ItemPtr changed(cloned);
        changes[c](changed.get());
        EXPECT_EQ(changed->IsEqualItem(item.get()), 0) << "change " << c;
        EXPECT_EQ(changed->IsModified(), 1) << "change " << c;
    }
}

TEST_F(PictureBag, ItemData)
{
    BagPtr bag = makeBag();
    ItemPtr item = makeItem(bag.get(), nullptr);
    EXPECT_EQ(std::u16string(item->GetMimeType()), u"");
    const char bytes[] = "picture bytes";
    // Fourteen bytes, since sizeof counts the closing zero. Offset 8 is then the start of "bytes"
    // and its zero, six bytes that lie inside the data being replaced.
    item->SetData(bytes, sizeof bytes);
    EXPECT_EQ(item->GetDataSize(), sizeof bytes);
    // The item's own bytes given back to it are kept, not freed first.
    item->SetData(item->GetData() + 8, 6);
    ASSERT_EQ(item->GetDataSize(), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item->GetData()), 6), std::string("bytes\0", 6));
    item->SetModified(0);
    // A null pointer empties the data whatever size is given with it.
    item->SetData(nullptr, 10);
    EXPECT_EQ(item->GetDataSize(), 0u);
    EXPECT_EQ(item->GetData(), nullptr);
    EXPECT_EQ(item->IsModified(), 1);
    item->SetDescription(u"own");
    item->SetDescription(item->GetDescription());
    EXPECT_EQ(std::u16string(item->GetDescription()), u"own");
}

}  // namespace
}  // namespace krs::test
