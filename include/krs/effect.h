#pragma once

#include <krs/base.h>
#include <krs/stream.h>

#include <cstdint>

namespace krs {

// "TNEFCT  ": the stream interface of an effecter, a stream with one input
// and one output pin that changes the audio passing through. It adds no
// operation to CTarnStream; the identifier tells effecters apart from other
// streams.
class CTarnEffecter : public CTarnStream {};

// "T GECTL ": the control of the graphic equalizer. No lock is taken: each
// value is one plain store that the next delivery reads, so band gains take
// effect at the next packet and the master gain at once.
class CTarnGEQControl : public CTarnBase {
public:
    // Ten gains in dB, band 1 (31.5 Hz) first; no limits apply. Returns 0.
    virtual int32_t SetGains(const double* gains) = 0;                  // 5
    // Writes the ten stored gains. Returns 0.
    virtual int32_t GetGains(double* gains) = 0;                        // 6
    // 0 passes packets through untouched, 1 processes them. Returns 0.
    virtual int32_t SetEnable(int32_t enable) = 0;                      // 7
    virtual int32_t GetEnable() = 0;                                    // 8
    // Applied within -60 ... +20 dB. Returns 0.
    virtual int32_t SetMasterGain(double dB) = 0;                       // 9
    // The value given, as a float, not the one applied.
    virtual float GetMasterGain() = 0;                                  // 10
};

inline constexpr Id8 kIidEffecter = Id8("TNEFCT  ");
inline constexpr Id8 kClassGraphicEqualizer = Id8("TNGEQ   ");
inline constexpr Id8 kIidGEQControl = Id8("T GECTL ");
// The PCM converter answers its attributes through CTarnAttribute:
// "SetDstFormat" (raw bytes: the destination WAVEFORMATEX or
// WAVEFORMATEXTENSIBLE) and "TapSize" (32-bit integer, 0 = from the profile).
inline constexpr Id8 kClassPcmConverter = Id8("TNPCMC  ");

}  // namespace krs
