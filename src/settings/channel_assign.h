#pragma once

#include <krs/settings.h>

#include <cstdint>

namespace krs {

// Factories of "T CAIS  " and "T CAOS  ".
int32_t createChannelAssignInputSetting(uint32_t first, uint32_t second, void** out);
int32_t createChannelAssignOutputSetting(uint32_t first, uint32_t second, void** out);

}  // namespace krs
