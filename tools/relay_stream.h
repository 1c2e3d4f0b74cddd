#pragma once

#include <krs/guard.h>
#include <krs/krs.h>
#include <krs/stream_forward.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace krs::tool {

// A pass-through stream of the tool's own, placed in a graph to see every
// packet go by: an embedded base stream does the pins and the negotiation,
// and a hook decides what goes on downstream.
class RelayStream final : public CTarnStreamForwarder<CTarnStream> {
public:
    // Called on the delivering thread with the relay, the arriving pin and
    // the packet; its result is Deliver's. `forward` hands a packet on.
    using Hook = std::function<int32_t(RelayStream& relay, CTarnPin* pin, CTarnPacket* packet)>;

    // Null when the library cannot make the base stream or its pins.
    static RelayStream* create(Hook hook);

    int32_t forward(CTarnPin* pin, CTarnPacket* packet) { return m_base->Deliver(pin, packet); }
    // What the stream upstream of this one offers.
    const MediaType* upstreamType() { return m_base->GetMediaType(nullptr); }

    uint32_t AddRef() noexcept override;
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override;
    // A hook's exception (a buffer that cannot grow) becomes its result code.
    int32_t Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept override
    {
        return guarded([&] { return m_hook(*this, pin, packet); });
    }

private:
    RelayStream(CTarnBaseStream2* base, Hook hook) : m_base(base), m_hook(std::move(hook))
    {
        forwardTo(base);
    }
    ~RelayStream() override;

    std::atomic<uint32_t> m_refs{1};
    CTarnBaseStream2* m_base;
    Hook m_hook;
};

}  // namespace krs::tool
