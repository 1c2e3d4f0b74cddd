#include "graph/stream_lock.h"

namespace krs {

// Not counted: the manager that embeds the lock owns it. The answers are
// non-zero so that no caller takes the lock for destroyed.
uint32_t CTarnStreamLockImpl::AddRef() noexcept { return 1; }
uint32_t CTarnStreamLockImpl::Release() noexcept { return 1; }

int32_t CTarnStreamLockImpl::QueryInterface(uint32_t, uint32_t, void**) noexcept { return kNoInterface; }

uint64_t CTarnStreamLockImpl::GetClassId() noexcept { return kStreamLockClassValue; }

int32_t CTarnStreamLockImpl::LockStream(uint32_t) noexcept { return kOk; }
int32_t CTarnStreamLockImpl::UnlockStream() noexcept { return kOk; }
uint32_t CTarnStreamLockImpl::GetLockState() noexcept { return m_state; }

}  // namespace krs
