#include "graph/stream_lock.h"

namespace krs {

// Not counted: the manager that embeds the lock owns it. The answers are
// non-zero so that no caller takes the lock for destroyed.
uint32_t CTarnStreamLockImpl::AddRef() { return 1; }
uint32_t CTarnStreamLockImpl::Release() { return 1; }

int32_t CTarnStreamLockImpl::QueryInterface(uint32_t, uint32_t, void**) { return kNoInterface; }

uint64_t CTarnStreamLockImpl::GetClassId() { return kStreamLockClassValue; }

int32_t CTarnStreamLockImpl::LockStream(uint32_t) { return kOk; }
int32_t CTarnStreamLockImpl::UnlockStream() { return kOk; }
uint32_t CTarnStreamLockImpl::GetLockState() { return m_state; }

}  // namespace krs
