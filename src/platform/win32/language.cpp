#include <krs/platform/language.h>

#include <windows.h>

namespace krs::platform {

uint16_t userInterfaceLanguage() { return GetUserDefaultUILanguage(); }

}  // namespace krs::platform
