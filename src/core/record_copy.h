#pragma once

#include <krs/classinfo.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace krs {

// The registry's own copy of a class registration record: one block that
// holds the record's `size` bytes, its media type records and their format
// bytes, and its four texts, with every pointer of the copy aimed into the
// block. Each part starts at the alignment its type needs, so a module's
// odd record size never leaves a media type record misaligned.
class RecordCopy {
public:
    // Copies the caller's record. The caller has already checked that
    // info.size is at least sizeof(KRSClassInfo).
    explicit RecordCopy(const KRSClassInfo& info);

    KRSClassInfo* info() { return reinterpret_cast<KRSClassInfo*>(m_block.get()); }
    const KRSClassInfo* info() const { return reinterpret_cast<const KRSClassInfo*>(m_block.get()); }
    size_t blockSize() const { return m_size; }

private:
    std::unique_ptr<std::byte[]> m_block;
    size_t m_size = 0;
};

}  // namespace krs
