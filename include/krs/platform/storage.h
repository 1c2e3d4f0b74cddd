#pragma once

#include <krs/platform/api.h>

#include <string>
#include <string_view>

namespace krs::platform {

// Where a person's files of each kind belong, following the platform's
// conventions: per-user settings, machine-wide settings, per-user caches.
// Each call looks again (tests and hosts may change the environment), and
// each answer is an absolute folder without a trailing separator, which need
// not exist yet. On Linux these are $XDG_CONFIG_HOME (else ~/.config), the
// first folder of $XDG_CONFIG_DIRS (else /etc/xdg) and $XDG_CACHE_HOME
// (else ~/.cache); a relative value is ignored, as the convention says. On
// Windows they are %APPDATA%, %PROGRAMDATA% and %LOCALAPPDATA% (else the
// system's known folders of those names).
KRS_PLATFORM_API std::u16string userSettingsFolder();
KRS_PLATFORM_API std::u16string machineSettingsFolder();
KRS_PLATFORM_API std::u16string userCacheFolder();

// Creates a folder and the folders above it, readable by its owner only
// where it is new; true also when it existed.
KRS_PLATFORM_API bool createFolderPath(std::u16string_view path);

// Replaces a file's whole content at once: the bytes go to a new file beside
// it, reach the disk, and take the old file's place in one step. A crash or
// a concurrent reader sees the old content or the new, never a part. False
// with the last error set when any step fails; the old file is then as it
// was.
KRS_PLATFORM_API bool replaceFileContents(std::u16string_view path, std::string_view bytes);

}  // namespace krs::platform
