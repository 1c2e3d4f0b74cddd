#pragma once

#include <krs/manager.h>

#include <cstdint>

namespace krs {

// "T SRLK  ": the placeholder lock that lives and dies with its manager.
// Nothing sets its field, so it reports 0.
class CTarnStreamLockImpl final : public Implements<CTarnStreamLock> {
public:
    uint32_t AddRef() noexcept override;
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override;

    int32_t LockStream(uint32_t value) noexcept override;
    int32_t UnlockStream() noexcept override;
    uint32_t GetLockState() noexcept override;

private:
    uint32_t m_state = 0;
};

}  // namespace krs
