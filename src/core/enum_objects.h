#pragma once

#include "core/object.h"

#include <krs/classinfo.h>
#include <krs/enum.h>

namespace krs {

// "T ENMOB ": walks the system object's class table in table order.
class CTarnEnumObjectsImpl final : public Implements<CTarnEnumObjects> {
public:
    uint32_t AddRef() noexcept override;
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override;

    int32_t GetCount() noexcept override;
    int32_t Rewind() noexcept override;
    int32_t Next() noexcept override;
    int32_t SetFilter(uint32_t first, uint32_t second) noexcept override;

    uint32_t GetMerit() noexcept override;
    uint64_t GetObjectClass() noexcept override;
    uint64_t GetObjectCategory() noexcept override;
    int32_t CallClassFunction1(uint32_t argument) noexcept override;
    int32_t CallClassFunction2(uint32_t argument) noexcept override;
    int32_t GetDisplayName(char16_t* buffer, uint32_t count) noexcept override;
    int32_t GetSecondText(char16_t* buffer, uint32_t count) noexcept override;
    int32_t GetExtensions(char16_t* buffer, uint32_t count) noexcept override;
    int32_t GetFourthText(char16_t* buffer, uint32_t count) noexcept override;
    int32_t GetRecordValue() noexcept override;

private:
    bool passes(const KRSClassInfo* info) const;
    // slot is 1 or 2, for the class function of that number.
    int32_t callClassFunction(int slot, uint32_t argument);

    RefCount m_refs;
    Id8 m_filter = kBlankId;
    // One before the first entry, because Next starts at m_index + 1.
    int32_t m_index = -1;
    int32_t m_count = -1;                       // -1 while not counted
    // Borrowed, not owned; null before the first successful Next, after one that finds nothing and
    // after SetFilter.
    const KRSClassInfo* m_current = nullptr;    // the registry's copy
};

// The factory of "T ENMOB ".
int32_t createEnumObjects(uint32_t first, uint32_t second, void** out);

}  // namespace krs
