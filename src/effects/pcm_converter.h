#pragma once

#include "effects/effecter.h"
#include "effects/pcm_format.h"
#include "effects/sample_rate_converter.h"

#include <memory>

namespace krs {

// "TNPCMC  ": converts the audio arriving from upstream into the destination
// format set with the attribute "SetDstFormat". On each start it compares
// the two and builds up to four stages: a two-to-one channel mix, the
// sample-rate converter, a sample-width kernel and a one-to-two channel
// duplication; packets then leave in a packet of its own in the destination
// format. Positions and durations passing through are rescaled to the
// destination format. Callers do not overlap a start or stop with a
// delivery or an attribute change; a seek may come while packets flow, so
// the rate stage's run and its reset after a seek take a lock of their own.
//
// The packet that ends the stream brings out the rate stage's tail first,
// in a packet of its own.
//
// Samples of every layout of the kernel table are converted, 32-bit integer
// and 64-bit float included; the rate stage filters those two as 32-bit
// float (they are converted to it first, and from it by the width stage).
// A source whose channel mask a plain destination record cannot carry
// keeps it: the output is that destination in the extensible record, with
// the source's mask, as long as the channel count stays. A conversion the
// stages cannot do (a channel change other than one to two or two to one,
// samples of no known layout) refuses the start with kNotImplemented.
//
// The rate stage is the tap-size interpolator unless the attribute
// "Resampler" asks for the high-quality one (<krs/effect.h>), which the
// start then builds; a rate pair that one does not take refuses the start
// with kNotImplemented rather than falling back, so that a host that asked
// for it never gets the other filter unknowingly.
class CTarnPCMConverter final : public CTarnEffecterImpl<CTarnAttribute> {
public:
    CTarnPCMConverter();
    ~CTarnPCMConverter() override;

    int32_t SetAttribute(const char16_t* name, uint32_t type, const void* data, uint32_t byteSize) noexcept override;
    int32_t GetAttribute(const char16_t* name, uint32_t type, void* data, uint32_t* byteSize) noexcept override;

    const MediaType* GetMediaType(CTarnPin* pin) noexcept override;
    int32_t GetDuration(CTarnPin* pin, LengthRecord* duration) noexcept override;
    int32_t GetPosition(CTarnPin* pin, LengthRecord* position) noexcept override;
    int32_t SetPosition(CTarnPin* pin, LengthRecord* position) noexcept override;
    int32_t SetState(CTarnPin* pin, uint32_t state) noexcept override;
    int32_t Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept override;

private:
    using Format = unsigned char[pcm::kFormatStorage];
    static WAVEFORMATEX& as(Format& f) { return *reinterpret_cast<WAVEFORMATEX*>(f); }
    static const WAVEFORMATEX& as(const Format& f) { return *reinterpret_cast<const WAVEFORMATEX*>(f); }
    const WAVEFORMATEX& source() const { return as(m_source); }
    // The output: the destination as set, with the source's channel mask
    // where it keeps one.
    const WAVEFORMATEX& destination() const { return as(m_output); }
    // Works out the output for what upstream delivers; rebuilds the media
    // type when it changed.
    void settleOutput(const WAVEFORMATEX& upstream);

    int32_t start(CTarnPin* pin);
    // Builds the stages for the current source and destination; false when
    // the pair cannot be converted (the start is then refused).
    int32_t buildChain(int32_t tapSize);
    void tearDown();
    int32_t tapSizeToUse() const;
    // Whether a position query passes unchanged.
    bool positionsPass(uint32_t unit) const;
    using Query = int32_t (CTarnStream::*)(CTarnPin*, LengthRecord*);
    int32_t rescaledQuery(CTarnPin* pin, LengthRecord* record, Query query);
    int32_t outputPacketFor(CTarnPacket* packet);
    int32_t repositionUpstream(CTarnPin* pin, LengthRecord* position);
    int32_t deliverHeld(CTarnPin* pin, uint32_t frames, uint32_t flags);

    Ref<CTarnPacket2> m_held;
    int64_t m_heldCapacity = 0;
    alignas(8) Format m_source = {};
    alignas(8) Format m_destination = {};  // as the host set it
    alignas(8) Format m_output = {};
    alignas(8) Format m_rateIn = {};
    alignas(8) Format m_rateOut = {};
    std::unique_ptr<CSampleRateConverter> m_rate;
    CCritSync m_rateLock;
    int32_t m_tapSize = 0;
    int32_t m_resampler = kResamplerTapSize;
    alignas(8) Format m_working = {};
    alignas(8) Format m_channelOut = {};
    std::unique_ptr<pcm::Mixer> m_channelStage;
    std::unique_ptr<pcm::KernelRecord> m_duplication;
    alignas(8) Format m_formatIn = {};
    alignas(8) Format m_formatOut = {};
    std::unique_ptr<pcm::KernelRecord> m_kernel;
    // 32-bit integer or 64-bit float to 32-bit float, before the rate stage.
    alignas(8) Format m_floatIn = {};
    alignas(8) Format m_floatOut = {};
    std::unique_ptr<pcm::KernelRecord> m_toFloat;
    uint32_t m_active = 0;
    // Which stages run, decided with the chain.
    bool m_mix = false, m_resample = false, m_widthChange = false, m_duplicate = false;
};

int32_t createPcmConverter(uint32_t first, uint32_t second, void** out);

}  // namespace krs
