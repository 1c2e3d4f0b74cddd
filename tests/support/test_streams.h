#pragma once

#include <krs/krs.h>

#include <cstdint>

namespace krs::test {

// A media type with its own PCM or float format, for packets and streams in
// tests. The record points into the object, so it is not copied or moved.
class TestFormat {
public:
    TestFormat(uint16_t channels, uint16_t bitsPerSample, uint32_t rate,
               uint16_t tag = kWaveFormatPcm);
    TestFormat(const TestFormat&) = delete;
    TestFormat& operator=(const TestFormat&) = delete;

    const MediaType* type() const { return &m_type; }
    MediaType* type() { return &m_type; }
    WAVEFORMATEX& format() { return m_format; }

private:
    WAVEFORMATEX m_format{};
    MediaType m_type{};
};

// A new "TNPACA  " packet from the running library; the caller releases it.
CTarnPacket2* newPacket();
// One allocated with the format and a capacity in frames.
CTarnPacket2* newPacket(const MediaType* type, uint32_t frames);

// A value in a unit, asked of a packet: the record's value after the call.
int64_t capacityIn(CTarnPacket* packet, uint32_t unit);
int64_t lengthIn(CTarnPacket* packet, uint32_t unit);
int64_t freeLengthIn(CTarnPacket* packet, uint32_t unit);

}  // namespace krs::test
