// The library's own resources: what it shows when no language module has
// been accepted.
#include "resources/speaker_dialogs.h"

#include <krs/platform/resource.h>

// The build names the file (KRSSTRMU.DLL, libkrsstrmu.so).
#define KRS_TEXT_OF(name) #name
#define KRS_FILE_NAME_TEXT(name) u"" KRS_TEXT_OF(name)

namespace krs::resources {
namespace {

// The version the library reports through GetVersion (2.30), as Windows
// tools read it from a module.
constexpr std::array<std::u16string_view, 2> kVersionStrings[] = {
    {u"FileDescription", u"KRSSTRMU audio stream framework"},
    {u"FileVersion", u"2.30.0.0"},
    {u"InternalName", u"KRSSTRMU"},
    {u"OriginalFilename", KRS_FILE_NAME_TEXT(KRS_LIBRARY_FILE_NAME)},
    {u"ProductName", u"KRSSTRMU"},
    {u"ProductVersion", u"2.30.0.0"},
};
constexpr VersionDesc kVersion{2, 30, 0, 0, kVersionStrings};
constexpr auto buildVersion = [](ByteWriter& w) { writeVersion(w, kVersion); };
constexpr auto kVersionBlock = encode<measure(buildVersion)>(buildVersion);

constexpr uint32_t kRtVersion = 16;
constexpr auto& kStringBlock = MessageStrings<kEnglishTexts>::kBlock;

const KRSResourceEntry kResources[] = {
    {platform::kRtDialog, kInputAssignDialog, kInputAssignTemplate.data(),
     kInputAssignTemplate.size()},
    {platform::kRtDialog, kOutputAssignDialog, kOutputAssignTemplate.data(),
     kOutputAssignTemplate.size()},
    {platform::kRtString, kMessageStringBlock, kStringBlock.data(), kStringBlock.size()},
    {kRtVersion, 1, kVersionBlock.data(), kVersionBlock.size()},
};

}  // namespace
}  // namespace krs::resources

KRS_MODULE_RESOURCES(krs::resources::kResources);
