#pragma once

// The "Speaker Assign" dialogs and their message texts, by id, as the
// library and every language module carry them.

#include "resources/resource_builder.h"

#include <krs/platform/resource.h>

#include <cstdint>

namespace krs::resources {

inline constexpr uint32_t kInputAssignDialog = 101;
inline constexpr uint32_t kOutputAssignDialog = 102;

inline constexpr uint16_t kAssignTypeList = 103;
inline constexpr uint16_t kFirstPositionList = 110;   // 110 + position, positions 0 to 5
inline constexpr uint16_t kFirstPositionLabel = 120;  // 120 + position
inline constexpr int kDialogPositions = 6;

inline constexpr uint32_t kAssignIncompleteText = 130;
inline constexpr uint32_t kAssignFailedText = 131;

// The texts in English, which the library itself also carries so that a
// message never comes up blank without a language module.
inline constexpr std::u16string_view kEnglishAssignIncomplete =
    u"The speaker assignment is incomplete: every channel must be given a speaker position.";
inline constexpr std::u16string_view kEnglishAssignFailed =
    u"The speaker assignment settings could not be applied.";

// The block of the string table that holds both texts.
inline constexpr uint32_t kMessageStringBlock = kAssignIncompleteText / 16 + 1;
static_assert(kAssignFailedText / 16 + 1 == kMessageStringBlock);

// Both texts in one language.
struct MessageTexts {
    std::u16string_view assignIncomplete;
    std::u16string_view assignFailed;
};
inline constexpr MessageTexts kEnglishTexts{kEnglishAssignIncomplete, kEnglishAssignFailed};

// The string-table block that carries one language's texts.
template <const MessageTexts& Texts>
struct MessageStrings {
    static constexpr StringEntry kEntries[] = {
        {kAssignIncompleteText, Texts.assignIncomplete},
        {kAssignFailedText, Texts.assignFailed},
    };
    static constexpr auto build = [](ByteWriter& w) {
        writeStringBlock(w, kMessageStringBlock, kEntries);
    };
    static constexpr auto kBlock = encode<measure(build)>(build);
};

// The check record of a language module: the lowest and highest library
// version the module was written for (the library takes 100 or more, then
// 100 or less).
inline constexpr uint32_t kLanguageCheckType = 256;
inline constexpr uint32_t kLanguageCheckId = 101;
inline constexpr uint8_t kLanguageCheck[] = {100, 0, 100, 0};

namespace speaker_dialog_detail {

using namespace platform;

constexpr uint32_t kList = kCbsDropDownList | kWsVScroll | kWsTabStop;
constexpr uint32_t kLabel = kSsSunken;
constexpr int16_t kRows[kDialogPositions] = {53, 71, 89, 107, 125, 143};
constexpr std::u16string_view kLabels[kDialogPositions] = {
    u"&Left", u"&Right", u"&Center", u"L&fe", u"&Surround Left", u"S&urround Right"};

// The two templates differ only in which column holds the lists.
template <int16_t ListX, int16_t LabelX, int16_t OutputHeadingX>
constexpr std::array<ControlDesc, 18> controls()
{
    std::array<ControlDesc, 18> c{};
    c[0] = {kClassStatic, 0, 8, 12, 50, 8, kIdStatic, u"&Assign type"};
    c[1] = {kClassComboBox, kList, 59, 9, 107, 70, kAssignTypeList, u""};
    c[2] = {kClassStatic, 0, 8, 40, 60, 8, kIdStatic, u"Input Channel"};
    c[3] = {kClassStatic, 0, OutputHeadingX, 40, 60, 8, kIdStatic, u"Output Channel"};
    for (int i = 0; i < kDialogPositions; ++i) {
        c[4 + i] = {kClassComboBox, kList, ListX, kRows[i], 48, 70,
                    static_cast<uint16_t>(kFirstPositionList + i), u""};
        c[10 + i] = {kClassStatic, kLabel, LabelX, kRows[i], 64, 12,
                     static_cast<uint16_t>(kFirstPositionLabel + i), kLabels[i]};
    }
    c[16] = {kClassButton, kBsDefPushButton | kWsTabStop, 64, 167, 50, 14, 1, u"OK"};
    c[17] = {kClassButton, kBsPushButton | kWsTabStop, 118, 167, 50, 14, 2, u"Cancel"};
    return c;
}

constexpr auto kInputControls = controls<8, 99, 99>();
constexpr auto kOutputControls = controls<101, 8, 101>();

constexpr uint32_t kStyle = kWsPopup | kWsCaption | kWsSysMenu | kDsModalFrame;
constexpr std::u16string_view kFace = u"\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF";

constexpr DialogDesc kInput{kStyle, 0, 0, 175, 188, u"Speaker Assign", 9, kFace, kInputControls};
constexpr DialogDesc kOutput{kStyle, 0, 0, 175, 188, u"Speaker Assign", 9, kFace, kOutputControls};

constexpr auto buildInput = [](ByteWriter& w) { writeDialog(w, kInput); };
constexpr auto buildOutput = [](ByteWriter& w) { writeDialog(w, kOutput); };

}  // namespace speaker_dialog_detail

inline constexpr auto kInputAssignTemplate =
    encode<measure(speaker_dialog_detail::buildInput)>(speaker_dialog_detail::buildInput);
inline constexpr auto kOutputAssignTemplate =
    encode<measure(speaker_dialog_detail::buildOutput)>(speaker_dialog_detail::buildOutput);

// The table of a language module: both dialogs, its language's texts and
// the check record.
template <const MessageTexts& Texts>
inline constexpr KRSResourceEntry kLanguageModuleResources[] = {
    {platform::kRtDialog, kInputAssignDialog, kInputAssignTemplate.data(),
     kInputAssignTemplate.size()},
    {platform::kRtDialog, kOutputAssignDialog, kOutputAssignTemplate.data(),
     kOutputAssignTemplate.size()},
    {platform::kRtString, kMessageStringBlock, MessageStrings<Texts>::kBlock.data(),
     MessageStrings<Texts>::kBlock.size()},
    {kLanguageCheckType, kLanguageCheckId, kLanguageCheck, sizeof kLanguageCheck},
};

}  // namespace krs::resources
