#pragma once

#include <krs/stream.h>

namespace krs {

// What media type and stream information queries answer when they find no
// stream to ask: six zero words, and the blank identifier with 16 zero bytes.
inline constexpr MediaType kNoMediaType{};
inline const StreamInfo kNoStreamInfo{};

}  // namespace krs
