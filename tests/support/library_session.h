#pragma once

#include <krs/krs.h>

#include <gtest/gtest.h>

namespace krs::test {

// Starts the library for one test and shuts it down at the end, checking
// that both calls succeed.
class LibrarySession {
public:
    explicit LibrarySession(CTarnProfile* profile = nullptr, uint32_t flags = 0,
                            const void* appInfo = nullptr)
    {
        EXPECT_EQ(KRSInitializeW(0, profile, 0, flags, appInfo), kOk);
    }
    ~LibrarySession() { EXPECT_EQ(KRSUninitializeW(), kOk); }
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    CTarnSystem& system() { return *KRSGetInstanceW(); }
};

// The functions object of the running library.
inline CTarnFunctions* functionsObject()
{
    void* out = nullptr;
    EXPECT_EQ(KRSGetInstanceW()->CreateObject(kClassFunctions.first(), kClassFunctions.second(), &out),
              kOk);
    return static_cast<CTarnFunctions*>(out);
}

}  // namespace krs::test
