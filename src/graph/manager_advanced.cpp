#include "graph/manager.h"

#include "core/library.h"

#include <krs/functions.h>
#include <krs/system.h>

#include <algorithm>

namespace krs {

namespace {

// Returns null rather than throwing, because its callers answer with kFail.
CTarnFunctions* functionsObject()
{
    CTarnSystem* system = library::instance();
    void* out = nullptr;
    if (!system ||
        failed(system->CreateObject(kClassFunctions.first(), kClassFunctions.second(), &out)))
        return nullptr;
    return static_cast<CTarnFunctions*>(out);  // not counted
}

// The first pin of the direction that has no peer, with a reference.
Ref<CTarnPin> freePin(CTarnStream* stream, bool output)
{
    const int32_t count = output ? stream->GetOutputPinCount() : stream->GetInputPinCount();
    for (int32_t i = 0; i < count; ++i) {
        auto pin = Ref<CTarnPin>::adopt(output ? stream->GetOutputPin(i) : stream->GetInputPin(i));
        if (!pin)
            continue;
        auto peer = Ref<CTarnPin>::adopt(pin->GetPeer());
        if (!peer)
            return pin;
    }
    return {};
}

template <class T>
int32_t getRole(T* field, T** out)
{
    if (!field || !out)
        return kFail;
    // The caller gets a reference of its own and must release it. With an empty role *out stays
    // unchanged.
    field->AddRef();
    *out = field;
    return kOk;
}

template <class T>
bool sameObject(T* field, CTarnBase* object)
{
    // Comparing as CTarnBase* matches the conversion made when the object was added to the list. A
    // second interface of the same object may have another address and then counts as a separate
    // entry.
    return field && static_cast<CTarnBase*>(field) == object;
}

}  // namespace

int32_t CTarnManagerImpl::RemoveObject(CTarnBase* object) noexcept
{
    auto it = std::find(m_objects.begin(), m_objects.end(), object);
    if (!object || it == m_objects.end())
        return kFail;
    m_objects.erase(it);
    if (Ref<CTarnStream> stream = query<CTarnStream>(object, kIidStream))
        stream->SetManager(nullptr);
    // A role field is borrowed from the list: once the list lets go of the
    // object, the field must not hand it out again.
    if (std::find(m_objects.begin(), m_objects.end(), object) == m_objects.end())
        forgetRoles(object);
    object->Release();
    return kOk;
}

int32_t CTarnManagerImpl::RemoveObjectAt(int32_t index) noexcept
{
    CTarnBase* object = GetObject(index);
    return object ? RemoveObject(object) : kFail;
}

void CTarnManagerImpl::forgetRoles(CTarnBase* object)
{
    // These tests are independent, with no else between them, because one pointer may fill several
    // roles, such as reader and effect.
    if (sameObject(m_reader, object))
        m_reader = nullptr;
    if (sameObject(m_renderer, object))
        m_renderer = nullptr;
    if (sameObject(m_control.load(std::memory_order_relaxed), object))
        m_control.store(nullptr, std::memory_order_release);
    if (sameObject(m_probe, object))
        m_probe = nullptr;
    if (sameObject(m_volume, object))
        m_volume = nullptr;
    if (sameObject(m_equalizer, object))
        m_equalizer = nullptr;
    if (sameObject(m_effect, object))
        m_effect = nullptr;
}

int32_t CTarnManagerImpl::CreateObject(uint32_t first, uint32_t second, void** out) noexcept
{
    CTarnSystem* system = library::instance();
    return system ? system->CreateObject(first, second, out) : kFail;
}

int32_t CTarnManagerImpl::CreateReader(const char16_t* fileName, uint32_t first, uint32_t second,
                                       void** out) noexcept
{
    CTarnFunctions* functions = functionsObject();
    if (!functions)
        return kFail;
    return functions->CreateReader(fileName, first, second, out);
}

int32_t CTarnManagerImpl::CreateRenderer(const char16_t* outputName, uint32_t first,
                                         uint32_t second, void** out) noexcept
{
    CTarnFunctions* functions = functionsObject();
    if (!functions)
        return kFail;
    return functions->CreateRenderer(outputName, first, second, out);
}

int32_t CTarnManagerImpl::ConnectStreams(CTarnStream* upstream, CTarnStream* downstream) noexcept
{
    if (!upstream || !downstream)
        return kFail;
    Ref<CTarnPin> output = freePin(upstream, true);
    Ref<CTarnPin> input = freePin(downstream, false);
    if (!output || !input)
        return kFail;
    return output->Connect(input.get());
}

int32_t CTarnManagerImpl::Activate() noexcept
{
    if (m_reader && m_renderer) {
        const MediaType* type = m_reader->GetMediaType(nullptr);
        if (type && (type->attributes & kMediaOnlyDefaultOutput) &&
            Id8::fromValue(m_renderer->GetClassId()) != kClassDefaultOutput)
            return kOnlyDefaultOutput;
    }
    // A graph that already has its worker keeps it: a second worker in the
    // field would leave the first one's thread running with nobody to stop it.
    if (m_renderer && !m_worker) {
        try {
            registerWorker(startWorker());
        } catch (...) {
            return kFail;
        }
    }
    m_readerOpenCallback = nullptr;
    return kOk;
}

int32_t CTarnManagerImpl::SetControl(CTarnRendererControl* control) noexcept
{
    CTarnRendererControl* current = m_control.load(std::memory_order_relaxed);
    if (current && current != control)
        RemoveObject(current);
    m_control.store(control, std::memory_order_release);
    return kOk;
}

// The same object given again stays: removing it first would release the
// reference that keeps it alive and leave the field naming a freed object.
#define KRS_ROLE_SETTER(Name, Type, field) \
    int32_t CTarnManagerImpl::Name(Type* value) noexcept \
    { \
        if (field && field != value) \
            RemoveObject(field); \
        field = value; \
        return kOk; \
    }

// These follow SetControl: with A in the role, setting B takes A off the list and then stores B,
// and null only empties the role. A reader set here is also the one that Open reuses when it is
// called without a source.
KRS_ROLE_SETTER(SetReader, CTarnStream, m_reader)
KRS_ROLE_SETTER(SetRenderer, CTarnStream, m_renderer)
KRS_ROLE_SETTER(SetVolumeControl, CTarnVolumeControl, m_volume)
KRS_ROLE_SETTER(SetOutputProbe, CTarnOutputProbe, m_probe)
KRS_ROLE_SETTER(SetEqualizerControl, CTarnGEQControl, m_equalizer)
KRS_ROLE_SETTER(SetEffect, CTarnStream, m_effect)
#undef KRS_ROLE_SETTER

int32_t CTarnManagerImpl::GetControl(CTarnRendererControl** out) noexcept
{
    return getRole(m_control.load(std::memory_order_relaxed), out);
}
int32_t CTarnManagerImpl::GetReader(CTarnStream** out) noexcept { return getRole(m_reader, out); }
int32_t CTarnManagerImpl::GetRenderer(CTarnStream** out) noexcept { return getRole(m_renderer, out); }
int32_t CTarnManagerImpl::GetVolumeControl(CTarnVolumeControl** out) noexcept
{
    return getRole(m_volume, out);
}
int32_t CTarnManagerImpl::GetOutputProbe(CTarnOutputProbe** out) noexcept { return getRole(m_probe, out); }
int32_t CTarnManagerImpl::GetEqualizerControl(CTarnGEQControl** out) noexcept
{
    return getRole(m_equalizer, out);
}
int32_t CTarnManagerImpl::GetEffect(CTarnStream** out) noexcept { return getRole(m_effect, out); }

int32_t CTarnManagerImpl::SetEffectClass(uint32_t first, uint32_t second) noexcept
{
    m_effectClass = Id8::fromWords(first, second);
    return kOk;
}

int32_t CTarnManagerImpl::SetDmoClass(const KrsGuid* dmoClass) noexcept
{
    m_dmoClass = dmoClass ? *dmoClass : KrsGuid{};
    return kOk;
}

}  // namespace krs
