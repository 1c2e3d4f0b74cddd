#pragma once

// The buffer output "TNBUFO  ", a plug-in renderer that hands the audio of
// its graph to the host in memory instead of playing it.
//
// A host opens a manager with the renderer class "TNBUFO  " (the manager puts
// the PCM converter in front of it, so the host may choose the format with
// the converter's "SetDstFormat"), asks the renderer for "TNBUFRD " and reads
// from another thread while the graph plays:
//
//     CTarnBufferOutputReader* out = ...;   // QueryInterface("TNBUFRD ")
//     manager->Play();
//     uint8_t block[4096];
//     while (uint32_t n = out->Read(block, sizeof block, kInfinite))
//         consume(block, n);                // 0: the source has ended
//
// The output holds at most its capacity; a full output holds the delivering
// thread back until the host reads, so nothing is dropped.

#include <krs/base.h>
#include <krs/media.h>

#include <cstdint>

namespace krs {

class CTarnBufferOutputReader : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnBufferOutputReader);

public:
    // The negotiated format (kFail before the graph is connected); at most
    // *byteSize bytes are copied and *byteSize becomes the format's size.
    virtual int32_t GetFormat(WAVEFORMATEX* format, uint32_t* byteSize) noexcept = 0; // 5
    // Whole frames only: waits up to `milliseconds` (kInfinite: no limit) for
    // audio and returns the bytes copied, 0 on a time-out or once the output
    // is stopped and empty.
    virtual uint32_t Read(void* buffer, uint32_t byteCount,
                          uint32_t milliseconds) noexcept = 0;                    // 6
    // Bytes waiting to be read.
    virtual uint32_t GetAvailable() noexcept = 0;                                 // 7
    // 1 once the graph was stopped (its source ended, or the host stopped it)
    // and every byte has been read; Play clears it.
    virtual int32_t IsFinished() noexcept = 0;                                    // 8
    // Bytes the output holds before it holds the delivery back; at least one
    // packet's worth is always taken. 1 MiB at first.
    virtual void SetCapacity(uint32_t bytes) noexcept = 0;                        // 9
};

inline constexpr Id8 kIidBufferOutputReader = Id8("TNBUFRD ");

}  // namespace krs
