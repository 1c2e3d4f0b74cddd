#include <krs/platform/sync.h>

#include <mutex>

namespace krs::platform {

namespace {
std::recursive_mutex& mutexOf(void* impl) { return *static_cast<std::recursive_mutex*>(impl); }
}  // namespace

// The mutex lives behind a pointer so that the class's size and layout do not
// depend on the standard library a host or plug-in was built with.
CriticalSection::CriticalSection() : m_impl(new std::recursive_mutex) {}
CriticalSection::~CriticalSection() { delete static_cast<std::recursive_mutex*>(m_impl); }

void CriticalSection::enter() { mutexOf(m_impl).lock(); }
bool CriticalSection::tryEnter() { return mutexOf(m_impl).try_lock(); }
void CriticalSection::leave() { mutexOf(m_impl).unlock(); }

}  // namespace krs::platform
