#pragma once

#include "effects/audio_processor.h"

#include <krs/media.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace krs {

// Rules for classifying, comparing, copying and rewriting audio formats, and
// the in-place kernels that change sample width and channel count. Formats
// live in 40-byte storage owned by the caller (room for the extensible form).
namespace pcm {

inline constexpr size_t kFormatStorage = sizeof(WAVEFORMATEXTENSIBLE);

enum class Kind { None, Integer, Float };

// The standard media subformats {0000000k-0000-0010-8000-00AA00389B71}.
KrsGuid standardSubformat(uint16_t k);

Kind kindOf(const WAVEFORMATEX& format);
// The valid-bits field of an extensible PCM or float format, else the bits
// per sample.
uint16_t validBits(const WAVEFORMATEX& format);

// The sample layouts the kernels convert between. The kind decides what 32
// bits mean: integer PCM (tag 1 or the PCM subformat) of 32 bits is S32,
// never float. 20 valid bits in 3-byte containers are S20; other valid
// bits within a container take the container's layout.
enum class Width { None, U8, S16, S20, S24, S32, F32, F64 };
Width widthOf(const WAVEFORMATEX& format);
// Bytes of one sample of the layout (0 for None).
constexpr unsigned bytesOf(Width width)
{
    switch (width) {
    case Width::U8: return 1;
    case Width::S16: return 2;
    case Width::S20:
    case Width::S24: return 3;
    case Width::S32:
    case Width::F32: return 4;
    case Width::F64: return 8;
    default: return 0;
    }
}
// Bytes the copy rule takes from a format of this tag.
size_t copySize(const WAVEFORMATEX& format);

// Copies by the copy rule into 40-byte storage, taking no more than
// `available` bytes of the source (a short source leaves zeros behind).
void copy(void* storage, const WAVEFORMATEX* source, size_t available = kFormatStorage);
// 0 when equal by the byte rule; the compared span never leaves the 40-byte
// storage, whatever the extension size claims.
int compare(const WAVEFORMATEX& a, const WAVEFORMATEX& b);
bool equivalent(const WAVEFORMATEX& a, const WAVEFORMATEX& b);

bool buildFloat(WAVEFORMATEX& format, uint16_t channels, uint32_t rate, uint16_t bits);
bool buildExtensible(WAVEFORMATEXTENSIBLE& format, Kind kind, uint16_t channels, uint32_t rate,
                     uint16_t bits, uint16_t valid, uint32_t mask);
uint32_t defaultChannelMask(uint16_t channels);
// 0 keeps the current value. Fails for formats without a kind and for float
// widths other than 32 and 64.
bool reshape(WAVEFORMATEX& format, uint16_t bits, uint16_t channels, uint32_t rate);
// A new sample width of the same kind; the kind changes only where the width
// does not exist in it (integer samples of 64 bits become float, float
// samples below 32 bits become integer). 32-bit integer stays integer.
bool changeBits(WAVEFORMATEX& format, uint16_t bits);
// Gives `format` the samples of `like` (kind, bits, valid bits), keeping its
// own channels and rate, and its channel mask when it has one (else the
// mask of `like` when the counts agree). The record is extensible when
// either of them is. False when `like` has no kind.
bool takeSampleOf(WAVEFORMATEX& format, const WAVEFORMATEX& like);

// A 16-byte record on i386: the formats a kernel converts between and the
// kernel itself. The out-of-place slot is kept for the record's layout;
// nothing calls it.
struct KernelRecord;
using Kernel = void (*)(const KernelRecord* record, void* buffer, uint32_t frames);
struct KernelRecord {
    const WAVEFORMATEX* in;
    const WAVEFORMATEX* out;
    Kernel inPlace;
    Kernel outOfPlace;
};
#if defined(__i386__)
static_assert(sizeof(KernelRecord) == 16);
#endif

// The kernel for a change of sample width; its in-place slot is null where
// the data is already right. Both formats must outlive the record.
std::unique_ptr<KernelRecord> selectWidthKernel(const WAVEFORMATEX* in, const WAVEFORMATEX* out);
// Mono-to-stereo duplication of 3-byte samples, for 20- and 24-bit output.
std::unique_ptr<KernelRecord> selectDuplicationKernel(const WAVEFORMATEX* in,
                                                      const WAVEFORMATEX* out);

// The channel stage: two-to-one mix and one-to-two duplication. The mix
// reads and writes every layout of the kernel table; 32-bit integer and
// 64-bit float samples are mixed in double precision, which holds their
// mean exactly before the truncation.
class Mixer final : public CAudioProcessor {
public:
    // Frame i of the output is the mean of samples 2i and 2i + 1 of the
    // input; in and out may be the same buffer.
    void mixDown(const void* in, uint32_t frames, void* out) const;
    // Sample i of the output width goes to 2i and 2i + 1, from the back.
    void duplicate(void* buffer, uint32_t frames) const;
};

}  // namespace pcm

}  // namespace krs
