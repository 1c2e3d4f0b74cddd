#pragma once

#include <krs/platform/api.h>

#include <cstdint>

namespace krs::platform {

// The calling thread's last Windows error number, set by the layer's calls
// that fail (and left alone by those that succeed), as GetLastError reports.
KRS_PLATFORM_API uint32_t lastError();
KRS_PLATFORM_API void setLastError(uint32_t error);

}  // namespace krs::platform
