#pragma once

#include "support/temp_folder.h"

#include <krs/krs.h>

#include <gtest/gtest.h>

namespace krs::test {

// A new object of a class through the system object, as the interface T.
template <class T>
T* createAs(Id8 classId, Id8 iid)
{
    void* object = nullptr;
    if (KRSGetInstanceW()->CreateObject(classId.first(), classId.second(), &object) < 0)
        return nullptr;
    auto* base = static_cast<CTarnBase*>(object);
    void* wanted = nullptr;
    const int32_t answer = base->QueryInterface(iid.first(), iid.second(), &wanted);
    base->Release();
    return answer < 0 ? nullptr : static_cast<T*>(wanted);
}

// The code a call throws as CTarnException; kOk when it throws nothing.
template <class F>
int32_t thrownBy(F&& call)
{
    try {
        call();
    } catch (const CTarnException& e) {
        return e.code;
    }
    return kOk;
}

}  // namespace krs::test
