#pragma once

#include <cstdint>

namespace krs::platform {

// Handles are opaque values that the layer hands out and looks up again; they
// are never dereferenced by callers, and a stale one is detected, not followed.
using ModuleHandle = struct ModuleTag*;
using WindowHandle = struct WindowTag*;

// Window message parameters are pointer-sized, as on Windows.
using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;

// Windows error numbers that the layer reports for failed calls.
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;
inline constexpr uint32_t kErrorClassAlreadyExists = 1410;
inline constexpr uint32_t kErrorClassDoesNotExist = 1411;
inline constexpr uint32_t kErrorInvalidWindowHandle = 1400;
inline constexpr uint32_t kErrorNotEnoughQuota = 1816;

}  // namespace krs::platform
