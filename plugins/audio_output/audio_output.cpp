// The default audio output "TNWAVO  ": a renderer that plays the audio it is
// given on an ALSA playback device (krs/plugins/audio_output.h).

#include "common/audio_output_stream.h"

#include <krs/guard.h>
#include <krs/plugins/audio_output.h>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace krs;
using namespace krs::plugins;

namespace {

// How much audio the device holds ahead of what is heard.
constexpr unsigned kLatencyMicroseconds = 100'000;

// ENOENT arrives as -2 and becomes 0x80040002. The top bit keeps the result negative, so callers
// can test it like the library's own failures.
int32_t alsaError(int error)
{
    // ALSA gives negative errno values; they travel as failure codes of
    // their own (0x8004 and the error number), apart from the library's.
    return static_cast<int32_t>(0x80040000u | (static_cast<uint32_t>(-error) & 0xFFFFu));
}

snd_pcm_format_t alsaFormatOf(const WAVEFORMATEX& format)
{
    const SampleLayout layout = sampleLayoutOf(format);
    if (layout.isFloat)
        return layout.bits == 64 ? SND_PCM_FORMAT_FLOAT64_LE : SND_PCM_FORMAT_FLOAT_LE;
    switch (layout.bits) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    // These samples are packed in 3 bytes. SND_PCM_FORMAT_S24_LE would take 4 bytes for each and
    // misread the stream.
    case 24: return SND_PCM_FORMAT_S24_3LE;
    default: return SND_PCM_FORMAT_S32_LE;
    }
}

class AudioOutput final : public AudioOutputStream<AudioOutput> {
    friend AudioOutputStream;

public:
    int32_t Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept override;

    int32_t SetPosition(LengthRecord* position) noexcept override
    {
        const int32_t result = inputPin()->SetPosition(self(), position);
        if (result >= 0) {
            std::lock_guard lock(m_lock);
            int64_t frames = 0;
            if (m_haveFormat && recordToFrames(m_format.Format, *position, &frames))
                m_framesWritten = frames;
            if (m_pcm) {
                // What the device held belongs to the old position; dropping
                // it leaves the device set up but not ready to play.
                snd_pcm_drop(m_pcm);
                snd_pcm_prepare(m_pcm);
            }
        }
        return result;
    }
    // The frame that is being heard: written less what the device still holds.
    int32_t GetPosition(LengthRecord* position) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (!m_haveFormat)
            return kFail;
        snd_pcm_sframes_t delay = 0;
        if (!m_pcm || snd_pcm_delay(m_pcm, &delay) < 0)
            delay = 0;
        const int64_t heard = std::max<int64_t>(0, m_framesWritten - delay);
        return framesToRecord(m_format.Format, heard, position) ? kOk : kFail;
    }
    using PluginStream::GetPosition;
    using PluginStream::SetPosition;

    // Output probe.
    int32_t Probe(uint32_t) noexcept override { return probeDevice(0, 0); }
    int32_t Probe2(uint32_t rate, uint32_t channels) noexcept override { return probeDevice(rate, channels); }

private:
    // halt needs the input pin, which belongs to the base class and is still whole here. Without
    // this call an open device would never be closed.
    ~AudioOutput() override { halt(kStateStopped, false); }

    std::string deviceName() const
    {
        // Device names are ASCII ("default", "null", "hw:0,0", "plughw:1").
        std::string name;
        for (char16_t c : m_device)
            name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        return name;
    }
    int32_t openDevice();  // with m_lock held
    int32_t probeDevice(uint32_t rate, uint32_t channels) noexcept;
    bool deviceOpen() const { return m_pcm != nullptr; }
    int32_t halt(uint32_t state, bool letFinish);

    snd_pcm_t* m_pcm = nullptr;
    int64_t m_framesWritten = 0;
    std::vector<uint8_t> m_scaled;  // a packet's copy at a lowered volume
};

int32_t AudioOutput::openDevice()
{
    // Play and each Deliver come through here, so a device that is already open must return at
    // once.
    if (m_pcm)
        return kOk;
    if (!m_haveFormat)
        return kFail;
    snd_pcm_t* pcm = nullptr;
    // Mode 0 makes writes block until the device has room, and that wait is what paces the source.
    int error = snd_pcm_open(&pcm, deviceName().c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (error < 0)
        return alsaError(error);
    // The 1 lets ALSA resample, so a rate the hardware lacks can still be played.
    error = snd_pcm_set_params(pcm, alsaFormatOf(m_format.Format), SND_PCM_ACCESS_RW_INTERLEAVED,
                               m_format.Format.nChannels, m_format.Format.nSamplesPerSec, 1,
                               kLatencyMicroseconds);
    if (error < 0) {
        snd_pcm_close(pcm);
        return alsaError(error);
    }
    // Stored only after the set-up succeeded: a non-null m_pcm is a configured device, and after a
    // failure the next call tries again from the start.
    m_pcm = pcm;
    return kOk;
}

int32_t AudioOutput::probeDevice(uint32_t rate, uint32_t channels) noexcept
{
    return guarded([&]() -> int32_t {
        std::string name;
        {
            std::lock_guard lock(m_lock);
            name = deviceName();
        }
        snd_pcm_t* pcm = nullptr;
        int error = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (error < 0)
            return alsaError(error);
        if (rate && channels)
            error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                       channels, rate, 0, kLatencyMicroseconds);
        snd_pcm_close(pcm);
        return error < 0 ? alsaError(error) : kOk;
    });
}

int32_t AudioOutput::Deliver(CTarnPin*, CTarnPacket* packet) noexcept
{
    return guarded([&]() -> int32_t {
        std::lock_guard lock(m_lock);
        if (!formatFrom(packet))
            return kFail;
        const int32_t opened = openDevice();
        if (opened < 0)
            return opened;
        LengthRecord length{kUnitFrames, 0};
        packet->GetLength(&length);
        const uint32_t align = m_format.Format.nBlockAlign;
        auto* bytes = static_cast<uint8_t*>(packet->GetBuffer());
        if (m_volume < kAudioOutputFullVolume) {
            m_scaled.assign(bytes, bytes + static_cast<size_t>(length.value) * align);
            applyVolume(m_scaled.data(), m_scaled.size(), m_format.Format, m_volume);
            bytes = m_scaled.data();
        }
        snd_pcm_uframes_t left = static_cast<snd_pcm_uframes_t>(length.value);
        while (left > 0) {
            snd_pcm_sframes_t written = snd_pcm_writei(m_pcm, bytes, left);
            if (written < 0) {
                // An underrun (the source paused, or came late) is recovered
                // and the write goes on; so is a device that was stopped and
                // not made ready again, which the recovery does not cover.
                const int recovered = written == -EBADFD ? snd_pcm_prepare(m_pcm)
                                                         : snd_pcm_recover(m_pcm, static_cast<int>(written), 1);
                if (recovered < 0)
                    return alsaError(recovered);
                continue;
            }
            left -= static_cast<snd_pcm_uframes_t>(written);
            bytes += static_cast<size_t>(written) * align;
            m_framesWritten += written;
        }
        return kOk;
    });
}

int32_t AudioOutput::halt(uint32_t state, bool letFinish)
{
    const bool atEnd = letFinish && sourceAtEnd();
    const int32_t result = inputPin()->SetState(self(), kStateStopped);
    std::lock_guard lock(m_lock);
    if (m_pcm) {
        if (atEnd)
            snd_pcm_drain(m_pcm);
        else
            snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    m_framesWritten = 0;
    stoppedAs(state);
    return result;
}

int32_t createAudioOutput(uint32_t first, uint32_t second, void** out)
{
    return makeStream<AudioOutput, CTarnStreamRenderer>(kClassDefaultOutput, first, second, out);
}

// ALSA prints its own text of every failure on standard error; this output
// reports failures through its codes, and the host says what they mean. The
// handler that was in place is put back when the module goes, unless someone
// has replaced ours meanwhile.
void quietAlsaError(const char*, int, const char*, int, const char*, ...) {}
snd_lib_error_handler_t g_previousAlsaError = nullptr;

void silenceAlsa()
{
    // Saving our own handler as the previous one would make restoreAlsa put it back, and ALSA
    // would keep a pointer into a module that is gone.
    if (snd_lib_error == quietAlsaError)
        return;
    g_previousAlsaError = snd_lib_error;
    snd_lib_error_set_handler(quietAlsaError);
}

void restoreAlsa()
{
    // Our handler's code goes away with the module: ALSA must not keep it.
    if (snd_lib_error == quietAlsaError)
        snd_lib_error_set_handler(g_previousAlsaError);
}

int32_t terminateAudioOutput()
{
    // ALSA keeps its parsed configuration for the process; a module that
    // goes away leaves none behind.
    snd_config_update_free_global();
    restoreAlsa();
    return 0;
}

}  // namespace

KRS_PLUGIN_ENTRY(CTarnSystem* system, platform::ModuleHandle module)
{
    setModuleSystem(system);
    silenceAlsa();
    // Zeroed so that fields not set below are 0 or null. A local record is enough, because the
    // registry keeps its own copy.
    KRSClassInfo info{};
    info.size = sizeof info;
    info.merit = 100;
    info.classId = kClassDefaultOutput;
    info.category = kCategoryRenderer;
    info.module = module;
    info.factory = createAudioOutput;
    info.terminate = terminateAudioOutput;
    info.displayName = u"Tarnwave Audio Output";
    info.secondText = u"";
    const int32_t result = system->RegisterClass(&info);
    if (result < 0)
        restoreAlsa();  // no termination will come for a class not taken
    return result;
}
