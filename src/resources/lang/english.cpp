// KRSTRMRS.DLL: the language module taken when none is numbered for the
// user's language.
#include "resources/speaker_dialogs.h"

#include <krs/platform/resource.h>

namespace krs::resources {
namespace {

constexpr StringEntry kStrings[] = {
    {kAssignIncompleteText, kEnglishAssignIncomplete},
    {kAssignFailedText, kEnglishAssignFailed},
};
constexpr auto buildStrings = [](ByteWriter& w) {
    writeStringBlock(w, kMessageStringBlock, kStrings);
};
constexpr auto kStringBlock = encode<measure(buildStrings)>(buildStrings);

const KRSResourceEntry kResources[] = {
    {platform::kRtDialog, kInputAssignDialog, kInputAssignTemplate.data(),
     kInputAssignTemplate.size()},
    {platform::kRtDialog, kOutputAssignDialog, kOutputAssignTemplate.data(),
     kOutputAssignTemplate.size()},
    {platform::kRtString, kMessageStringBlock, kStringBlock.data(), kStringBlock.size()},
    {kLanguageCheckType, kLanguageCheckId, kLanguageCheck, sizeof kLanguageCheck},
};

}  // namespace
}  // namespace krs::resources

KRS_MODULE_RESOURCES(krs::resources::kResources);
