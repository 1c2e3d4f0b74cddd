#pragma once

#include <krs/platform/api.h>

namespace krs::platform {

// A critical section: a lock that the thread holding it may enter again. Each
// enter, and each tryEnter that returned true, is matched by one leave on the
// same thread; another thread gets in after the last of them.
class KRS_PLATFORM_API CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter();
    // Enters when no other thread holds the section; never waits.
    bool tryEnter();
    void leave();

private:
    void* m_impl;
};

}  // namespace krs::platform
