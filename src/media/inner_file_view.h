#pragma once

#include <krs/file.h>

#include <cstdint>

namespace krs {

// The file slots of a reader that shows a part of a bigger file: they go to
// that inner file, with positions counted from the start of the part. The
// reader sets the inner file, the part's offset and its size when it parses.
template <class Interface, class Inner>
class CInnerFileView : public Implements<Interface> {
public:
    void Close() override { inner().Close(); }
    uint32_t Write(const void*, uint32_t) override { return 0; }
    int64_t GetPosition() override { return m_file ? m_file->GetPosition() - m_dataOffset : 0; }
    int64_t GetSize() noexcept override { return static_cast<int64_t>(m_dataSize); }
    int32_t Truncate() noexcept override { return m_file && m_file->IsWritable() ? m_file->Truncate() : 0; }
    int32_t Exists() noexcept override { return m_file ? m_file->Exists() : 0; }
    int32_t IsOpen() noexcept override { return m_file ? m_file->IsOpen() : 0; }
    int32_t IsWritable() noexcept override { return m_file ? m_file->IsWritable() : 0; }
    uint32_t GetFileName(char16_t* buffer, uint32_t count) override
    {
        return inner().GetFileName(buffer, count);
    }
    void SetFileName(const char16_t* name) override { inner().SetFileName(name); }

    int32_t GetFile(CTarnFile** out) noexcept override
    {
        if (!m_file || !out)
            return kFail;
        m_file->AddRef();
        *out = m_file;
        return kOk;
    }
    int32_t Reserved1(uint32_t) noexcept override { return kFail; }
    int32_t Reserved2() noexcept override { return 0; }

protected:
    // The slots that cannot answer without a file throw.
    Inner& inner()
    {
        if (!m_file)
            throwCode(kFail);
        return *m_file;
    }

    Inner* m_file = nullptr;
    uint64_t m_dataSize = 0;
    uint32_t m_dataOffset = 0;
};

}  // namespace krs
