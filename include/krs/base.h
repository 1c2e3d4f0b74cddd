#pragma once

#include <krs/abi.h>
#include <krs/export.h>
#include <krs/id8.h>
#include <krs/platform/sync.h>
#include <krs/result.h>

#include <cstdint>

namespace krs {

// Slot order is the binary interface with plug-ins: append, never reorder.
class CTarnBase {
public:
    virtual uint32_t AddRef() noexcept = 0;                                 // 0
    // Returns the new count; 0 means the object destroyed itself.
    virtual uint32_t Release() noexcept = 0;                                // 1
    // On a match stores the interface, adds one reference and returns 0;
    // otherwise returns kNoInterface and leaves *out as it was.
    virtual int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept = 0; // 2
    virtual uint64_t GetClassId() noexcept = 0;                             // 3
    KRS_DESTRUCTOR_SLOT(CTarnBase);                                         // 4
};

// Value types of attributes.
enum AttributeType : uint32_t {
    kAttributeText = 0,     // zero-terminated UTF-16; byte size includes the terminator
    kAttributeInt32 = 1,    // 4 bytes
    kAttributeInt64 = 2,    // 8 bytes
    kAttributeBytes = 3,    // raw bytes, e.g. an audio format record
};

// "TNATTR  ": named values on an object. An unknown name, or a known name
// with another value type, gives kFail and changes nothing.
class CTarnAttribute : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnAttribute);

public:
    virtual int32_t SetAttribute(const char16_t* name, uint32_t type, const void* data,
                                 uint32_t byteSize) noexcept = 0;           // 5
    // For text and bytes a byte size of 0 asks for the size the value needs.
    virtual int32_t GetAttribute(const char16_t* name, uint32_t type, void* data,
                                 uint32_t* byteSize) noexcept = 0;          // 6
};

// Interface identifiers shared by many classes.
inline constexpr Id8 kIidBase = Id8("TNBASE  ");
inline constexpr Id8 kIidAttribute = Id8("TNATTR  ");

// The library's internal failure: one result code, thrown by value and
// caught by reference. Operations that return result codes catch it at the
// interface boundary; where an operation is documented to throw (file
// objects), it reaches the caller, so its type is shared across modules.
class KRS_SHARED_TYPE CTarnException {
public:
    int32_t code;
};

[[noreturn]] inline void throwCode(int32_t code) { throw CTarnException{code}; }

// Abstract lock.
class CBaseSync {
public:
    virtual int32_t Lock() noexcept = 0;                                    // 0
    virtual int32_t Unlock() noexcept = 0;                                  // 1
    KRS_DESTRUCTOR_SLOT(CBaseSync);                                         // 2
};

// A critical section; the holding thread may enter it again.
class CCritSync final : public Implements<CBaseSync> {
public:
    int32_t Lock() noexcept override
    {
        m_section.enter();
        return 1;
    }
    int32_t Unlock() noexcept override
    {
        m_section.leave();
        return 1;
    }

private:
    platform::CriticalSection m_section;
};

// Holds a lock for a scope, also while an exception passes.
class CSyncHolder {
public:
    explicit CSyncHolder(CBaseSync& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CSyncHolder() { m_lock.Unlock(); }
    CSyncHolder(const CSyncHolder&) = delete;
    CSyncHolder& operator=(const CSyncHolder&) = delete;

private:
    CBaseSync& m_lock;
};

}  // namespace krs
