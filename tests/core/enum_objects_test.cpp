/*
 * Walks an enumerator over the table of registered classes and checks what it reports at each
 * position. One is created through the library instance, optionally narrowed with SetFilter, moved
 * with Next, and read through getters that speak for the class it stands on. Before the first step
 * and after the last it stands on no class, and the getters answer with blank ids, zero or
 * kNoCurrentClass. Each test starts a LibrarySession before making its enumerator and releases the
 * enumerator as its last step.
 */
#include "support/library_session.h"

#include <krs/krs.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace krs;
using krs::test::LibrarySession;

namespace {

// Hands the caller a reference to release. A failed creation is recorded here without ending the
// test, because ASSERT macros cannot be used in a function that returns a value; callers therefore
// check the pointer for null themselves.
CTarnEnumObjects* makeEnumerator()
{
    void* out = nullptr;
    EXPECT_EQ(KRSGetInstanceW()->CreateObject(kClassEnumObjects.first(), kClassEnumObjects.second(),
                                              &out),
              kOk);
    return static_cast<CTarnEnumObjects*>(out);
}

// Starts from wherever the enumerator stands and does not rewind. The walk ends at the first
// result other than kOk, which leaves the enumerator on no class.
std::vector<std::string> visit(CTarnEnumObjects& enumerator)
{
    std::vector<std::string> ids;
    while (enumerator.Next() == kOk)
        ids.push_back(Id8::fromValue(enumerator.GetObjectClass()).toString());
    return ids;
}

uint32_t doubled(uint32_t argument) { return argument * 2; }
// Unsigned arithmetic wraps, so an argument of 5 gives 0xFFFFFFFB, which reads as -5 once taken as
// int32_t.
uint32_t negated(uint32_t argument) { return 0u - argument; }

TEST(EnumObjects, WalksEveryClassOrOneCategory)
{
    LibrarySession session;
    CTarnEnumObjects* enumerator = makeEnumerator();
    ASSERT_NE(enumerator, nullptr);
    EXPECT_EQ(enumerator->GetCount(), session.system().GetClassCount());
    // The number of classes a new session has registered; adding or removing one changes this
    // figure and the size checked next.
    EXPECT_EQ(enumerator->GetCount(), 24);
    EXPECT_EQ(visit(*enumerator).size(), 24u);
    // visit has already met the end once. A further step gives the end result again and does not
    // start over.
    EXPECT_EQ(enumerator->Next(), kNoCurrentClass);

    // The result is the number of classes in the category. The enumerator stood past the end and
    // is not rewound, so the full list that follows also proves that a new filter restarts the
    // walk.
    EXPECT_EQ(enumerator->SetFilter(kCategoryEffect.first(), kCategoryEffect.second()), 5);
    EXPECT_EQ(visit(*enumerator),
              (std::vector<std::string>{"TNPCMC  ", "TNGEQ   ", "TNNRHIS ", "TNNRHUM ", "TNNRCKL "}));
    EXPECT_EQ(enumerator->GetObjectClass(), kBlankId.value());  // stands on no class again
    EXPECT_EQ(enumerator->SetFilter(kCategoryFile.first(), kCategoryFile.second()), 4);

    // Rewind goes back to before the first class but keeps the filter: the next step still lands
    // in the file category.
    enumerator->Rewind();
    ASSERT_EQ(enumerator->Next(), kOk);
    EXPECT_EQ(Id8::fromValue(enumerator->GetObjectClass()), Id8("TNRAFIL "));
    EXPECT_EQ(Id8::fromValue(enumerator->GetObjectCategory()), kCategoryFile);
    enumerator->Release();
}

TEST(EnumObjects, IdentityAndTheStateBeforeTheFirstStep)
{
    LibrarySession session;
    CTarnEnumObjects* enumerator = makeEnumerator();
    ASSERT_NE(enumerator, nullptr);
    EXPECT_EQ(enumerator->GetClassId(), kClassEnumObjects.value());
    for (Id8 id : {kIidEnum, kClassEnumObjects}) {
        void* out = nullptr;
        ASSERT_EQ(enumerator->QueryInterface(id.first(), id.second(), &out), kOk);
        // Both ids must lead to the same address, the CTarnEnum part of the object. The Release
        // that follows gives back the reference QueryInterface added.
        EXPECT_EQ(out, static_cast<CTarnEnum*>(enumerator));
        enumerator->Release();
    }
    // A marker value: a refused query has to leave the caller's pointer untouched, not set it to
    // null.
    void* out = this;
    EXPECT_EQ(enumerator->QueryInterface(kIidBase.first(), kIidBase.second(), &out), kNoInterface);
    EXPECT_EQ(out, this);

    char16_t buffer[8] = {u'#'};
    EXPECT_EQ(enumerator->GetMerit(), 0u);
    EXPECT_EQ(enumerator->GetObjectClass(), kBlankId.value());
    EXPECT_EQ(enumerator->GetObjectCategory(), kBlankId.value());
    EXPECT_EQ(enumerator->GetDisplayName(buffer, 8), kNoCurrentClass);
    // With no current class this getter answers 0, as for an empty text, while GetDisplayName
    // reports kNoCurrentClass. Neither may write, so the '#' stays in the buffer.
    EXPECT_EQ(enumerator->GetSecondText(buffer, 8), 0);
    EXPECT_EQ(enumerator->GetRecordValue(), kNoCurrentClass);
    EXPECT_EQ(enumerator->CallClassFunction1(1), kNoCurrentClass);
    EXPECT_EQ(buffer[0], u'#');
    enumerator->Release();
}

TEST(EnumObjects, ReadsTheEqualizersRecord)
{
    LibrarySession session;
    CTarnEnumObjects* enumerator = makeEnumerator();
    ASSERT_NE(enumerator, nullptr);
    enumerator->SetFilter(kCategoryEffect.first(), kCategoryEffect.second());
    // The equalizer is the second effect class, so this step just passes the first one.
    enumerator->Next();
    ASSERT_EQ(enumerator->Next(), kOk);
    ASSERT_EQ(Id8::fromValue(enumerator->GetObjectClass()), Id8("TNGEQ   "));
    EXPECT_EQ(enumerator->GetMerit(), 200u);
    // Without a buffer the display name gives 0 although it has 26 characters; GetSecondText, in
    // contrast, gives its length in that case.
    EXPECT_EQ(enumerator->GetDisplayName(nullptr, 0), 0);
    EXPECT_EQ(enumerator->GetSecondText(nullptr, 0), 0);  // empty text
    EXPECT_EQ(enumerator->GetExtensions(nullptr, 0), 0);  // no list
    EXPECT_EQ(enumerator->CallClassFunction1(1), kNoClassFunction);
    EXPECT_EQ(enumerator->CallClassFunction2(1), kNoClassFunction);
    EXPECT_EQ(enumerator->GetRecordValue(), 0);

    char16_t name[64];
    EXPECT_EQ(enumerator->GetDisplayName(name, 64), 26);
    EXPECT_EQ(std::u16string(name), u"Tarnwave Graphic Equalizer");
    // One element more than the size passed on. Of the 8 announced, 7 take characters and one the
    // terminator, so the '#' at index 8 must survive.
    char16_t small[9] = {};
    small[8] = u'#';
    EXPECT_EQ(enumerator->GetDisplayName(small, 8), 7);
    EXPECT_EQ(std::u16string(small), u"Tarnwav");
    EXPECT_EQ(small[8], u'#');
    enumerator->Release();
}

TEST(EnumObjects, CallsClassFunctionsAndKeepsItsCountPerFilter)
{
    LibrarySession session;
    CTarnEnumObjects* enumerator = makeEnumerator();
    ASSERT_NE(enumerator, nullptr);
    const Id8 category("TTESTCAT");
    // The category has no class yet, so the count stored with this filter is 0.
    EXPECT_EQ(enumerator->SetFilter(category.first(), category.second()), 0);

    KRSClassInfo info{};
    info.size = sizeof info;
    info.merit = 77;
    info.classId = Id8("TTESTFN ");
    info.category = category;
    info.classFunction1 = doubled;
    info.classFunction2 = negated;
    info.displayName = u"With functions";
    info.secondText = u"second";
    info.extensions = u"ab;cd";
    info.fourthText = u"4";
    info.recordValue = 0x12345678;
    ASSERT_EQ(session.system().RegisterClass(&info), kOk);

    // Counted once per filter, but Next finds what came later.
    EXPECT_EQ(enumerator->GetCount(), 0);
    ASSERT_EQ(enumerator->Next(), kOk);
    // Runs doubled from the record: 21 * 2 = 42.
    EXPECT_EQ(enumerator->CallClassFunction1(21), 42);
    EXPECT_EQ(enumerator->CallClassFunction2(5), -5);
    EXPECT_EQ(enumerator->GetMerit(), 77u);
    EXPECT_EQ(enumerator->GetRecordValue(), 0x12345678);
    char16_t text[16];
    // A null buffer asks for the length alone, 6 for "second".
    EXPECT_EQ(enumerator->GetSecondText(nullptr, 0), 6);
    EXPECT_EQ(enumerator->GetExtensions(text, 16), 5);
    EXPECT_EQ(std::u16string(text), u"ab;cd");
    EXPECT_EQ(enumerator->GetFourthText(text, 16), 1);
    // Setting the same filter again counts afresh, so the class registered in between turns the 0
    // into 1.
    EXPECT_EQ(enumerator->SetFilter(category.first(), category.second()), 1);
    enumerator->Release();
}

}  // namespace
