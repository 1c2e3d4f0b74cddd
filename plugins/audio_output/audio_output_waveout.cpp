// The default audio output "TNWAVO  " on Windows: a renderer that plays the
// audio it is given through the waveOut functions (krs/plugins/audio_output.h).
// The device is chosen by name: "default" is the system's mapper, a number
// is that device, anything else the device whose product name it is.

#include "common/plugin_stream.h"

#include <krs/guard.h>
#include <krs/plugins/audio_output.h>

#include <windows.h>
#include <mmsystem.h>
// The system object's slot, not the window-class function of that name.
#undef RegisterClass

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using krs::CTarnBaseStreamCallback;
using krs::Implements;
using krs::CTarnOutputProbe;
using krs::CTarnPacket;
using krs::CTarnPin;
using krs::CTarnRendererControl;
using krs::CTarnStreamRenderer;
using krs::CTarnVolumeControl;
using krs::CTarnAudioOutputSettings;
using krs::LengthRecord;
using krs::MediaType;
using krs::kOk;
using krs::guarded;
using krs::kFail;
using krs::kAudioOutputFullVolume;
using krs::plugins::PluginStream;

constexpr uint32_t kStateStopped = 0;
constexpr uint32_t kStatePlaying = 1;
constexpr uint32_t kStatePaused = 2;

// Packets queued on the device at once: enough that the device never waits
// for the next delivery, few enough that a stop is heard at once.
constexpr size_t kQueuedBuffers = 4;

int32_t waveError(MMRESULT error)
{
    // The multimedia errors travel as failure codes of their own (0x8004 and
    // the error number), apart from the library's.
    return static_cast<int32_t>(0x80040000u | (static_cast<uint32_t>(error) & 0xFFFFu));
}

// Scales samples in place by volume / 100.
void applyVolume(uint8_t* bytes, size_t count, const krs::WAVEFORMATEX& format, uint32_t volume)
{
    const double gain = volume / 100.0;
    const krs::plugins::SampleLayout layout = krs::plugins::sampleLayoutOf(format);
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

// The device id a name stands for, or false when no device has that name.
bool deviceIdOf(const std::u16string& name, UINT* id)
{
    if (name == u"default") {
        *id = WAVE_MAPPER;
        return true;
    }
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
        *id = static_cast<UINT>(std::stoul(std::string(name.begin(), name.end())));
        return *id < waveOutGetNumDevs();
    }
    const UINT count = waveOutGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        WAVEOUTCAPSW caps{};
        if (waveOutGetDevCapsW(i, &caps, sizeof caps) == MMSYSERR_NOERROR &&
            name == reinterpret_cast<const char16_t*>(caps.szPname)) {
            *id = i;
            return true;
        }
    }
    return false;
}

class AudioOutput final : public PluginStream<CTarnStreamRenderer>,
                          public Implements<CTarnRendererControl, CTarnVolumeControl,
                                            CTarnOutputProbe, CTarnAudioOutputSettings,
                                            CTarnBaseStreamCallback> {
public:
    AudioOutput() : PluginStream(krs::kClassDefaultOutput, 1, 0)
    {
        m_done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (m_base)
            m_base->SetCallback(this);
    }

    uint32_t AddRef() noexcept override { return PluginStream::AddRef(); }
    uint32_t Release() noexcept override { return PluginStream::Release(); }
    uint64_t GetClassId() noexcept override { return PluginStream::GetClassId(); }
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override
    {
        const krs::Id8 id = krs::Id8::fromWords(first, second);
        if (id == krs::kIidStream || id == krs::kIidRenderer || id == krs::kClassDefaultOutput ||
            id == krs::kIidBase)
            *out = static_cast<CTarnStreamRenderer*>(this);
        else if (id == krs::kIidRendererControl)
            *out = static_cast<CTarnRendererControl*>(this);
        else if (id == krs::kIidVolumeControl)
            *out = static_cast<CTarnVolumeControl*>(this);
        else if (id == krs::kIidOutputProbe)
            *out = static_cast<CTarnOutputProbe*>(this);
        else if (id == krs::kIidRendererSettings)
            *out = static_cast<CTarnAudioOutputSettings*>(this);
        else
            return krs::kNoInterface;
        AddRef();
        return kOk;
    }

    int32_t Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept override;

    // Renderer control.
    int32_t Play() noexcept override;
    int32_t Stop() noexcept override { return halt(kStateStopped); }
    int32_t Pause() noexcept override
    {
        {
            std::lock_guard lock(m_lock);
            m_state = kStatePaused;
        }
        return inputPin()->SetState(self(), kStatePaused);
    }
    int32_t Close() noexcept override
    {
        const int32_t result = halt(kStateStopped);
        std::lock_guard lock(m_lock);
        m_state = krs::kRendererStateClosed;
        return result;
    }
    int32_t Abort() noexcept override { return halt(kStateStopped, false); }
    uint32_t GetState() noexcept override
    {
        std::lock_guard lock(m_lock);
        return m_state;
    }
    int32_t SetPosition(LengthRecord* position) noexcept override
    {
        const int32_t result = inputPin()->SetPosition(self(), position);
        if (result >= 0) {
            std::lock_guard lock(m_lock);
            int64_t frames = 0;
            if (m_haveFormat && krs::plugins::recordToFrames(m_format.Format, *position, &frames))
                m_framesWritten = frames;
            // What the device held belongs to the old position.
            if (m_wave) {
                waveOutReset(m_wave);
                reclaimAll();
            }
            m_heardBase = m_framesWritten;
        }
        return result;
    }
    // The frame that is being heard: where the device last started, and what
    // it has played since.
    int32_t GetPosition(LengthRecord* position) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (!m_haveFormat)
            return kFail;
        int64_t heard = m_heardBase;
        MMTIME time{};
        time.wType = TIME_SAMPLES;
        if (m_wave && waveOutGetPosition(m_wave, &time, sizeof time) == MMSYSERR_NOERROR &&
            time.wType == TIME_SAMPLES)
            heard += time.u.sample;
        heard = std::min(heard, m_framesWritten);
        return krs::plugins::framesToRecord(m_format.Format, heard, position) ? kOk : kFail;
    }
    using PluginStream::GetPosition;
    using PluginStream::SetPosition;
    using PluginStream::GetState;

    // Volume.
    int32_t SetVolume(uint32_t volume) noexcept override
    {
        std::lock_guard lock(m_lock);
        m_volume = std::min(volume, kAudioOutputFullVolume);
        return kOk;
    }
    uint32_t GetVolume() noexcept override
    {
        std::lock_guard lock(m_lock);
        return m_volume;
    }

    // Output probe.
    int32_t Probe(uint32_t) noexcept override { return probeDevice(44100, 2); }
    int32_t Probe2(uint32_t rate, uint32_t channels) noexcept override { return probeDevice(rate, channels); }

    // Settings.
    int32_t SetDeviceName(const char16_t* name) noexcept override
    {
        return guarded([&]() -> int32_t {
            if (!name || !*name)
                return kFail;
            std::lock_guard lock(m_lock);
            m_device = name;
            return kOk;
        });
    }
    uint32_t GetDeviceName(char16_t* buffer, uint32_t count) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (buffer && count) {
            const size_t n = std::min<size_t>(m_device.size(), count - 1);
            std::copy_n(m_device.begin(), n, buffer);
            buffer[n] = 0;
        }
        return static_cast<uint32_t>(m_device.size());
    }

    void BeginNegotiation(uint32_t) noexcept override {}
    void EndNegotiation(int32_t) noexcept override {}
    int32_t ChooseMediaType(const MediaType* types, int32_t* countThenIndex) noexcept override
    {
        std::lock_guard lock(m_lock);
        const int32_t count = *countThenIndex;
        *countThenIndex = -1;
        for (int32_t i = 0; types && i < count; ++i) {
            if (takeFormat(&types[i])) {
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

private:
    struct Buffer {
        WAVEHDR header{};
        std::vector<uint8_t> bytes;
        bool queued = false;
    };

    ~AudioOutput() override
    {
        halt(kStateStopped, false);
        if (m_done)
            CloseHandle(m_done);
    }

    bool takeFormat(const MediaType* type)
    {
        if (!type || !type->format)
            return false;
        const uint32_t size = std::min<uint32_t>(type->formatSize, sizeof(krs::WAVEFORMATEXTENSIBLE));
        krs::WAVEFORMATEXTENSIBLE copy{};
        std::memcpy(&copy, type->format, size);
        if (copy.Format.wFormatTag != krs::kWaveFormatExtensible)
            copy.Format.cbSize = 0;
        if (!krs::plugins::isLinearPcm(&copy.Format, size))
            return false;
        m_format = copy;
        m_haveFormat = true;
        return true;
    }

    // The format record as the system reads it: the same bytes.
    const ::WAVEFORMATEX* systemFormat() const
    {
        static_assert(sizeof(krs::WAVEFORMATEX) == sizeof(::WAVEFORMATEX));
        return reinterpret_cast<const ::WAVEFORMATEX*>(&m_format);
    }

    int32_t openDevice()  // with m_lock held
    {
        if (m_wave)
            return kOk;
        if (!m_haveFormat)
            return kFail;
        UINT id = 0;
        if (!deviceIdOf(m_device, &id))
            return waveError(MMSYSERR_BADDEVICEID);
        HWAVEOUT wave = nullptr;
        const MMRESULT opened = waveOutOpen(&wave, id, systemFormat(), reinterpret_cast<DWORD_PTR>(m_done),
                                            0, CALLBACK_EVENT);
        if (opened != MMSYSERR_NOERROR)
            return waveError(opened);
        m_wave = wave;
        m_heardBase = m_framesWritten;
        return kOk;
    }

    int32_t probeDevice(uint32_t rate, uint32_t channels) noexcept
    {
        return guarded([&]() -> int32_t {
            std::u16string name;
            {
                std::lock_guard lock(m_lock);
                name = m_device;
            }
            UINT id = 0;
            if (!deviceIdOf(name, &id))
                return waveError(MMSYSERR_BADDEVICEID);
            ::WAVEFORMATEX format{};
            format.wFormatTag = WAVE_FORMAT_PCM;
            format.nChannels = static_cast<WORD>(channels ? channels : 2);
            format.nSamplesPerSec = rate ? rate : 44100;
            format.wBitsPerSample = 16;
            format.nBlockAlign = static_cast<WORD>(format.nChannels * 2);
            format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
            const MMRESULT result = waveOutOpen(nullptr, id, &format, 0, 0, WAVE_FORMAT_QUERY);
            return result == MMSYSERR_NOERROR ? kOk : waveError(result);
        });
    }

    // Gives back a buffer the device has finished with.
    void reclaim(Buffer& buffer)
    {
        if (buffer.queued && (buffer.header.dwFlags & WHDR_DONE)) {
            waveOutUnprepareHeader(m_wave, &buffer.header, sizeof buffer.header);
            buffer.queued = false;
        }
    }
    void reclaimAll()
    {
        for (Buffer& buffer : m_buffers)
            reclaim(buffer);
    }

    // A buffer free for the next packet, waiting for the device to finish
    // one when all are queued; null when the device stopped answering.
    Buffer* freeBuffer()
    {
        for (int round = 0; round < 200; ++round) {
            for (Buffer& buffer : m_buffers) {
                reclaim(buffer);
                if (!buffer.queued)
                    return &buffer;
            }
            WaitForSingleObject(m_done, 50);
        }
        return nullptr;
    }

    int32_t halt(uint32_t state, bool letFinish = true);

    std::mutex m_lock;  // the device and the counts, between the delivering thread and the control
    HWAVEOUT m_wave = nullptr;
    HANDLE m_done = nullptr;  // signalled by the device as buffers finish
    std::array<Buffer, kQueuedBuffers> m_buffers;
    std::u16string m_device = u"default";
    bool m_haveFormat = false;
    krs::WAVEFORMATEXTENSIBLE m_format{};
    int64_t m_framesWritten = 0;
    int64_t m_heardBase = 0;
    uint32_t m_volume = kAudioOutputFullVolume;
    uint32_t m_state = kStateStopped;
};

int32_t AudioOutput::Deliver(CTarnPin*, CTarnPacket* packet) noexcept
{
    return guarded([&]() -> int32_t {
        std::lock_guard lock(m_lock);
        if (!m_haveFormat && !takeFormat(packet->GetMediaType()))
            return kFail;
        const int32_t opened = openDevice();
        if (opened < 0)
            return opened;
        LengthRecord length{krs::kUnitFrames, 0};
        packet->GetLength(&length);
        const size_t bytes = static_cast<size_t>(length.value) * m_format.Format.nBlockAlign;
        if (bytes == 0)
            return kOk;
        Buffer* buffer = freeBuffer();
        if (!buffer)
            return waveError(MMSYSERR_HANDLEBUSY);
        // Each buffer grows to the largest packet once; steady delivery reuses it.
        if (buffer->bytes.size() < bytes)
            buffer->bytes.resize(bytes);
        std::memcpy(buffer->bytes.data(), packet->GetBuffer(), bytes);
        if (m_volume < kAudioOutputFullVolume)
            applyVolume(buffer->bytes.data(), bytes, m_format.Format, m_volume);
        buffer->header = WAVEHDR{};
        buffer->header.lpData = reinterpret_cast<LPSTR>(buffer->bytes.data());
        buffer->header.dwBufferLength = static_cast<DWORD>(bytes);
        MMRESULT result = waveOutPrepareHeader(m_wave, &buffer->header, sizeof buffer->header);
        if (result == MMSYSERR_NOERROR)
            result = waveOutWrite(m_wave, &buffer->header, sizeof buffer->header);
        if (result != MMSYSERR_NOERROR) {
            waveOutUnprepareHeader(m_wave, &buffer->header, sizeof buffer->header);
            return waveError(result);
        }
        buffer->queued = true;
        m_framesWritten += length.value;
        return kOk;
    });
}

int32_t AudioOutput::Play() noexcept
{
    const MediaType* upstream = upstreamMediaType();
    {
        std::lock_guard lock(m_lock);
        // An open device is set to the format it plays; only a start that
        // opens it may change that.
        if (!m_wave && m_state != kStatePaused)
            takeFormat(upstream);
        if (m_haveFormat) {
            const int32_t opened = openDevice();
            if (opened < 0)
                return opened;
        }
        m_state = kStatePlaying;
    }
    return inputPin()->SetState(self(), kStatePlaying);
}

int32_t AudioOutput::halt(uint32_t state, bool letFinish)
{
    // Whether the source has delivered everything: then what the device
    // holds is the end of the audio and is played out, not dropped.
    bool atEnd = false;
    if (letFinish) {
        LengthRecord position{krs::kUnitFrames, 0};
        LengthRecord duration{krs::kUnitFrames, 0};
        atEnd = inputPin()->GetPosition(self(), &position) >= 0 &&
                inputPin()->GetDuration(self(), &duration) >= 0 && position.value >= duration.value;
    }
    const int32_t result = inputPin()->SetState(self(), kStateStopped);
    std::lock_guard lock(m_lock);
    if (m_wave) {
        if (atEnd) {
            for (int round = 0; round < 200; ++round) {
                reclaimAll();
                if (std::none_of(m_buffers.begin(), m_buffers.end(), [](const Buffer& b) { return b.queued; }))
                    break;
                WaitForSingleObject(m_done, 50);
            }
        }
        waveOutReset(m_wave);
        reclaimAll();
        waveOutClose(m_wave);
        m_wave = nullptr;
    }
    m_framesWritten = 0;
    m_heardBase = 0;
    if (m_state != krs::kRendererStateClosed)
        m_state = state;
    return result;
}

int32_t createAudioOutput(uint32_t first, uint32_t second, void** out)
{
    return krs::plugins::makeStream<AudioOutput, CTarnStreamRenderer>(krs::kClassDefaultOutput, first,
                                                                      second, out);
}

int32_t terminateAudioOutput() { return 0; }

}  // namespace

KRS_PLUGIN_ENTRY(krs::CTarnSystem* system, krs::platform::ModuleHandle module)
{
    krs::plugins::setModuleSystem(system);
    krs::KRSClassInfo info{};
    info.size = sizeof info;
    info.merit = 100;
    info.classId = krs::kClassDefaultOutput;
    info.category = krs::kCategoryRenderer;
    info.module = module;
    info.factory = createAudioOutput;
    info.terminate = terminateAudioOutput;
    info.displayName = u"Tarnwave Audio Output";
    info.secondText = u"";
    return system->RegisterClass(&info);
}
