#pragma once

#include "media/raw_file.h"

#include <krs/file.h>
#include <krs/platform/mmio.h>

#include <string>
#include <vector>

namespace krs {

// "TNRFFIL ": a file walked and written as RIFF chunks, over the platform's
// RIFF file functions. Positions and offsets are 64-bit, whole: RIFF sizes
// are unsigned 32-bit, so a WAVE file reaches beyond 4 GiB (its data chunk
// up to 4 GiB - 1 bytes), and a seek goes where its offset says. Chunks are
// entered and created where their data starts below 4 GiB, as the records'
// 32-bit data offsets require.
class CTarnRiffFileImpl final : public FileObject<CTarnRiffFile> {
public:
    CTarnRiffFileImpl() = default;
    ~CTarnRiffFileImpl() override;

    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override { return kClassRiffFile.value(); }

    void Open(uint32_t mode) override;
    void Close() override;
    uint32_t Read(void* buffer, uint32_t byteCount) override;
    uint32_t Write(const void* buffer, uint32_t byteCount) override;
    int64_t Seek(int64_t offset, uint32_t origin) override;
    int64_t GetPosition() override;
    int32_t Truncate() noexcept override { return 0; }
    int32_t IsOpen() noexcept override { return m_handle ? 1 : 0; }

    int32_t CreateChunkById(uint32_t chunkId, uint32_t flags) override;
    int32_t CreateChunk(MMCKINFO* chunk, uint32_t flags) override;
    int32_t DescendById(uint32_t chunkId, uint32_t flags) override;
    int32_t Descend(MMCKINFO* chunk, uint32_t flags) override;
    int32_t Ascend() override;
    MMCKINFO* GetCurrentChunk() override;
    int32_t GetIoInfo(MMIOINFO* info) noexcept override;
    int32_t SetIoInfo(const MMIOINFO* info) noexcept override;
    int32_t GetChunkDepth() noexcept override { return static_cast<int32_t>(m_chunks.size()); }

private:
    void requireOpen() const;

    platform::MmioHandle m_handle = nullptr;
    std::vector<MMCKINFO> m_chunks;  // entered chunks, innermost last
};

int32_t createRiffFile(uint32_t first, uint32_t second, void** out);

}  // namespace krs
