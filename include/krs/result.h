#pragma once

#include <cstdint>

namespace krs {

// Every result code the library produces. Failure is negative; callers test
// with a signed comparison against 0.
inline constexpr int32_t kOk = 0;
// Positive status that a stream posts to its manager's worker when playback
// has finished; not a failure.
inline constexpr int32_t kPlaybackFinished = 0x3EA00CB;

inline constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001);
inline constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002);
inline constexpr int32_t kFail = static_cast<int32_t>(0x80004005);
inline constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000E);
// An exception of no known kind stopped at an interface boundary.
inline constexpr int32_t kUnexpected = static_cast<int32_t>(0x8000FFFF);

inline constexpr int32_t kPacketStorageFailed = static_cast<int32_t>(0x83EA0001);
inline constexpr int32_t kNoClassFunction = static_cast<int32_t>(0x83EA0008);
inline constexpr int32_t kNoClassForExtension = static_cast<int32_t>(0x83EA000D);
inline constexpr int32_t kSystemUnsupported = static_cast<int32_t>(0x83EA0012);
inline constexpr int32_t kNoWriterForExtension = static_cast<int32_t>(0x83EA0013);
inline constexpr int32_t kNoCurrentClass = static_cast<int32_t>(0x83EA0017);
inline constexpr int32_t kSelfRenderingRenderer = static_cast<int32_t>(0x83EA0018);
inline constexpr int32_t kClassNotRegistered = static_cast<int32_t>(0x83EA0068);
inline constexpr int32_t kOnlyDefaultOutput = static_cast<int32_t>(0x83EA0069);
inline constexpr int32_t kStreamLockClassId = static_cast<int32_t>(0x83EA006A);
inline constexpr int32_t kChannelAssignIncomplete = static_cast<int32_t>(0x83EA0072);

// A failed Windows file function, by its error number.
constexpr int32_t win32Error(uint32_t error)
{
    return static_cast<int32_t>(0x80070000u | (error & 0xFFFFu));
}
// A failed RIFF operation, by the multimedia file error number.
constexpr int32_t mmioError(uint32_t error)
{
    return static_cast<int32_t>(0x83EB0000u | (error & 0xFFFFu));
}

constexpr bool failed(int32_t code) { return code < 0; }
constexpr bool succeeded(int32_t code) { return code >= 0; }

}  // namespace krs
