// KRRS1041.dll: the language module for Japanese (language 1041).
#include "resources/speaker_dialogs.h"

namespace krs::resources {
namespace {

constexpr MessageTexts kJapaneseTexts{
    u"スピーカーの割り当てが完了していません。すべてのチャンネルにスピーカーの位置を割り当ててください。",
    u"スピーカーの割り当ての設定を適用できませんでした。",
};

}  // namespace
}  // namespace krs::resources

KRS_MODULE_RESOURCES(krs::resources::kLanguageModuleResources<krs::resources::kJapaneseTexts>);
