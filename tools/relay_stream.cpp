#include "relay_stream.h"

namespace krs::tool {

namespace {
constexpr Id8 kRelayClass("KRS RLAY");
}  // namespace

RelayStream* RelayStream::create(Hook hook)
{
    void* out = nullptr;
    const Id8 baseClass("TNBSTM2 ");
    if (KRSGetInstanceW()->CreateObject(baseClass.first(), baseClass.second(), &out) < 0)
        return nullptr;
    auto* base = static_cast<CTarnBaseStream2*>(out);
    auto* relay = new RelayStream(base, std::move(hook));
    base->SetOwner(relay);
    if (base->AddPin(kPinInput) < 0 || base->AddPin(kPinOutput) < 0) {
        // The relay already owns the base, so dropping its one initial reference frees both;
        // releasing the base here too would be one release too many.
        relay->Release();
        return nullptr;
    }
    return relay;
}

RelayStream::~RelayStream()
{
    m_base->Release();
}

uint32_t RelayStream::AddRef() noexcept { return ++m_refs; }

uint32_t RelayStream::Release() noexcept
{
    const uint32_t left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

int32_t RelayStream::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    if (id != kIidStream && id != kIidBase && id != kRelayClass)
        return kNoInterface;
    *out = static_cast<CTarnStream*>(this);
    AddRef();
    return kOk;
}

uint64_t RelayStream::GetClassId() noexcept { return kRelayClass.value(); }

}  // namespace krs::tool
