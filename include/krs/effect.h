#pragma once

#include <krs/base.h>
#include <krs/stream.h>

#include <cstdint>

namespace krs {

// "TNEFCT  ": the stream interface of an effecter, a stream with one input
// and one output pin that changes the audio passing through. It adds no
// operation to CTarnStream; the identifier tells effecters apart from other
// streams.
class CTarnEffecter : public CTarnStream {
    KRS_INHERITED_DESTRUCTOR(CTarnEffecter);
};

// "T GECTL ": the control of the graphic equalizer. No lock is taken: each
// value is one plain store that the next delivery reads, so band gains take
// effect at the next packet and the master gain at once.
class CTarnGEQControl : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnGEQControl);

public:
    // Ten gains in dB, band 1 (31.5 Hz) first; no limits apply. Returns 0.
    virtual int32_t SetGains(const double* gains) noexcept = 0;         // 5
    // Writes the ten stored gains. Returns 0.
    virtual int32_t GetGains(double* gains) noexcept = 0;               // 6
    // 0 passes packets through untouched, 1 processes them. Returns 0.
    virtual int32_t SetEnable(int32_t enable) noexcept = 0;             // 7
    virtual int32_t GetEnable() noexcept = 0;                           // 8
    // Applied within -60 ... +20 dB. Returns 0.
    virtual int32_t SetMasterGain(double dB) noexcept = 0;              // 9
    // The value given, as a float, not the one applied.
    virtual float GetMasterGain() noexcept = 0;                         // 10
};

inline constexpr Id8 kIidEffecter = Id8("TNEFCT  ");
inline constexpr Id8 kClassGraphicEqualizer = Id8("TNGEQ   ");
inline constexpr Id8 kIidGEQControl = Id8("T GECTL ");
// The PCM converter answers its attributes through CTarnAttribute:
// "SetDstFormat" (raw bytes: the destination WAVEFORMATEX or
// WAVEFORMATEXTENSIBLE), "TapSize" (32-bit integer, 0 = from the profile)
// and "Resampler" (32-bit integer, one of the two below; read at each start).
inline constexpr Id8 kClassPcmConverter = Id8("TNPCMC  ");
// The windowed-sinc interpolator whose width is the tap size: the default.
inline constexpr int32_t kResamplerTapSize = 0;
// A filter flat within 0.1 dB to 0.9 of the lower Nyquist frequency and
// 120 dB down from that frequency up, for mastering work; the tap size does
// not apply. Its delay is taken out, so positions, durations and frame
// counts are those of the default (N input frames give ceil(N × fo / fi)
// output frames once the stream has ended). Integer samples come out
// rounded to the nearest value. Rate pairs it does not take (a rate above
// 768 kHz, more than 1024 channels, downsampling by more than about 97
// times) refuse the start with 0x80004001.
inline constexpr int32_t kResamplerHighQuality = 1;

}  // namespace krs
