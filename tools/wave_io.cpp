#include "wave_io.h"

#include "system.h"

#include <krs/media.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace krs::tool {

namespace {

void put16(std::string& out, uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
uint32_t get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | (get16(p + 2) << 16); }

}  // namespace

std::optional<std::string> writeWave16(const std::string& path, const Audio& audio)
{
    const uint32_t dataBytes = static_cast<uint32_t>(audio.samples.size() * 2);
    std::string bytes;
    bytes.reserve(44 + dataBytes);
    bytes += "RIFF";
    put32(bytes, 36 + dataBytes);
    bytes += "WAVEfmt ";
    put32(bytes, 16);
    put16(bytes, 1);
    put16(bytes, audio.channels);
    put32(bytes, audio.rate);
    put32(bytes, audio.rate * audio.channels * 2u);
    put16(bytes, audio.channels * 2u);
    put16(bytes, 16);
    bytes += "data";
    put32(bytes, dataBytes);
    for (float s : audio.samples) {
        const long v = std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
        put16(bytes, static_cast<uint32_t>(static_cast<int16_t>(v)) & 0xFFFF);
    }
    std::ofstream file(pathOf(path), std::ios::binary | std::ios::trunc);
    if (!file)
        return "cannot create the file";
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file)
        return "cannot write the file";
    return std::nullopt;
}

std::optional<std::string> readWave(const std::string& path, Audio& out)
{
    std::ifstream file(pathOf(path), std::ios::binary);
    if (!file)
        return "cannot open the file";
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return "not a WAVE file";
    const uint8_t* format = nullptr;
    const uint8_t* data = nullptr;
    size_t formatSize = 0, dataSize = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = get32(&bytes[at + 4]);
        const size_t body = at + 8;
        const size_t available = bytes.size() - body;
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size <= available) {
            format = &bytes[body];
            formatSize = size;
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            // A writer stopped early may leave the size short or long; take
            // what is really there.
            data = &bytes[body];
            dataSize = std::min<size_t>(size, available);
        }
        if (size > available)
            break;
        at = body + size + (size & 1);
    }
    if (!format || formatSize < 16 || !data)
        return "the WAVE file has no format or no audio";
    uint32_t tag = get16(format);
    out.channels = static_cast<uint16_t>(get16(format + 2));
    out.rate = get32(format + 4);
    const uint32_t blockAlign = get16(format + 12);
    out.bits = static_cast<uint16_t>(get16(format + 14));
    if (tag == 0xFFFE && formatSize >= 40)
        tag = get16(format + 24);  // the sub-format's first two bytes hold the tag
    out.floating = tag == 3;
    const uint32_t bytesPerSample = (out.bits + 7u) / 8u;
    if ((tag != 1 && tag != 3) || out.channels == 0 || bytesPerSample == 0 ||
        bytesPerSample > 4 || blockAlign != bytesPerSample * out.channels ||
        (out.floating && out.bits != 32))
        return "the WAVE file's format is not PCM or float";
    const size_t count = dataSize / bytesPerSample / out.channels * out.channels;
    out.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = data + i * bytesPerSample;
        float v = 0;
        if (out.floating) {
            uint32_t raw = get32(p);
            std::memcpy(&v, &raw, 4);
        } else if (bytesPerSample == 1) {
            v = (static_cast<int>(p[0]) - 128) / 128.0f;
        } else {
            uint32_t raw = 0;
            for (uint32_t b = 0; b < bytesPerSample; ++b)
                raw |= static_cast<uint32_t>(p[b]) << (8 * (4 - bytesPerSample + b));
            v = static_cast<float>(static_cast<int32_t>(raw) / 2147483648.0);
        }
        out.samples[i] = v;
    }
    return std::nullopt;
}

std::optional<std::string> waveDamage(const std::string& path)
{
    std::ifstream file(pathOf(path), std::ios::binary | std::ios::ate);
    if (!file)
        return std::nullopt;
    const auto end = static_cast<uint64_t>(file.tellg());
    file.seekg(0);
    uint8_t head[12];
    if (!file.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    uint32_t blockAlign = 0;
    // Only the chunk headers are read: the file may be large.
    for (uint64_t at = 12; at + 8 <= end;) {
        uint8_t chunk[8];
        file.seekg(static_cast<std::streamoff>(at));
        if (!file.read(reinterpret_cast<char*>(chunk), sizeof chunk))
            break;
        const uint64_t size = get32(chunk + 4);
        const uint64_t body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && body + 16 <= end) {
            uint8_t format[16];
            // A frame of PCM or float audio is its block; compressed audio
            // (MPEG in a WAVE file) has frames of its own size.
            const uint16_t tag = file.read(reinterpret_cast<char*>(format), sizeof format) ? get16(format) : 0;
            if (tag == krs::kWaveFormatPcm || tag == krs::kWaveFormatIeeeFloat || tag == krs::kWaveFormatExtensible)
                blockAlign = get16(format + 12);
        }
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (body + size > end)
                return "the audio data claims " + std::to_string(size) + " bytes and the file holds " +
                       std::to_string(end - body) + " (cut short?); the audio there is kept";
            if (blockAlign && size % blockAlign)
                return "the audio data ends inside a frame (" + std::to_string(size % blockAlign) +
                       " bytes left over): the file is damaged";
            return std::nullopt;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

}  // namespace krs::tool
