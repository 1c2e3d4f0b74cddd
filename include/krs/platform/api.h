#pragma once

// Symbols of the platform layer that hosts, plug-ins and the library share.
// Everything else in libkrsplatform is hidden.
#if defined(_WIN32)
#  if defined(KRS_PLATFORM_BUILD)
#    define KRS_PLATFORM_API __declspec(dllexport)
#  else
#    define KRS_PLATFORM_API __declspec(dllimport)
#  endif
#else
#  define KRS_PLATFORM_API __attribute__((visibility("default")))
#endif
