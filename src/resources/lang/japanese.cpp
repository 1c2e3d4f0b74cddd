// KRRS1041.dll: the language module for Japanese (language 1041).
#include "resources/speaker_dialogs.h"

#include <krs/platform/resource.h>

namespace krs::resources {
namespace {

constexpr StringEntry kStrings[] = {
    {kAssignIncompleteText,
     u"スピーカーの割り当てが完了していません。すべてのチャンネルにスピーカーの位置を割り当ててください。"},
    {kAssignFailedText, u"スピーカーの割り当ての設定を適用できませんでした。"},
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
