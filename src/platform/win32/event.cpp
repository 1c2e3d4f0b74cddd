#include <krs/platform/event.h>

#include <windows.h>

namespace krs::platform {

namespace {
HANDLE native(EventHandle event) { return reinterpret_cast<HANDLE>(event); }
}  // namespace

EventHandle createEvent(bool manualReset, bool initiallySignalled)
{
    return reinterpret_cast<EventHandle>(CreateEventW(nullptr, manualReset, initiallySignalled, nullptr));
}

bool closeEvent(EventHandle event) { return event && CloseHandle(native(event)); }
bool setEvent(EventHandle event) { return SetEvent(native(event)); }
bool resetEvent(EventHandle event) { return ResetEvent(native(event)); }

uint32_t waitForEvent(EventHandle event, uint32_t milliseconds)
{
    return WaitForSingleObject(native(event), milliseconds);
}

uint32_t waitForAnyEvent(const EventHandle* events, uint32_t count, uint32_t milliseconds)
{
    if (count == 0 || count > kMaximumWaitObjects) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kWaitFailed;
    }
    HANDLE handles[kMaximumWaitObjects];
    for (uint32_t i = 0; i < count; ++i)
        handles[i] = native(events[i]);
    return WaitForMultipleObjects(count, handles, FALSE, milliseconds);
}

}  // namespace krs::platform
