#include <krs/platform/error.h>

#include <windows.h>

namespace krs::platform {

// The layer's calls are the system's own here, so their last error is the
// thread's Windows last error.
uint32_t lastError() { return GetLastError(); }
void setLastError(uint32_t error) { SetLastError(error); }

}  // namespace krs::platform
