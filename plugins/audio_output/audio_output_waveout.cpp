// The default audio output "TNWAVO  " on Windows: a renderer that plays the
// audio it is given through the waveOut functions (krs/plugins/audio_output.h).
// The device is chosen by name: "default" is the system's mapper, a number
// is that device, anything else the device whose product name it is.

#include "common/audio_output_stream.h"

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

using krs::CTarnPacket;
using krs::CTarnPin;
using krs::CTarnStreamRenderer;
using krs::LengthRecord;
using krs::MediaType;
using krs::kOk;
using krs::guarded;
using krs::kFail;
using krs::kAudioOutputFullVolume;
using krs::plugins::AudioOutputStream;

// Packets queued on the device at once: enough that the device never waits
// for the next delivery, few enough that a stop is heard at once.
constexpr size_t kQueuedBuffers = 4;

int32_t waveError(MMRESULT error)
{
    // The multimedia errors travel as failure codes of their own (0x8004 and
    // the error number), apart from the library's.
    return static_cast<int32_t>(0x80040000u | (static_cast<uint32_t>(error) & 0xFFFFu));
}

// The device id a name stands for, or false when no device has that name.
bool deviceIdOf(const std::u16string& name, UINT* id)
{
    if (name == u"default") {
        *id = WAVE_MAPPER;
        return true;
    }
    const UINT count = waveOutGetNumDevs();
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
        // Read digit by digit: a number of any length past the devices there
        // are names none (and converting it whole would throw).
        uint64_t value = 0;
        for (char16_t c : name) {
            value = value * 10 + static_cast<uint64_t>(c - u'0');
            if (value >= count)
                return false;
        }
        *id = static_cast<UINT>(value);
        return true;
    }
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

class AudioOutput final : public AudioOutputStream<AudioOutput> {
    friend AudioOutputStream;

public:
    AudioOutput() { m_done = CreateEventW(nullptr, FALSE, FALSE, nullptr); }

    int32_t Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept override;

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

    // Output probe.
    int32_t Probe(uint32_t) noexcept override { return probeDevice(44100, 2); }
    int32_t Probe2(uint32_t rate, uint32_t channels) noexcept override { return probeDevice(rate, channels); }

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

    bool deviceOpen() const { return m_wave != nullptr; }
    int32_t halt(uint32_t state, bool letFinish);

    HWAVEOUT m_wave = nullptr;
    HANDLE m_done = nullptr;  // signalled by the device as buffers finish
    std::array<Buffer, kQueuedBuffers> m_buffers;
    int64_t m_framesWritten = 0;
    int64_t m_heardBase = 0;
};

int32_t AudioOutput::Deliver(CTarnPin*, CTarnPacket* packet) noexcept
{
    return guarded([&]() -> int32_t {
        std::lock_guard lock(m_lock);
        if (!formatFrom(packet))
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
            krs::plugins::applyVolume(buffer->bytes.data(), bytes, m_format.Format, m_volume);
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

int32_t AudioOutput::halt(uint32_t state, bool letFinish)
{
    const bool atEnd = letFinish && sourceAtEnd();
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
    stoppedAs(state);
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
