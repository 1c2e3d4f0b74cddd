#pragma once

#include "core/object.h"

#include <krs/file.h>
#include <krs/guard.h>
#include <krs/platform/file.h>

#include <string>

namespace krs {

// GetFileName of the file objects: the name's length for a null buffer;
// otherwise at most count characters of it, the rest of the buffer zeroed
// (no terminator when the name fills it), and again the full length.
uint32_t copyFileName(const std::u16string& name, char16_t* buffer, uint32_t count);

// True when the file can be opened for reading by an opener that shares
// only reading: it exists and nobody holds it open for writing.
bool fileExists(const std::u16string& name);

// A failed file call, in the Win32 form of the caller's result codes. A call
// that failed without an error number still fails.
[[noreturn]] void throwLastFileError();

// What the raw and the RIFF file have in common: a count, a name, the mode
// of the last open and the size found by it, and no attributes of their own.
template <class Interface>
class FileObject : public Implements<Interface, CTarnAttribute> {
public:
    uint32_t AddRef() noexcept override { return m_refs.add(); }
    uint32_t Release() noexcept override { return m_refs.releaseOf(this); }

    int64_t GetSize() noexcept override { return static_cast<int64_t>(m_size); }
    int32_t Exists() noexcept override
    {
        return guarded(0, [&]() -> int32_t {
            return this->IsOpen() || fileExists(m_name) ? 1 : 0;
        });
    }
    int32_t IsWritable() noexcept override
    {
        const uint32_t access = m_mode & 0xF;
        return access == kOpenReadWrite || access == kOpenCreate ? 1 : 0;
    }
    uint32_t GetFileName(char16_t* buffer, uint32_t count) override
    {
        return copyFileName(m_name, buffer, count);
    }
    void SetFileName(const char16_t* name) override
    {
        m_name = name ? std::u16string(name) : std::u16string();
    }

    int32_t SetAttribute(const char16_t*, uint32_t, const void*, uint32_t) noexcept override { return kFail; }
    int32_t GetAttribute(const char16_t*, uint32_t, void*, uint32_t*) noexcept override { return kFail; }

protected:
    RefCount m_refs;
    std::u16string m_name;
    uint32_t m_mode = 0;
    uint64_t m_size = 0;  // found at open; the RIFF file keeps it after close
};

// "TNRAFIL ": a file over the platform's file handles.
class CTarnFileImpl final : public FileObject<CTarnFile> {
public:
    CTarnFileImpl() = default;
    ~CTarnFileImpl() override;

    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override { return kClassRawFile.value(); }

    void Open(uint32_t mode) override;
    void Close() override;
    uint32_t Read(void* buffer, uint32_t byteCount) override;
    uint32_t Write(const void* buffer, uint32_t byteCount) override;
    int64_t Seek(int64_t offset, uint32_t origin) override;
    int64_t GetPosition() override;
    int32_t Truncate() noexcept override;
    int32_t IsOpen() noexcept override { return m_handle ? 1 : 0; }

private:
    platform::FileHandle m_handle = nullptr;
};

int32_t createRawFile(uint32_t first, uint32_t second, void** out);

}  // namespace krs
