#pragma once

// Marks the library's exported entry points and the types whose identity must
// be shared across modules (an exception caught by type in a host or plug-in).
#if defined(_WIN32)
#  if defined(KRS_LIBRARY_BUILD)
#    define KRS_API __declspec(dllexport)
#  else
#    define KRS_API __declspec(dllimport)
#  endif
#  define KRS_SHARED_TYPE
#else
#  define KRS_API __attribute__((visibility("default")))
#  define KRS_SHARED_TYPE __attribute__((visibility("default")))
#endif
