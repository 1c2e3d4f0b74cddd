#include "core/enum_objects.h"

#include "core/library.h"
#include "core/system.h"

#include <krs/guard.h>
#include <krs/platform/text.h>
#include <krs/system.h>

#include <algorithm>
#include <new>

namespace krs {

namespace {

CTarnSystem* currentSystem() { return KRSGetInstanceW(); }

// Copies at most count - 1 characters and a terminator; the length copied.
int32_t copyText(const char16_t* text, char16_t* buffer, uint32_t count)
{
    const size_t length = platform::textLength(text);
    if (!buffer)
        return 0;
    // count must be at least 1, since 0 - 1 would wrap to the largest uint32_t; the callers return
    // earlier for 0. With count 4, "Tarnwave" is cut to "Tar" plus the terminator and 3 is
    // returned.
    const auto copied = static_cast<uint32_t>(std::min<size_t>(length, count - 1));
    std::copy_n(text, copied, buffer);
    buffer[copied] = 0;
    return static_cast<int32_t>(copied);
}

// The three texts after the display name answer alike.
int32_t laterText(const KRSClassInfo* current, const char16_t* KRSClassInfo::*field,
                  char16_t* buffer, uint32_t count)
{
    if (!current || !(current->*field))
        return 0;
    // A count of 0 asks for the length, which leaves out the terminator: the buffer for the second
    // call needs one character more.
    if (count == 0)
        return static_cast<int32_t>(platform::textLength(current->*field));
    return copyText(current->*field, buffer, count);
}

}  // namespace

uint32_t CTarnEnumObjectsImpl::AddRef() noexcept { return m_refs.add(); }

uint32_t CTarnEnumObjectsImpl::Release() noexcept { return m_refs.releaseOf(this); }

int32_t CTarnEnumObjectsImpl::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    if (id != kIidEnum && id != kClassEnumObjects)
        return kNoInterface;
    *out = static_cast<CTarnEnumObjects*>(this);
    AddRef();
    return kOk;
}

uint64_t CTarnEnumObjectsImpl::GetClassId() noexcept { return kClassEnumObjects.value(); }

bool CTarnEnumObjectsImpl::passes(const KRSClassInfo* info) const
{
    // A null entry never passes, so a hole in the table is skipped rather than ending the walk. A
    // blank filter lets every category through.
    return info && (m_filter.isBlank() || info->category == m_filter);
}

int32_t CTarnEnumObjectsImpl::GetCount() noexcept
{
    if (m_count != -1)
        return m_count;
    CTarnSystem* system = currentSystem();
    if (!system)
        return 0;
    int32_t count = 0;
    const int32_t total = system->GetClassCount();
    for (int32_t i = 0; i < total; ++i)
        if (passes(system->GetClass(static_cast<uint32_t>(i))))
            ++count;
    m_count = count;
    return count;
}

int32_t CTarnEnumObjectsImpl::Rewind() noexcept
{
    m_index = -1;
    return kOk;
}

int32_t CTarnEnumObjectsImpl::Next() noexcept
{
    if (CTarnSystem* system = currentSystem()) {
        const int32_t total = system->GetClassCount();
        for (int32_t i = m_index + 1; i < total; ++i) {
            const KRSClassInfo* info = system->GetClass(static_cast<uint32_t>(i));
            if (passes(info)) {
                m_index = i;
                m_current = info;
                return kOk;
            }
        }
    }
    m_current = nullptr;
    return kNoCurrentClass;
}

int32_t CTarnEnumObjectsImpl::SetFilter(uint32_t first, uint32_t second) noexcept
{
    m_filter = Id8::fromWords(first, second);
    m_count = -1;
    m_index = -1;
    m_current = nullptr;
    return GetCount();
}

uint32_t CTarnEnumObjectsImpl::GetMerit() noexcept { return m_current ? m_current->merit : 0; }

uint64_t CTarnEnumObjectsImpl::GetObjectClass() noexcept
{
    return m_current ? m_current->classId.value() : kBlankId.value();
}

uint64_t CTarnEnumObjectsImpl::GetObjectCategory() noexcept
{
    return m_current ? m_current->category.value() : kBlankId.value();
}

int32_t CTarnEnumObjectsImpl::callClassFunction(int slot, uint32_t argument)
{
    // callClassFunction belongs to the implementation and not to the public interface, so the cast
    // relies on library::instance() being a CTarnSystemImpl.
    auto* system = static_cast<CTarnSystemImpl*>(library::instance());
    if (!m_current || !system)
        return kNoCurrentClass;
    uint32_t result = 0;
    // The return value tells whether there was a function to call; what that function answered
    // comes back separately in result.
    if (!system->callClassFunction(m_current, slot, argument, &result))
        return kNoClassFunction;
    return static_cast<int32_t>(result);
}

int32_t CTarnEnumObjectsImpl::CallClassFunction1(uint32_t argument) noexcept
{
    return guarded([&]() -> int32_t { return callClassFunction(1, argument); });
}

int32_t CTarnEnumObjectsImpl::CallClassFunction2(uint32_t argument) noexcept
{
    return guarded([&]() -> int32_t { return callClassFunction(2, argument); });
}

int32_t CTarnEnumObjectsImpl::GetDisplayName(char16_t* buffer, uint32_t count) noexcept
{
    if (!m_current)
        return kNoCurrentClass;
    if (!m_current->displayName || count == 0)
        return 0;
    return copyText(m_current->displayName, buffer, count);
}

int32_t CTarnEnumObjectsImpl::GetSecondText(char16_t* buffer, uint32_t count) noexcept
{
    return laterText(m_current, &KRSClassInfo::secondText, buffer, count);
}

int32_t CTarnEnumObjectsImpl::GetExtensions(char16_t* buffer, uint32_t count) noexcept
{
    return laterText(m_current, &KRSClassInfo::extensions, buffer, count);
}

int32_t CTarnEnumObjectsImpl::GetFourthText(char16_t* buffer, uint32_t count) noexcept
{
    return laterText(m_current, &KRSClassInfo::fourthText, buffer, count);
}

int32_t CTarnEnumObjectsImpl::GetRecordValue() noexcept
{
    if (!m_current)
        return kNoCurrentClass;
    return static_cast<int32_t>(m_current->recordValue);
}

int32_t createEnumObjects(uint32_t first, uint32_t second, void** out)
{
    if (Id8::fromWords(first, second) != kClassEnumObjects || !out)
        return kFail;
    // The non-throwing form lets a failed allocation leave as a result code instead of an
    // exception.
    auto* enumerator = new (std::nothrow) CTarnEnumObjectsImpl();
    if (!enumerator)
        return kOutOfMemory;
    *out = static_cast<CTarnEnumObjects*>(enumerator);
    return kOk;
}

}  // namespace krs
