#pragma once

#include <krs/base.h>
#include <krs/platform/types.h>

#include <cstddef>
#include <cstdint>

namespace krs {

// Speaker positions. Positions 18 to 31 have no name (shown as "?"); the
// dialogs offer positions 0 to 5.
enum SpeakerPosition : uint8_t {
    kSpeakerL = 0,
    kSpeakerR = 1,
    kSpeakerC = 2,
    kSpeakerLfe = 3,
    kSpeakerLs = 4,
    kSpeakerRs = 5,
    kSpeakerLc = 6,
    kSpeakerRc = 7,
    kSpeakerS = 8,
    kSpeakerLsd = 9,
    kSpeakerRsd = 10,
    kSpeakerTc = 11,
    kSpeakerTfl = 12,
    kSpeakerTfr = 13,
    kSpeakerTfc = 14,
    kSpeakerTls = 15,
    kSpeakerTrs = 16,
    kSpeakerTs = 17,
};

inline constexpr uint32_t kMaxAssignedChannels = 32;

// A count n (0 to 32) and 32 bytes of which the first n are used; the
// others are neither read nor copied.
struct ChannelList {
    uint32_t count;
    uint8_t channels[kMaxAssignedChannels];
};

// How channels meet speaker positions; both lists have the same count n.
// second: for each channel j, its speaker position.
// first, for an input: for each channel j, the place of its position among
// the n positions in ascending order (place 0 the lowest);
// first, for an output: for each place k, the channel whose position is in
// place k (the inverse of the input's).
struct ChannelAssignment {
    ChannelList first;
    ChannelList second;
};

static_assert(sizeof(ChannelList) == 36);
static_assert(sizeof(ChannelAssignment) == 72);
static_assert(offsetof(ChannelAssignment, second) == 36);

// "T CAIS  " (input: which source channel feeds which position) and
// "T CAOS  " (output: which output channel takes which position). Each keeps
// two records; the input dialog edits the first, the output dialog the
// second. Both answer "TNBASE  " and their class id with this interface and
// "TNATTR  " with CTarnAttribute, whose names are the dialog colours
// below (value type 1, a Windows colour value 0x00BBGGRR, or
// kColorNotSet for the system's own).
class CTarnChannelAssignInputSetting : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnChannelAssignInputSetting);

public:
    // Copies both records in. A count above 32 in any list gives kFail and
    // changes neither record.
    virtual int32_t SetAssignment(const ChannelAssignment* first,
                                  const ChannelAssignment* second) noexcept = 0;   // 5
    virtual int32_t GetAssignment(ChannelAssignment* first,
                                  ChannelAssignment* second) noexcept = 0;        // 6
    // Shows the modal "Speaker Assign" dialog: 0 when it was closed with OK
    // (the edited record then holds what it showed), 1 otherwise, also when
    // it could not be shown.
    virtual int32_t ShowDialog(platform::WindowHandle parent) noexcept = 0;         // 7
    // Used by the dialog: 0 shows the edited record, any other value takes
    // the dialog's choice into it. kFail when no dialog is open;
    // kChannelAssignIncomplete when not every channel has a position.
    virtual int32_t ExchangeDialogData(int32_t direction) noexcept = 0;            // 8
};

class CTarnChannelAssignOutputSetting : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnChannelAssignOutputSetting);

public:
    virtual int32_t SetAssignment(const ChannelAssignment* first,
                                  const ChannelAssignment* second) noexcept = 0;   // 5
    virtual int32_t GetAssignment(ChannelAssignment* first,
                                  ChannelAssignment* second) noexcept = 0;        // 6
    virtual int32_t ShowDialog(platform::WindowHandle parent) noexcept = 0;         // 7
    virtual int32_t ExchangeDialogData(int32_t direction) noexcept = 0;            // 8
};

inline constexpr Id8 kClassChannelAssignInput = Id8("T CAIS  ");
inline constexpr Id8 kClassChannelAssignOutput = Id8("T CAOS  ");

inline constexpr char16_t kAttrDlgBackColor[] = u"DlgBackColor";
inline constexpr char16_t kAttrDlgTextColor[] = u"DlgTextColor";
inline constexpr char16_t kAttrCtrlBackColor[] = u"CtrlBackColor";
inline constexpr char16_t kAttrCtrlTextColor[] = u"CtrlTextColor";
inline constexpr uint32_t kColorNotSet = 0xFF000000;

}  // namespace krs
