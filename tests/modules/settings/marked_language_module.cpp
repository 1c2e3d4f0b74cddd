// A language module whose dialogs and texts are marked, so that a test sees
// which module the settings dialogs were loaded from.
#include "resources/speaker_dialogs.h"

#include <krs/platform/resource.h>

namespace krs::resources {
namespace {

using namespace speaker_dialog_detail;

// The control lists are the ones the speaker dialogs header brings in, so the caption alone marks
// these dialogs and a lookup by control id works as usual.
constexpr DialogDesc kMarkedInput{kStyle, 0, 0, 175, 188, u"Speaker Assign (marked)", 9, kFace,
                                  kInputControls};
constexpr DialogDesc kMarkedOutput{kStyle, 0, 0, 175, 188, u"Speaker Assign (marked)", 9, kFace,
                                   kOutputControls};
constexpr auto buildInput = [](ByteWriter& w) { writeDialog(w, kMarkedInput); };
constexpr auto buildOutput = [](ByteWriter& w) { writeDialog(w, kMarkedOutput); };
// The builder runs twice: measure yields the byte count, which must be a constant expression
// because it is a template argument, and encode then fills storage of that size.
constexpr auto kInput = encode<measure(buildInput)>(buildInput);
constexpr auto kOutput = encode<measure(buildOutput)>(buildOutput);

constexpr StringEntry kStrings[] = {
    {kAssignIncompleteText, u"marked: incomplete"},
    {kAssignFailedText, u"marked: not applied"},
};
constexpr auto buildStrings = [](ByteWriter& w) {
    // Both text ids must fall into this one block, because a string is looked up by block first
    // and then by its slot within the block.
    writeStringBlock(w, kMessageStringBlock, kStrings);
};
constexpr auto kStringBlock = encode<measure(buildStrings)>(buildStrings);

const KRSResourceEntry kResources[] = {
    {platform::kRtDialog, kInputAssignDialog, kInput.data(), kInput.size()},
    {platform::kRtDialog, kOutputAssignDialog, kOutput.data(), kOutput.size()},
    {platform::kRtString, kMessageStringBlock, kStringBlock.data(), kStringBlock.size()},
    {kLanguageCheckType, kLanguageCheckId, kLanguageCheck, sizeof kLanguageCheck},
};

}  // namespace
}  // namespace krs::resources

KRS_MODULE_RESOURCES(krs::resources::kResources);
