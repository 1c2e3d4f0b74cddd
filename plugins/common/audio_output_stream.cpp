#include "common/audio_output_stream.h"

#include <cstring>

namespace krs::plugins {

void applyVolume(uint8_t* bytes, size_t count, const WAVEFORMATEX& format, uint32_t volume)
{
    const double gain = volume / 100.0;
    const SampleLayout layout = sampleLayoutOf(format);
    const size_t width = layout.bits / 8;
    for (size_t at = 0; at + width <= count; at += width) {
        uint8_t* s = bytes + at;
        if (layout.isFloat && width == 4) {
            float v;
            std::memcpy(&v, s, 4);
            v = static_cast<float>(v * gain);
            std::memcpy(s, &v, 4);
        } else if (layout.isFloat) {
            double v;
            std::memcpy(&v, s, 8);
            v *= gain;
            std::memcpy(s, &v, 8);
        } else if (width == 1) {
            *s = static_cast<uint8_t>(128 + static_cast<int>((*s - 128) * gain));
        } else {
            // Little-endian signed integers of 2, 3 or 4 bytes.
            int64_t v = 0;
            for (size_t i = 0; i < width; ++i)
                v |= int64_t{s[i]} << (8 * i);
            const int shift = static_cast<int>(64 - 8 * width);
            v = (v << shift) >> shift;
            v = static_cast<int64_t>(static_cast<double>(v) * gain);
            for (size_t i = 0; i < width; ++i)
                s[i] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
}

}  // namespace krs::plugins
