#pragma once

// The skeleton of this project's renderers (the outputs and the writers): a
// stream with one input pin that answers the renderer control "TNCTRL  " and
// chooses its format in the negotiation of its input pin.
//
//     class Output final : public RendererStream<Output, CTarnStreamRenderer, CTarnVolumeControl> {
//         friend RendererStream;  // reaches the hooks below
//         …
//     };
//
// `Interface` is the stream interface the class presents first (a writer's
// also answers "TNWRTE  "); `Faces` are the further interfaces it answers,
// which its otherInterface() hands out. What the skeleton does itself:
// counting, QueryInterface, the negotiation callback, GetState and the
// control's pause, seek and state slots as every renderer has them. The
// class keeps its format in m_format under m_lock, and gives the hooks it
// needs; each has a default here:
//
// - takeFormat(type): adopts a type's format, or says false. The default
//   takes linear PCM of any width (linearPcmOf).
// - formatSettled(): true when the format can no longer change (a writer
//   whose file has its header): the negotiation then takes no type.
// - otherInterface(id): the interface for one of Faces, or null.
// - canPause(): false when there is nothing to pause (a writer without a
//   file); Pause then fails and changes nothing.
//
// The hooks run with m_lock held.

#include "common/plugin_stream.h"

#include <krs/guard.h>

#include <cstdint>
#include <mutex>
#include <type_traits>

namespace krs::plugins {

template <class Derived, class Interface, class... Faces>
class RendererStream : public PluginStream<Interface>,
                       public Implements<CTarnRendererControl, CTarnBaseStreamCallback, Faces...> {
public:
    uint32_t AddRef() noexcept override { return PluginStream<Interface>::AddRef(); }
    uint32_t Release() noexcept override { return PluginStream<Interface>::Release(); }
    uint64_t GetClassId() noexcept override { return PluginStream<Interface>::GetClassId(); }
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override
    {
        const Id8 id = Id8::fromWords(first, second);
        void* face = nullptr;
        if (id == kIidStream || (kWrites && id == kIidWriter) || id == kIidRenderer ||
            id.value() == GetClassId() || id == kIidBase)
            face = static_cast<Interface*>(this);
        else if (id == kIidRendererControl)
            face = static_cast<CTarnRendererControl*>(this);
        else
            face = derived().otherInterface(id);
        if (!face)
            return kNoInterface;
        *out = face;
        AddRef();
        return kOk;
    }

    // Renderer control.
    int32_t Pause() noexcept override
    {
        return guarded([&]() -> int32_t {
            {
                std::lock_guard lock(m_lock);
                if (!derived().canPause())
                    return kFail;
                m_state = kStatePaused;
            }
            return this->inputPin()->SetState(this->self(), kStatePaused);
        });
    }
    uint32_t GetState() noexcept override
    {
        std::lock_guard lock(m_lock);
        return m_state;
    }
    // A renderer that keeps no count of its own that a seek moves lets the
    // seek go up the chain.
    int32_t SetPosition(LengthRecord* position) noexcept override
    {
        return this->inputPin()->SetPosition(this->self(), position);
    }
    using PluginStream<Interface>::GetState;
    using PluginStream<Interface>::SetPosition;

    // Negotiation: the first type offered whose format the renderer takes.
    void BeginNegotiation(uint32_t) noexcept override {}
    void EndNegotiation(int32_t) noexcept override {}
    int32_t ChooseMediaType(const MediaType* types, int32_t* countThenIndex) noexcept override
    {
        std::lock_guard lock(m_lock);
        const int32_t count = *countThenIndex;
        *countThenIndex = -1;
        if (derived().formatSettled())
            return kFail;
        for (int32_t i = 0; types && i < count; ++i) {
            if (derived().takeFormat(&types[i])) {
                *countThenIndex = i;
                return kOk;
            }
        }
        return kFail;
    }
    int32_t TranslateMediaTypes(const MediaType*, int32_t, const MediaType**, int32_t*) noexcept override
    {
        return kOk;
    }

protected:
    // The states of the control, which are also those each renderer passes
    // up its chain.
    static constexpr uint32_t kStateStopped = 0;
    static constexpr uint32_t kStatePlaying = 1;
    static constexpr uint32_t kStatePaused = 2;

    explicit RendererStream(Id8 classId) : PluginStream<Interface>(classId, 1, 0)
    {
        if (this->m_base)
            this->m_base->SetCallback(this);
    }
    ~RendererStream() override = default;

    // The hooks' defaults.
    bool takeFormat(const MediaType* type)
    {
        if (!linearPcmOf(type, &m_format))
            return false;
        m_haveFormat = true;
        return true;
    }
    bool formatSettled() const { return false; }
    void* otherInterface(Id8) { return nullptr; }
    bool canPause() const { return true; }

    // Under m_lock: the format of the first packet, in a graph that was
    // connected without this renderer's choice; false when it has none the
    // renderer takes.
    bool formatFrom(CTarnPacket* packet)
    {
        return m_haveFormat || derived().takeFormat(packet->GetMediaType());
    }
    // Under m_lock: the state a stop leaves, unless Close has come first,
    // whose state stays.
    void stoppedAs(uint32_t state)
    {
        if (m_state != kRendererStateClosed)
            m_state = state;
    }

    // The renderer's state, between the delivering thread and the control.
    std::mutex m_lock;
    bool m_haveFormat = false;
    WAVEFORMATEXTENSIBLE m_format{};
    uint32_t m_state = kStateStopped;

private:
    static constexpr bool kWrites = std::is_same_v<Interface, CTarnStreamWriter>;

    Derived& derived() { return static_cast<Derived&>(*this); }
};

}  // namespace krs::plugins
