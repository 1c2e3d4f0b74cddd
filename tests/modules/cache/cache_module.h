#pragma once

#include <atomic>

// What the module cache test modules let a test observe. A test holds a load
// of its own of a module, so that the state survives the library's loads and
// releases of it.
struct CacheModuleState {
    int starts;           // calls of the entry point
    std::atomic<int> functionCalls;  // calls of any class function, from any thread
    int terminations[2];  // per class of the module
    int created;          // objects made by the factory
};

using CacheModuleStateProc = CacheModuleState* (*)();
inline constexpr char kCacheModuleStateName[] = "KRSTestCacheState";
