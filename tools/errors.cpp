#include "errors.h"

#include <krs/platform/mmio.h>
#include <krs/platform/types.h>
#include <krs/plugins/sound_file_writer.h>
#include <krs/result.h>

#include <cstdio>
#include <cstring>

namespace krs::tool {

namespace {

const char* wordsFor(int32_t code)
{
    switch (code) {
    case kNotImplemented: return "not supported";
    case kNoInterface: return "the object lacks an interface this needs";
    case kFail: return "the operation failed";
    case kOutOfMemory: return "out of memory";
    case kPacketStorageFailed: return "no memory for the audio buffers";
    case kNoClassForExtension: return "no reader takes this kind of file";
    case kNoWriterForExtension: return "no writer takes this kind of output file";
    case kSelfRenderingRenderer: return "this source plays itself and takes no other output";
    case kClassNotRegistered: return "a class this needs is not registered (are the plug-ins there?)";
    case kOnlyDefaultOutput: return "this source may only be played on the audio output";
    case kNoClassFunction: return "the class has no such function";
    case kSystemUnsupported: return "not supported";
    case kWriterRateUnsupported:
        return "the output format cannot hold this sample rate (Opus: 8, 12, 16, 24 or 48 kHz; give --rate)";
    case kWriterFinished: return "the output file was finished already and its format cannot go on";
    case kWriterFormatUnsupported: return "the output format cannot hold this channel count or sample layout";
    default: break;
    }
    const uint32_t value = static_cast<uint32_t>(code);
    if ((value & 0xFFFF0000u) == 0x80070000u) {
        switch (value & 0xFFFFu) {
        case platform::kErrorFileNotFound: return "no such file";
        case platform::kErrorPathNotFound: return "no such folder";
        case platform::kErrorAccessDenied: return "permission denied";
        case platform::kErrorSharingViolation: return "the file is in use";
        case platform::kErrorNotEnoughMemory: return "out of memory";
        case platform::kErrorInvalidParameter: return "invalid parameter";
        case 38: return "unexpected end of the file";
        case 112: return "the disk is full";
        case 223: return "the file has grown beyond what this file system or limit allows";
        case 206: return "the file name is too long";
        default: return "the system refused the file operation";
        }
    }
    if ((value & 0xFFFF0000u) == 0x83EB0000u) {
        switch (value & 0xFFFFu) {
        case platform::kMmioErrFileNotFound: return "no such file";
        case platform::kMmioErrOutOfMemory: return "out of memory";
        case platform::kMmioErrCannotOpen: return "the file cannot be opened";
        case platform::kMmioErrCannotRead: return "the file cannot be read";
        case platform::kMmioErrCannotWrite: return "the file cannot be written";
        case platform::kMmioErrCannotSeek: return "the file cannot be positioned";
        case platform::kMmioErrChunkNotFound: return "the file lacks a part it needs (not a WAVE file?)";
        case platform::kMmioErrPathNotFound: return "no such folder";
        case platform::kMmioErrAccessDenied: return "permission denied";
        case platform::kMmioErrSharingViolation: return "the file is in use";
        case platform::kMmioErrTooManyOpenFiles: return "too many open files";
        case platform::kMmioErrInvalidFile: return "the file is damaged or not a RIFF file";
        default: return "the RIFF file operation failed";
        }
    }
    return code < 0 ? "failed" : "succeeded";
}

}  // namespace

std::string describeResult(int32_t code)
{
    const uint32_t value = static_cast<uint32_t>(code);
    if ((value & 0xFFFF0000u) == 0x80040000u) {
        // The audio output's device errors carry the system's error number.
        char hex[16];
        // Ten characters and the terminator fit easily: "0x", then eight digits padded with zeros.
        std::snprintf(hex, sizeof hex, "0x%08X", value);
        return std::string("the audio device failed: ") + std::strerror(static_cast<int>(value & 0xFFFFu)) +
               " (" + hex + ")";
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    return std::string(wordsFor(code)) + " (" + hex + ")";
}

std::string listed(const std::vector<std::string>& names)
{
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

}  // namespace krs::tool
