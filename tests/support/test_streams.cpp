#include "support/test_streams.h"

#include <gtest/gtest.h>

namespace krs::test {

TestFormat::TestFormat(uint16_t channels, uint16_t bitsPerSample, uint32_t rate, uint16_t tag)
{
    m_format.wFormatTag = tag;
    m_format.nChannels = channels;
    m_format.nSamplesPerSec = rate;
    m_format.nBlockAlign = static_cast<uint16_t>(channels * ((bitsPerSample + 7) / 8));
    m_format.nAvgBytesPerSec = rate * m_format.nBlockAlign;
    m_format.wBitsPerSample = bitsPerSample;
    m_format.cbSize = 0;
    m_type = MediaType{1, 1, 1, 0, sizeof(WAVEFORMATEX), &m_format};
}

CTarnPacket2* newPacket()
{
    const Id8 id("TNPACA  ");
    void* out = nullptr;
    EXPECT_EQ(KRSGetInstanceW()->CreateObject(id.first(), id.second(), &out), kOk);
    return static_cast<CTarnPacket2*>(out);
}

CTarnPacket2* newPacket(const MediaType* type, uint32_t frames)
{
    CTarnPacket2* packet = newPacket();
    const LengthRecord capacity{kUnitFrames, frames};
    EXPECT_EQ(packet->Allocate(type, &capacity), kOk);
    return packet;
}

namespace {
template <class Get>
int64_t askIn(uint32_t unit, Get get)
{
    LengthRecord record{unit, -12345};
    EXPECT_EQ(get(&record), kOk);
    EXPECT_EQ(record.unit, unit);
    return record.value;
}
}  // namespace

int64_t capacityIn(CTarnPacket* packet, uint32_t unit)
{
    return askIn(unit, [&](LengthRecord* r) { return packet->GetCapacity(r); });
}
int64_t lengthIn(CTarnPacket* packet, uint32_t unit)
{
    return askIn(unit, [&](LengthRecord* r) { return packet->GetLength(r); });
}
int64_t freeLengthIn(CTarnPacket* packet, uint32_t unit)
{
    return askIn(unit, [&](LengthRecord* r) { return packet->GetFreeLength(r); });
}

}  // namespace krs::test
