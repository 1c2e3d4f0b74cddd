#pragma once

#include <krs/base.h>
#include <krs/id8.h>

#include <cstdint>

namespace krs {

// The controls of the three noise-reduction effecters. Each is answered by
// QueryInterface on the effecter for its control identifier. SetLevel takes
// the effecter's engine lock; SetEnable and GetEnable take none (the flag is
// one plain store that the next delivery reads). An effecter is created
// disabled: packets pass through untouched until SetEnable(1).

// "TNNRHUMC": mains hum, nineteen notches on the harmonics of the hum
// frequency (60 Hz until told otherwise) and a fixed damped low-pass.
class CTarnNRHumControl : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnNRHumControl);

public:
    // Notch width: 5 (narrowest, the setting at creation) … 1000; values
    // outside are clamped. A new value clears the filter history. Returns 0.
    virtual int32_t SetLevel(int32_t level) noexcept = 0;                  // 5
    // The value given, unclamped; 0 until set.
    virtual int32_t GetLevel() noexcept = 0;                               // 6
    virtual int32_t SetEnable(int32_t enable) noexcept = 0;                // 7
    virtual int32_t GetEnable() noexcept = 0;                              // 8
    // The hum's fundamental in Hz; ends a pending auto-detection. 0,
    // negative and non-finite frequencies are refused with 0x80004005 and
    // change nothing.
    virtual int32_t SetHumFrequency(float hz) noexcept = 0;                // 9
    // 50 or 60 from the first channel of frames frames of audio in the
    // format of the last start; changes nothing. Before the first start it
    // answers the current frequency.
    virtual int32_t DetectHumFrequency(const void* buffer, int32_t frames) noexcept = 0; // 10
    // Non-zero: the next enabled, non-empty packet decides 50 or 60 Hz, once.
    virtual int32_t SetAutoDetect(int32_t enable) noexcept = 0;            // 11
};

// "TNNRHISC": hiss, a Butterworth low-pass whose cut-off falls as the level
// rises (a quarter of the rate at 0 … 19, a two-hundredth from 1000 up).
class CTarnNRHissControl : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnNRHissControl);

public:
    // Returns 0.
    virtual int32_t SetLevel(int32_t level) noexcept = 0; // 5
    // The value given; 0 until set.
    virtual int32_t GetLevel() noexcept = 0;       // 6
    virtual int32_t SetEnable(int32_t enable) noexcept = 0; // 7
    virtual int32_t GetEnable() noexcept = 0;      // 8
};

// The ways the crackle effecter can find and repair clicks (SetMethod).
// Crossfade, the setting at creation: bursts where the second difference
// stands far above its local average, each filled by an autoregressive
// prediction from the audio before it and one from the audio after it,
// cross-faded. Least squares: an impulse detector whose threshold follows
// the audio's own prediction error, and the missing samples solved from the
// audio on both sides at once (least-squares autoregressive interpolation);
// it repairs more clicks, and more closely. Both run one 50 ms block behind
// the input and take the same levels.
inline constexpr int32_t kCrackleMethodCrossfade = 0;
inline constexpr int32_t kCrackleMethodLeastSquares = 1;

// "TNNRCKLC": clicks and crackle. The output runs one 50 ms block behind the
// input; the block held back comes out before the packet that ends the
// stream and when the effect is switched off.
class CTarnNRCrackleControl : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnNRCrackleControl);

public:
    // Sensitivity: larger levels find more clicks; the thresholds at
    // creation are those of level 500. Returns 0.
    virtual int32_t SetLevel(int32_t level) noexcept = 0; // 5
    // The value given; 0 until set.
    virtual int32_t GetLevel() noexcept = 0;       // 6
    virtual int32_t SetEnable(int32_t enable) noexcept = 0; // 7
    virtual int32_t GetEnable() noexcept = 0;      // 8
    // The clicks repaired since the stream last started (the format
    // capture), counted per channel: a click on both channels of a stereo
    // file counts twice. A burst the detector found but let through (one
    // that repeats with the music, or one it could not model) is not
    // counted. Read only; takes the engine lock.
    virtual int64_t GetRepairedClickCount() noexcept = 0; // 9
    // One of the kCrackleMethod values above, used from the next time the
    // stream starts from stopped (the format capture) on; the level applies
    // to either. Other values are refused with 0x80004005 and change
    // nothing. Returns 0.
    virtual int32_t SetMethod(int32_t method) noexcept = 0; // 10
    // The method set last; kCrackleMethodCrossfade until set.
    virtual int32_t GetMethod() noexcept = 0;      // 11
};

inline constexpr Id8 kClassHumReducer = Id8("TNNRHUM ");
inline constexpr Id8 kIidNRHumControl = Id8("TNNRHUMC");
inline constexpr Id8 kClassHissReducer = Id8("TNNRHIS ");
inline constexpr Id8 kIidNRHissControl = Id8("TNNRHISC");
inline constexpr Id8 kClassCrackleReducer = Id8("TNNRCKL ");
inline constexpr Id8 kIidNRCrackleControl = Id8("TNNRCKLC");

}  // namespace krs
