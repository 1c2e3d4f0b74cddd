#pragma once

// Marks the library's exported entry points and the types whose identity must
// be shared across modules (an exception caught by type in a host or plug-in).
// On Windows the eight entry points are plain C functions with the cdecl
// convention (the caller pops the arguments), exported under their
// undecorated names by the library's module-definition file; that is the
// convention an MSVC-built host declares them with (__cdecl). Slots of the
// interfaces are member functions and so __thiscall, as that compiler makes
// them; the destructor slot is one entry, as there (krs/abi.h); no slot
// returns a structure by value, none is variadic, and no two virtual
// functions of an interface share a name.
//
// Exceptions. No exported function lets an exception out: each returns a
// result code (kOutOfMemory for a failed allocation, krs/guard.h) or null. Neither
// does any slot declared noexcept, which is every slot but the throwing file
// slots (krs/file.h) and the worker's PostCommand and SendCommand
// (krs/worker.h). Those throw CTarnException, which a caller built with this
// toolchain and its runtime DLLs catches by type; for a caller built with
// another compiler, an exception ends the process, so it keeps to the
// noexcept slots. The same holds the other way round: a plug-in or host
// object handed to the library must not throw from any slot.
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

// What a plug-in module exports: its entry point KRSInitializeModuleW.
#if defined(_WIN32)
#  define KRS_MODULE_EXPORT __declspec(dllexport)
#else
#  define KRS_MODULE_EXPORT __attribute__((visibility("default")))
#endif
