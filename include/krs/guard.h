#pragma once

// No exception leaves a slot that returns a result, nor an exported entry
// point: their callers may be built by another compiler, with another
// runtime, where an exception arriving from our code ends the process. Such
// slots are declared noexcept (so an override that forgets it does not
// compile) and run whatever can throw inside guarded():
//
//     int32_t Thing::Load(const char16_t* name) noexcept
//     {
//         return guarded([&] { return m_table.load(name); });
//     }
//     uint32_t Thing::GetCount() noexcept
//     {
//         return guarded(uint32_t{0}, [&] { return countEntries(); });
//     }
//
// The file objects' slots that are documented to throw (krs/file.h) are the
// exception to the rule, and keep throwing.

#include <krs/base.h>
#include <krs/result.h>

#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace krs {

// The result code of the exception being handled: CTarnException gives its
// code, a failed allocation kOutOfMemory, any other standard exception
// kFail, anything else kUnexpected. Only for use inside a catch block.
inline int32_t currentExceptionCode() noexcept
{
    try {
        throw;
    } catch (const CTarnException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (const std::exception&) {
        return kFail;
    } catch (...) {
        return kUnexpected;
    }
}

// Runs a body that returns a result code (or nothing, which is kOk) and
// gives the code of whatever it throws instead.
template <class Body>
int32_t guarded(Body&& body) noexcept
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
            body();
            return kOk;
        } else {
            return body();
        }
    } catch (...) {
        return currentExceptionCode();
    }
}

// For a slot whose result is not a code: `failed` when the body throws.
template <class Result, class Body>
Result guarded(Result failed, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return failed;
    }
}

}  // namespace krs
