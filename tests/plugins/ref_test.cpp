#include "support/library_session.h"

#include <krs/file.h>
#include <krs/ref.h>

#include <gtest/gtest.h>

#include <atomic>
#include <type_traits>

namespace krs::test {
namespace {

// A counted object that records its count and its end.
class Counted : public Implements<CTarnAttribute> {
public:
    explicit Counted(bool* destroyed) : m_destroyed(destroyed) {}
    uint32_t AddRef() noexcept override { return static_cast<uint32_t>(++m_refs); }
    uint32_t Release() noexcept override
    {
        const int32_t left = --m_refs;
        if (left == 0)
            delete this;
        return static_cast<uint32_t>(left);
    }
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override
    {
        if (Id8::fromWords(first, second) != kIidAttribute) {
            *out = this;  // a careless object: a holder must not trust this
            return kNoInterface;
        }
        AddRef();
        *out = static_cast<CTarnAttribute*>(this);
        return kOk;
    }
    uint64_t GetClassId() noexcept override { return 0; }
    int32_t SetAttribute(const char16_t*, uint32_t, const void*, uint32_t) noexcept override { return kFail; }
    int32_t GetAttribute(const char16_t*, uint32_t, void*, uint32_t*) noexcept override { return kFail; }
    int32_t refs() const { return m_refs; }

private:
    ~Counted() override { *m_destroyed = true; }
    std::atomic<int32_t> m_refs{1};
    bool* m_destroyed;
};

static_assert(!std::is_copy_constructible_v<Ref<CTarnBase>>);
static_assert(!std::is_convertible_v<Ref<CTarnBase>, CTarnBase*>, "no implicit raw pointer");
static_assert(std::is_convertible_v<Ref<CTarnAttribute>&&, Ref<CTarnBase>>, "a derived holder moves into a base one");
static_assert(!std::is_convertible_v<Ref<CTarnBase>&&, Ref<CTarnAttribute>>);

TEST(Ref, AdoptTakesTheReferenceAndAddRefAddsOne)
{
    bool destroyed = false;
    auto* object = new Counted(&destroyed);
    {
        auto adopted = Ref<Counted>::adopt(object);
        EXPECT_EQ(object->refs(), 1);
        {
            auto added = Ref<Counted>::addRef(object);
            EXPECT_EQ(object->refs(), 2);
            auto shared = added.share();
            EXPECT_EQ(object->refs(), 3);
            EXPECT_TRUE(shared == adopted);
        }
        EXPECT_EQ(object->refs(), 1);
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
}

TEST(Ref, MoveLeavesTheSourceEmptyAndReleasesOnce)
{
    bool first = false, second = false;
    auto a = Ref<Counted>::adopt(new Counted(&first));
    auto b = Ref<Counted>::adopt(new Counted(&second));
    Counted* held = a.get();
    b = std::move(a);  // b's object goes, a's moves over
    EXPECT_TRUE(second);
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), held);
    EXPECT_EQ(held->refs(), 1);
    auto& same = b;
    b = std::move(same);  // a self-move keeps what is held
    EXPECT_EQ(b.get(), held);
    EXPECT_EQ(held->refs(), 1);
    Ref<CTarnBase> base(std::move(b));
    EXPECT_FALSE(b);
    EXPECT_EQ(held->refs(), 1);
    base.reset();
    EXPECT_TRUE(first);
    base.reset();  // an empty holder has nothing to release
}

TEST(Ref, PutReleasesWhatWasHeldAndDetachGivesTheReferenceAway)
{
    bool first = false, second = false;
    auto holder = Ref<Counted>::adopt(new Counted(&first));
    Counted** slot = holder.put();
    EXPECT_TRUE(first);
    EXPECT_EQ(*slot, nullptr);
    *slot = new Counted(&second);
    Counted* given = holder.detach();
    EXPECT_FALSE(holder);
    EXPECT_EQ(given->refs(), 1);
    EXPECT_FALSE(second);
    given->Release();
    EXPECT_TRUE(second);
}

TEST(Ref, QueryDoesNotTrustAFailedAnswer)
{
    bool destroyed = false;
    auto object = Ref<Counted>::adopt(new Counted(&destroyed));
    EXPECT_FALSE(query<CTarnFile>(object.get(), kIidFile));
    EXPECT_EQ(object->refs(), 1);
    auto attributes = query<CTarnAttribute>(object.get(), kIidAttribute);
    EXPECT_TRUE(attributes);
    EXPECT_EQ(object->refs(), 2);
    EXPECT_FALSE(query<CTarnAttribute>(nullptr, kIidAttribute));
}

TEST(Ref, CreateGoesThroughTheSystemObject)
{
    LibrarySession session;
    int32_t result = kFail;
    auto file = create<CTarnFile>(kClassRawFile, kIidFile, &result);
    EXPECT_EQ(result, kOk);
    ASSERT_TRUE(file);
    EXPECT_EQ(Id8::fromValue(file->GetClassId()), kClassRawFile);
    // A class that does not answer the interface, and one that is not there.
    EXPECT_FALSE(create<CTarnRiffFile>(&session.system(), kClassRawFile, kClassRiffFile, &result));
    EXPECT_EQ(result, kNoInterface);
    EXPECT_FALSE(create<CTarnFile>(&session.system(), Id8("NOCLASS "), kIidFile, &result));
    EXPECT_LT(result, 0);
    EXPECT_FALSE(create<CTarnFile>(nullptr, kClassRawFile, kIidFile, &result));
    EXPECT_EQ(result, kFail);
}

}  // namespace
}  // namespace krs::test
