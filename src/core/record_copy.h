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
    // The largest block a record may need. A record is a short description;
    // anything that adds up to more, or whose sizes wrap, is a damaged
    // record, refused rather than trusted.
    static constexpr size_t kMaxBlockSize = size_t{1} << 20;

    // Copies the caller's record, whose size the caller has checked to be at
    // least sizeof(KRSClassInfo); null when the sizes it claims are refused.
    // A record without a media type list is stored with a count of 0.
    static std::unique_ptr<RecordCopy> make(const KRSClassInfo& info);

    KRSClassInfo* info() { return reinterpret_cast<KRSClassInfo*>(m_block.get()); }
    const KRSClassInfo* info() const { return reinterpret_cast<const KRSClassInfo*>(m_block.get()); }
    size_t blockSize() const { return m_size; }

private:
    RecordCopy(std::unique_ptr<std::byte[]> block, size_t size)
        : m_block(std::move(block)), m_size(size)
    {
    }

    std::unique_ptr<std::byte[]> m_block;
    size_t m_size = 0;
};

}  // namespace krs
