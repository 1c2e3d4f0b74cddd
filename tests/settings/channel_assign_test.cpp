/*
 * Tests the speaker assignment settings, input and output, mostly through their dialogs. A test
 * queues a lambda with DialogPerson::next; show then opens the dialog and the lambda acts as its
 * user, after which the stored records tell what OK or Cancel did. A record holds two lists: the
 * second gives the position of each channel, and the first is derived from it. The input object
 * edits its first record, the output object its second. A library session has to be running before
 * a setting object is created. The closing tests compare templates, messages and the version
 * resource.
 */
#include "settings/dialog_person.h"
#include "support/library_session.h"
#include "support/memory_profile.h"

#include <krs/krs.h>
#include <krs/platform/dialog.h>
#include <krs/platform/error.h>
#include <krs/platform/module.h>
#include <krs/platform/resource.h>
#include <krs/platform/text.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace krs;
using krs::platform::WindowHandle;
using krs::test::DialogPerson;
using krs::test::LibrarySession;
using krs::test::MemoryProfile;

namespace {

constexpr int kAssignType = 103;
constexpr int kList = 110;   // + position
constexpr int kLabel = 120;  // + position
constexpr int kOk = 1;
constexpr int kCancel = 2;
// The order is fixed: these values are the offsets added to kList and kLabel, and also the
// position numbers stored in a record's second list.
enum { L, R, C, Lfe, Ls, Rs };

using Bytes = std::vector<uint8_t>;

// Builds a record from its two lists, whose lengths become the counts. Neither may be longer than
// the channels array, as the copies below do not check it.
ChannelAssignment record(const Bytes& first, const Bytes& second)
{
    ChannelAssignment r;
    std::memset(&r, 0xEE, sizeof r);  // unused bytes are nobody's business
    r.first.count = static_cast<uint32_t>(first.size());
    r.second.count = static_cast<uint32_t>(second.size());
    std::copy(first.begin(), first.end(), r.first.channels);
    std::copy(second.begin(), second.end(), r.second.channels);
    return r;
}

// Cuts a list to the entries that count, so that two records can be compared without their filler
// bytes. The cap keeps a record with too large a count from being read past its array.
Bytes used(const ChannelList& list)
{
    return Bytes(list.channels, list.channels + std::min(list.count, kMaxAssignedChannels));
}

// Either kind of setting object, through its own interface.
class Setting {
public:
    explicit Setting(bool input) : m_input(input)
    {
        const Id8 id = input ? kClassChannelAssignInput : kClassChannelAssignOutput;
        void* out = nullptr;
        EXPECT_EQ(KRSGetInstanceW()->CreateObject(id.first(), id.second(), &out), krs::kOk);
        m_object = static_cast<CTarnBase*>(out);
    }
    ~Setting()
    {
        // Null when CreateObject failed; the constructor records that failure but cannot end the
        // test.
        if (m_object)
            m_object->Release();
    }
    // A copy would release the same single reference a second time.
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

    bool input() const { return m_input; }
    CTarnBase* object() const { return m_object; }

    int32_t set(const ChannelAssignment& first, const ChannelAssignment& second)
    {
        return m_input ? in()->SetAssignment(&first, &second) : out()->SetAssignment(&first, &second);
    }
    // The record its dialog edits, and the other one.
    int32_t setEdited(const ChannelAssignment& edited)
    {
        // SetAssignment takes both records at once, so the one the dialog does not edit is read
        // first and handed back unchanged.
        ChannelAssignment first{}, second{};
        get(&first, &second);
        return m_input ? set(edited, second) : set(first, edited);
    }
    int32_t get(ChannelAssignment* first, ChannelAssignment* second)
    {
        return m_input ? in()->GetAssignment(first, second) : out()->GetAssignment(first, second);
    }
    ChannelAssignment first()
    {
        // Zeroed first, so a failing get yields an empty list instead of stray bytes.
        ChannelAssignment a{}, b{};
        get(&a, &b);
        return a;
    }
    ChannelAssignment second()
    {
        ChannelAssignment a{}, b{};
        get(&a, &b);
        return b;
    }
    ChannelAssignment edited() { return m_input ? first() : second(); }
    int32_t show() { return m_input ? in()->ShowDialog(nullptr) : out()->ShowDialog(nullptr); }
    int32_t exchange(int32_t direction)
    {
        return m_input ? in()->ExchangeDialogData(direction) : out()->ExchangeDialogData(direction);
    }
    // The pointer returned is borrowed: callers must not release it or use it after this Setting
    // is gone.
    CTarnAttribute* attributes()
    {
        void* out = nullptr;
        EXPECT_EQ(m_object->QueryInterface(kIidAttribute.first(), kIidAttribute.second(), &out),
                  krs::kOk);
        m_object->Release();  // the test holds its own reference throughout
        return static_cast<CTarnAttribute*>(out);
    }

private:
    // The cast is right only for an object created as input, and out() only for an output one, so
    // each caller tests m_input before choosing.
    CTarnChannelAssignInputSetting* in() const
    {
        return static_cast<CTarnChannelAssignInputSetting*>(m_object);
    }
    CTarnChannelAssignOutputSetting* out() const
    {
        return static_cast<CTarnChannelAssignOutputSetting*>(m_object);
    }

    bool m_input;
    CTarnBase* m_object = nullptr;
};

// A host block whose caption is the text given.
Bytes appBlock(std::u16string_view caption)
{
    // The block starts with its own size in 4 bytes, and the caption stands at its fixed offset.
    // The zero fill supplies the terminator: "Studio" takes 7 units, 14 bytes, beyond the offset.
    Bytes block(kAppInfoCaptionOffset + (caption.size() + 1) * 2, 0);
    const auto size = static_cast<uint32_t>(block.size());
    std::memcpy(block.data(), &size, 4);
    std::memcpy(block.data() + kAppInfoCaptionOffset, caption.data(), caption.size() * 2);
    return block;
}

// The library started with English forced, so that the messages do not
// depend on the language of the machine the tests run on.
class Settings : public testing::Test {
protected:
    Settings()
    {
        m_profile.set(u"Lang", u"FourceLangId", uint32_t{1033});
        m_session.emplace(&m_profile, 0, m_block.data());
    }
    // The session is given the addresses of the profile and the block, so both are declared before
    // it and destroyed after it. It is optional because the language must be in the profile before
    // the session starts.
    MemoryProfile m_profile;
    Bytes m_block = appBlock(u"Studio");
    std::optional<LibrarySession> m_session;
    DialogPerson m_person;
};

const std::u16string kIncomplete =
    u"The speaker assignment is incomplete: every channel must be given a speaker position.";

// The six lists read in position order: L, R, C, Lfe, Ls, Rs. Each text is the number of the
// channel feeding that position, or "none", so this is the reverse view of a second list, which
// goes from channel to position.
std::vector<std::u16string> listTexts(WindowHandle dialog)
{
    std::vector<std::u16string> texts;
    for (int i = 0; i < 6; ++i)
        texts.push_back(DialogPerson::shown(dialog, kList + i));
    return texts;
}

std::vector<bool> labelsEnabled(WindowHandle dialog)
{
    std::vector<bool> enabled;
    for (int i = 0; i < 6; ++i)
        enabled.push_back(DialogPerson::control(dialog, kLabel + i).enabled);
    return enabled;
}

// Opens both kinds of object untouched and presses OK, which must leave the edited record as it
// was.
TEST_F(Settings, NewObjectsShowTheirStoredPreset)
{
    struct Case {
        bool input;
        std::u16string type;
        std::vector<std::u16string> types;
        std::vector<std::u16string> lists;
        std::vector<bool> labels;
    };
    // The input's lists follow from its second list {0, 1, 4, 5, 2, 3}: channel 4 sits on position
    // 2, so C shows 4, and channel 2 sits on position 4, so Ls shows 2.
    const Case cases[] = {
        {true, u"6ch: LRLsRsCLfe", {u"6ch: LRCLfeLsRs", u"6ch: LCRLsRsLfe", u"6ch: LRLsRsCLfe", u"Custom"},
         {u"0", u"1", u"4", u"5", u"2", u"3"}, {true, true, true, true, true, true}},
        // The output edits its second record (six channels); its first has only L and R.
        {false, u"6ch: LRCLfeLsRs", {u"6ch: LRCLfeLsRs", u"6ch: LCRLsRsLfe", u"6ch: LRLsRsCLfe", u"Custom"},
         {u"0", u"1", u"2", u"3", u"4", u"5"}, {true, true, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input ? "input" : "output");
        Setting setting(c.input);
        const ChannelAssignment before = setting.edited();
        // This is only stored here and runs inside show, so the locals it captures by reference
        // have to live until show returns.
        m_person.next([&](WindowHandle dialog) {
            EXPECT_EQ(DialogPerson::view(dialog).caption, u"Speaker Assign");
            EXPECT_EQ(DialogPerson::shown(dialog, kAssignType), c.type);
            EXPECT_EQ(DialogPerson::items(dialog, kAssignType), c.types);
            EXPECT_EQ(listTexts(dialog), c.lists);
            EXPECT_EQ(DialogPerson::items(dialog, kList),
                      (std::vector<std::u16string>{u"0", u"1", u"2", u"3", u"4", u"5", u"none"}));
            EXPECT_EQ(labelsEnabled(dialog), c.labels);
            EXPECT_TRUE(platform::pressButton(dialog, kOk));
        });
        // show returns 0 when the dialog was accepted and 1 when it was cancelled.
        EXPECT_EQ(setting.show(), 0);
        const ChannelAssignment after = setting.edited();
        EXPECT_EQ(used(after.first), used(before.first));
        EXPECT_EQ(used(after.second), used(before.second));
    }
    Setting input(true);
    EXPECT_EQ(used(input.first().first), (Bytes{0, 1, 4, 5, 2, 3}));
    EXPECT_EQ(used(input.first().second), (Bytes{0, 1, 4, 5, 2, 3}));
}

TEST_F(Settings, FiveChannelRecordListsOnlyFiveChannelPresets)
{
    Setting setting(true);
    // Channels 2 and 3 go to Ls and Rs, channel 4 to Lfe, and C stays empty. Among the used
    // positions 0, 1, 3, 4, 5 Lfe is at place 2, Ls at 3 and Rs at 4, which gives the first list
    // {0, 1, 3, 4, 2}.
    const ChannelAssignment entry8 = record({0, 1, 3, 4, 2}, {0, 1, 4, 5, 3});
    ASSERT_EQ(setting.set(entry8, setting.second()), krs::kOk);
    m_person.next([&](WindowHandle dialog) {
        EXPECT_EQ(DialogPerson::items(dialog, kAssignType),
                  (std::vector<std::u16string>{u"5ch: LRLfeLsRs", u"5ch: LRLsRsLfe", u"5ch: LRCLsRs",
                                               u"5ch: LCRLsRs", u"5ch: LRLsRsC", u"Custom"}));
        // The type shown is found by matching the record's lists; the record itself carries no
        // name.
        EXPECT_EQ(DialogPerson::shown(dialog, kAssignType), u"5ch: LRLsRsLfe");
        EXPECT_EQ(listTexts(dialog), (std::vector<std::u16string>{u"0", u"1", u"none", u"4", u"2", u"3"}));
        // The one disabled label is C, the position that no channel of the record feeds.
        EXPECT_EQ(labelsEnabled(dialog), (std::vector<bool>{true, true, false, true, true, true}));
        EXPECT_TRUE(platform::pressButton(dialog, kCancel));
    });
    EXPECT_EQ(setting.show(), 1);
    EXPECT_EQ(used(setting.first().first), (Bytes{0, 1, 3, 4, 2}));
}

TEST_F(Settings, AChannelFeedsOnePositionAndOkWaitsForEveryChannel)
{
    Setting setting(true);
    m_person.next([&](WindowHandle dialog) {
        // Channel 2 fed Ls until now, so choosing it for C empties Ls. Channel 4, which C had, is
        // left without a position, and that is what OK refuses below.
        ASSERT_TRUE(DialogPerson::choose(dialog, kList + C, u"2"));
        EXPECT_EQ(DialogPerson::shown(dialog, kList + Ls), u"none");
        EXPECT_EQ(DialogPerson::shown(dialog, kAssignType), u"Custom");
        EXPECT_EQ(listTexts(dialog), (std::vector<std::u16string>{u"0", u"1", u"2", u"5", u"none", u"3"}));

        EXPECT_TRUE(platform::pressButton(dialog, kOk));
        EXPECT_FALSE(platform::dialogEnded(dialog));
        ASSERT_EQ(m_person.boxes.size(), 1u);
        EXPECT_EQ(m_person.boxes[0].owner, dialog);
        EXPECT_EQ(m_person.boxes[0].text, kIncomplete);
        EXPECT_EQ(m_person.boxes[0].caption, u"Studio");
        EXPECT_EQ(m_person.boxes[0].flags, platform::kMbOk | platform::kMbIconStop);
        // Direction 1 takes the controls into the record. Called directly it reports the gap by
        // its return value and shows no box, so the count of boxes is still 1 at the end.
        EXPECT_EQ(setting.exchange(1), kChannelAssignIncomplete);
        EXPECT_EQ(used(setting.first().second), (Bytes{0, 1, 4, 5, 2, 3}));  // untouched

        ASSERT_TRUE(DialogPerson::choose(dialog, kList + Ls, u"4"));
        EXPECT_TRUE(platform::pressButton(dialog, kOk));
        EXPECT_TRUE(platform::dialogEnded(dialog));
    });
    EXPECT_EQ(setting.show(), 0);
    EXPECT_EQ(m_person.boxes.size(), 1u);
    // L 0, R 1, C 2, Lfe 5, Ls 4, Rs 3.
    EXPECT_EQ(used(setting.first().second), (Bytes{0, 1, 2, 5, 4, 3}));
    // With all six positions in use, a channel's place among them equals its position, so both
    // lists are the same.
    EXPECT_EQ(used(setting.first().first), (Bytes{0, 1, 2, 5, 4, 3}));
}

TEST_F(Settings, CustomSwapOfTwoChannels)
{
    for (const bool input : {true, false}) {
        SCOPED_TRACE(input ? "input" : "output");
        Setting setting(input);
        ASSERT_EQ(setting.setEdited(record({0, 1}, {0, 1})), krs::kOk);
        m_person.next([&](WindowHandle dialog) {
            EXPECT_EQ(DialogPerson::shown(dialog, kAssignType), u"2ch: LR");
            // A swap needs two steps: giving channel 1 to L takes it from R, and channel 0 is then
            // free to be chosen for R.
            ASSERT_TRUE(DialogPerson::choose(dialog, kList + L, u"1"));
            EXPECT_EQ(DialogPerson::shown(dialog, kList + R), u"none");
            ASSERT_TRUE(DialogPerson::choose(dialog, kList + R, u"0"));
            EXPECT_TRUE(platform::pressButton(dialog, kOk));
        });
        EXPECT_EQ(setting.show(), 0);
        // Channel 0 now sits on position 1 and channel 1 on position 0.
        EXPECT_EQ(used(setting.edited().second), (Bytes{1, 0}));
        EXPECT_EQ(used(setting.edited().first), (Bytes{1, 0}));
    }
}

// The assign types, with the first lists that follow from each second list.
struct Preset {
    // The exact text of the entry in the type list; the test chooses the preset by it.
    std::u16string label;
    Bytes second;
    Bytes inputFirst;
    Bytes outputFirst;
};
const Preset kPresets[] = {
    {u"2ch: LR", {0, 1}, {0, 1}, {0, 1}},
    {u"3ch: LRLfe", {0, 1, 3}, {0, 1, 2}, {0, 1, 2}},
    {u"3ch: LRC", {0, 1, 2}, {0, 1, 2}, {0, 1, 2}},
    {u"3ch: LCR", {0, 2, 1}, {0, 2, 1}, {0, 2, 1}},
    {u"4ch: LRCLfe", {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}},
    {u"4ch: LCRLfe", {0, 2, 1, 3}, {0, 2, 1, 3}, {0, 2, 1, 3}},
    {u"4ch: LRLsRs", {0, 1, 4, 5}, {0, 1, 2, 3}, {0, 1, 2, 3}},
    {u"5ch: LRLfeLsRs", {0, 1, 3, 4, 5}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
    {u"5ch: LRLsRsLfe", {0, 1, 4, 5, 3}, {0, 1, 3, 4, 2}, {0, 1, 4, 2, 3}},
    {u"5ch: LRCLsRs", {0, 1, 2, 4, 5}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
    {u"5ch: LCRLsRs", {0, 2, 1, 4, 5}, {0, 2, 1, 3, 4}, {0, 2, 1, 3, 4}},
    {u"5ch: LRLsRsC", {0, 1, 4, 5, 2}, {0, 1, 3, 4, 2}, {0, 1, 4, 2, 3}},
    {u"6ch: LRCLfeLsRs", {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
    {u"6ch: LCRLsRsLfe", {0, 2, 1, 4, 5, 3}, {0, 2, 1, 4, 5, 3}, {0, 2, 1, 5, 3, 4}},
    {u"6ch: LRLsRsCLfe", {0, 1, 4, 5, 2, 3}, {0, 1, 4, 5, 2, 3}, {0, 1, 4, 5, 2, 3}},
};

// Input: each channel's place among the sorted positions. Output: the
// channel of each place.
Bytes firstListByDefinition(const Bytes& second, bool input)
{
    Bytes first(second.size());
    for (size_t j = 0; j < second.size(); ++j) {
        // Counts the positions below this one, which gives places 0 to n-1 without gaps. The
        // positions must differ: two equal ones would share a place and leave another empty.
        uint8_t place = 0;
        for (uint8_t position : second)
            place += position < second[j];
        // The two results are inverse permutations. For {0, 1, 4, 5, 3} the places are 0, 1, 3, 4,
        // 2, which is the input list as it stands; the output list turns this round, with channel
        // 4 at place 2, 2 at place 3 and 3 at place 4, giving {0, 1, 4, 2, 3}.
        if (input)
            first[j] = place;
        else
            first[place] = static_cast<uint8_t>(j);
    }
    return first;
}

TEST_F(Settings, EveryPresetStoresTheListsOfItsDefinition)
{
    for (const bool input : {true, false}) {
        Setting setting(input);
        for (const Preset& p : kPresets) {
            SCOPED_TRACE(platform::toUtf8(p.label) + (input ? " input" : " output"));
            const Bytes expectedFirst = input ? p.inputFirst : p.outputFirst;
            // The table is checked against the definition first, so a slip in a row is not
            // mistaken for a fault of the dialog.
            ASSERT_EQ(expectedFirst, firstListByDefinition(p.second, input));
            // Start from a custom record of the preset's channel count.
            Bytes identity(p.second.size());
            // Counts down, {2, 1, 0} for three channels. No preset has such a list, so the choice
            // below has to change the record. The channel count must match, because the dialog
            // offers just the presets of the record's own count.
            for (size_t j = 0; j < identity.size(); ++j)
                identity[j] = static_cast<uint8_t>(identity.size() - 1 - j);
            ASSERT_EQ(setting.setEdited(record(identity, identity)), krs::kOk);
            m_person.next([&](WindowHandle dialog) {
                ASSERT_TRUE(DialogPerson::choose(dialog, kAssignType, p.label));
                EXPECT_TRUE(platform::pressButton(dialog, kOk));
            });
            EXPECT_EQ(setting.show(), 0);
            EXPECT_EQ(used(setting.edited().second), p.second);
            EXPECT_EQ(used(setting.edited().first), expectedFirst);
        }
    }
}

TEST_F(Settings, ChoosingAPresetShowsItsChannelsAndCustomKeepsThem)
{
    Setting setting(true);
    ASSERT_EQ(setting.set(record({0, 1, 2, 3, 4}, {0, 1, 2, 4, 5}), setting.second()), krs::kOk);
    m_person.next([&](WindowHandle dialog) {
        ASSERT_TRUE(DialogPerson::choose(dialog, kAssignType, u"5ch: LRLsRsC"));
        // The preset's second list is {0, 1, 4, 5, 2}: channel 4 feeds C, channels 2 and 3 feed Ls
        // and Rs, and nothing feeds Lfe.
        EXPECT_EQ(listTexts(dialog), (std::vector<std::u16string>{u"0", u"1", u"4", u"none", u"2", u"3"}));
        // Choosing Custom changes the type alone; the lists stay as the last preset left them.
        ASSERT_TRUE(DialogPerson::choose(dialog, kAssignType, u"Custom"));
        EXPECT_EQ(listTexts(dialog), (std::vector<std::u16string>{u"0", u"1", u"4", u"none", u"2", u"3"}));
        EXPECT_TRUE(platform::pressButton(dialog, kOk));
    });
    EXPECT_EQ(setting.show(), 0);
    // C is channel 4, the centre.
    EXPECT_EQ(used(setting.first().second), (Bytes{0, 1, 4, 5, 2}));
    // The used positions are 0, 1, 2, 4, 5, so Ls and Rs stand at places 3 and 4 and C at place 2.
    EXPECT_EQ(used(setting.first().first), (Bytes{0, 1, 3, 4, 2}));
}

TEST_F(Settings, OpeningTwiceShowsTheStoredAssignmentBothTimes)
{
    Setting setting(true);
    ASSERT_EQ(setting.set(record({5, 4, 3, 2, 1, 0}, {5, 4, 3, 2, 1, 0}), setting.second()), krs::kOk);
    // The reversed list is its own inverse, so the lists show the same numbers as the record.
    const std::vector<std::u16string> stored{u"5", u"4", u"3", u"2", u"1", u"0"};
    m_person.next([&](WindowHandle dialog) {
        EXPECT_EQ(DialogPerson::shown(dialog, kAssignType), u"Custom");
        EXPECT_EQ(listTexts(dialog), stored);
        // A change that is then cancelled: the second opening must read the record again and not
        // show what the controls last held.
        ASSERT_TRUE(DialogPerson::choose(dialog, kAssignType, u"6ch: LRCLfeLsRs"));
        EXPECT_TRUE(platform::pressButton(dialog, kCancel));
    });
    m_person.next([&](WindowHandle dialog) {
        EXPECT_EQ(DialogPerson::shown(dialog, kAssignType), u"Custom");
        EXPECT_EQ(listTexts(dialog), stored);
    });  // and walks away: the close box cancels
    EXPECT_EQ(setting.show(), 1);
    EXPECT_EQ(setting.show(), 1);
    EXPECT_EQ(m_person.openings, 2);
    EXPECT_EQ(used(setting.first().second), (Bytes{5, 4, 3, 2, 1, 0}));
}

TEST_F(Settings, ColoursComeFromTheAttributes)
{
    Setting setting(true);
    CTarnAttribute* attributes = setting.attributes();
    // The colours have red in the lowest byte and blue in the highest of the three.
    const uint32_t red = 0x0000FF, white = 0xFFFFFF, blue = 0xFF0000, green = 0x00FF00;
    EXPECT_EQ(attributes->SetAttribute(kAttrDlgBackColor, kAttributeInt32, &red, 4), krs::kOk);
    EXPECT_EQ(attributes->SetAttribute(kAttrDlgTextColor, kAttributeInt32, &white, 4), krs::kOk);
    EXPECT_EQ(attributes->SetAttribute(kAttrCtrlTextColor, kAttributeInt32, &blue, 4), krs::kOk);
    uint32_t value = 0;
    // The size goes in as the room in the buffer; 4 bytes are needed for a colour, and the call
    // with 2 further down fails.
    uint32_t size = 4;
    EXPECT_EQ(attributes->GetAttribute(kAttrDlgBackColor, kAttributeInt32, &value, &size), krs::kOk);
    EXPECT_EQ(value, red);
    // A colour that was not set is no error: the call succeeds and gives the marker value.
    EXPECT_EQ(attributes->GetAttribute(kAttrCtrlBackColor, kAttributeInt32, &value, &size), krs::kOk);
    EXPECT_EQ(value, kColorNotSet);
    // Wrong value type, unknown name, a buffer too small: refused, nothing changed.
    EXPECT_EQ(attributes->SetAttribute(kAttrDlgBackColor, kAttributeText, u"red", 8), kFail);
    EXPECT_EQ(attributes->SetAttribute(u"dlgbackcolor", kAttributeInt32, &green, 4), kFail);
    EXPECT_EQ(attributes->SetAttribute(kAttrDlgBackColor, kAttributeInt32, &green, 2), kFail);
    size = 2;
    EXPECT_EQ(attributes->GetAttribute(kAttrDlgBackColor, kAttributeInt32, &value, &size), kFail);

    platform::BrushHandle first = nullptr;
    m_person.next([&](WindowHandle dialog) {
        // A null item asks for the colours of the dialog's own background.
        const auto background = platform::requestControlColors(dialog, nullptr);
        ASSERT_TRUE(background.has_value());
        EXPECT_EQ(background->fill, red);
        EXPECT_EQ(background->textBackground, red);
        EXPECT_EQ(background->text, white);
        first = background->brush;
        EXPECT_EQ(platform::brushColor(first), red);

        // A label asks like the dialog; a new brush replaces the last one.
        const auto label = platform::requestControlColors(dialog, platform::dialogItem(dialog, kLabel));
        ASSERT_TRUE(label.has_value());
        EXPECT_EQ(label->fill, red);
        EXPECT_EQ(label->text, white);
        // The object keeps one brush at a time, so a handle from an earlier request is dead as
        // soon as the next brush is made.
        EXPECT_NE(label->brush, first);
        EXPECT_FALSE(platform::brushColor(first).has_value());
        first = label->brush;

        // Controls: only a text colour is set, so the system fills them.
        const auto list = platform::requestControlColors(dialog, platform::dialogItem(dialog, kList));
        ASSERT_TRUE(list.has_value());
        EXPECT_EQ(list->text, blue);
        EXPECT_EQ(list->fill, 0xFFFFFFu);
        EXPECT_EQ(list->brush, nullptr);
        const auto button = platform::requestControlColors(dialog, platform::dialogItem(dialog, kOk));
        ASSERT_TRUE(button.has_value());
        EXPECT_EQ(button->text, blue);
        EXPECT_EQ(button->fill, 0xF0F0F0u);
    });
    // The lambda presses no button, so the dialog closes as cancelled.
    EXPECT_EQ(setting.show(), 1);
    EXPECT_EQ(platform::brushColor(first), red);  // kept with the object
    {
        // A second object with no attributes set gets the system's colours and no brush: colours
        // belong to the object, not to the library.
        Setting plain(false);
        m_person.next([&](WindowHandle dialog) {
            const auto background = platform::requestControlColors(dialog, nullptr);
            ASSERT_TRUE(background.has_value());
            EXPECT_EQ(background->brush, nullptr);
            EXPECT_EQ(background->fill, 0xF0F0F0u);
            EXPECT_EQ(background->text, 0x000000u);
        });
        EXPECT_EQ(plain.show(), 1);
    }
}

TEST_F(Settings, BrushGoesWithTheObject)
{
    // Declared outside the block, so that the handle can still be looked up after the object has
    // been released.
    platform::BrushHandle brush = nullptr;
    {
        Setting setting(false);
        const uint32_t grey = 0x808080;
        ASSERT_EQ(setting.attributes()->SetAttribute(kAttrCtrlBackColor, kAttributeInt32, &grey, 4),
                  krs::kOk);
        m_person.next([&](WindowHandle dialog) {
            brush = platform::requestControlColors(dialog, platform::dialogItem(dialog, kOk))->brush;
        });
        setting.show();
        EXPECT_EQ(platform::brushColor(brush), grey);
    }
    EXPECT_FALSE(platform::brushColor(brush).has_value());
}

TEST_F(Settings, RecordsAndArgumentsAreChecked)
{
    Setting setting(true);
    const ChannelAssignment first = setting.first();
    const ChannelAssignment second = setting.second();
    ChannelAssignment tooLong = record({0, 1}, {0, 1});
    // One more than the 32 entries a list may have.
    tooLong.second.count = 33;
    // One bad record refuses the whole call, whichever of the two it is, and both stored records
    // stay as they were.
    EXPECT_EQ(setting.set(tooLong, second), kFail);
    EXPECT_EQ(setting.set(first, tooLong), kFail);
    EXPECT_EQ(used(setting.first().second), used(first.second));
    EXPECT_EQ(used(setting.second().second), used(second.second));

    // Counts up to 32 are kept, and only the used bytes travel.
    ChannelAssignment full = record(Bytes(32, 7), Bytes(32, 9));
    // Only the counts are checked here: lists of 32 equal numbers are accepted, although the
    // dialog would not apply such a choice.
    EXPECT_EQ(setting.set(full, record({}, {})), krs::kOk);
    ChannelAssignment a, b;
    // Filled with a known byte, to show what GetAssignment writes: for the empty list the count
    // becomes 0 and the first entry keeps its 0x55.
    std::memset(&a, 0x55, sizeof a);
    std::memset(&b, 0x55, sizeof b);
    EXPECT_EQ(setting.get(&a, &b), krs::kOk);
    EXPECT_EQ(used(a.second), Bytes(32, 9));
    EXPECT_EQ(b.second.count, 0u);
    EXPECT_EQ(b.second.channels[0], 0x55);

    // Without a dialog there is nothing to exchange with.
    EXPECT_EQ(setting.exchange(0), kFail);
    EXPECT_EQ(setting.exchange(1), kFail);
    EXPECT_EQ(used(setting.first().second), Bytes(32, 9));

    CTarnSystem* system = KRSGetInstanceW();
    // A marker that is never followed as a pointer. It must still be there after the factory and
    // QueryInterface have both refused.
    void* out = reinterpret_cast<void*>(0x1);
    const KRSClassInfo* info = system->FindClass(kClassChannelAssignInput.first(),
                                                 kClassChannelAssignInput.second());
    ASSERT_NE(info, nullptr);
    // The factory found for the input class makes that class alone and fails when asked for the
    // output one.
    EXPECT_EQ(info->factory(kClassChannelAssignOutput.first(), kClassChannelAssignOutput.second(), &out),
              kFail);
    EXPECT_EQ(setting.object()->GetClassId(), kClassChannelAssignInput.value());
    EXPECT_EQ(setting.object()->QueryInterface(kClassChannelAssignOutput.first(),
                                               kClassChannelAssignOutput.second(), &out),
              kNoInterface);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(setting.object()->QueryInterface(kIidBase.first(), kIidBase.second(), &out), krs::kOk);
    EXPECT_EQ(out, setting.object());
    // Gives back the reference added by the successful QueryInterface.
    setting.object()->Release();
}

TEST_F(Settings, TwoPositionsOnOneChannelAreNotApplied)
{
    // A host may set lists without notifying the dialog; such a choice
    // would lose a channel, so it is refused with the general message.
    Setting setting(true);
    ASSERT_EQ(setting.set(record({0, 1}, {0, 1}), setting.second()), krs::kOk);
    m_person.next([&](WindowHandle dialog) {
        ASSERT_TRUE(DialogPerson::choose(dialog, kAssignType, u"Custom"));
        // The message selects the first entry, channel 0, without the notification a user's choice
        // brings, so L keeps channel 0 too and channel 1 has no position.
        platform::sendDlgItemMessage(dialog, kList + R, platform::kCbSetCurSel, 0, 0);
        EXPECT_EQ(listTexts(dialog), (std::vector<std::u16string>{u"0", u"0", u"none", u"none", u"none", u"none"}));
        EXPECT_TRUE(platform::pressButton(dialog, kOk));
        EXPECT_FALSE(platform::dialogEnded(dialog));
        // The refused OK left the dialog open, so it is closed by Cancel and show returns 1.
        EXPECT_TRUE(platform::pressButton(dialog, kCancel));
    });
    EXPECT_EQ(setting.show(), 1);
    ASSERT_EQ(m_person.boxes.size(), 1u);
    EXPECT_EQ(m_person.boxes[0].text, u"The speaker assignment settings could not be applied.");
    EXPECT_EQ(used(setting.first().second), (Bytes{0, 1}));
}

// No DialogPerson exists here, so nothing can show a dialog. The result is 1, the same as for
// Cancel; the last error is what tells the two apart.
TEST(SettingsDialog, WithoutADriverTheDialogIsNotShown)
{
    LibrarySession session;
    Setting setting(true);
    EXPECT_EQ(setting.show(), 1);
    EXPECT_EQ(platform::lastError(), platform::kErrorNotSupported);
}

// Gives the path with a slash at its end, in the form the LangPath setting is given in these
// tests.
std::u16string folderOf(const char* name)
{
    return platform::fromUtf8(std::string(KRS_TEST_MODULE_DIR) + "/lang/" + name + "/");
}

TEST(SettingsDialog, DialogAndMessagesComeFromTheResourceModule)
{
    struct Case {
        const char* what;
        uint32_t language;
        const char* folder;  // null: beside the library
        std::u16string caption;
        std::u16string message;
    };
    // The languages are Windows identifiers, 1041 for Japanese and 1033 for US English. The
    // "missing" row asks for Japanese and still expects the English text, which is the library's
    // own.
    const Case cases[] = {
        {"marked module", 1041, "marked", u"Speaker Assign (marked)", u"marked: incomplete"},
        {"the library itself", 1041, "missing", u"Speaker Assign", kIncomplete},
        {"shipped Japanese", 1041, nullptr, u"Speaker Assign",
         u"スピーカーの割り当てが完了していません。すべてのチャンネルにスピーカーの位置を割り当ててください。"},
        {"shipped neutral", 1033, nullptr, u"Speaker Assign", kIncomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryProfile profile;
        profile.set(u"Lang", u"FourceLangId", c.language);
        if (c.folder)
            profile.set(u"Lang", u"LangPath", folderOf(c.folder));
        // Started anew for each case, after the profile has been filled with the case's language
        // and folder.
        LibrarySession session(&profile);  // no host block: no caption
        DialogPerson person;
        for (const bool input : {true, false}) {
            Setting setting(input);
            person.next([&](WindowHandle dialog) {
                EXPECT_EQ(DialogPerson::view(dialog).caption, c.caption);
                // Taking channel 0 off L leaves it without a position, so OK brings up the message
                // and the dialog stays open until the lambda ends, which cancels it.
                ASSERT_TRUE(DialogPerson::choose(dialog, kList + L, u"none"));
                EXPECT_TRUE(platform::pressButton(dialog, kOk));
            });
            EXPECT_EQ(setting.show(), 1);
        }
        // One box from the input dialog and one from the output dialog, since one person serves
        // both.
        ASSERT_EQ(person.boxes.size(), 2u);
        for (const auto& box : person.boxes) {
            EXPECT_EQ(box.text, c.message);
            EXPECT_EQ(box.caption, u"");
        }
    }
}

TEST(SettingsDialog, TemplatesHoldEveryControlInPlace)
{
    // One control with its place in each of the two dialogs. Text and kind are shared; the
    // rectangles differ because the input dialog has the lists on the left and the output dialog
    // has them on the right.
    struct Expected {
        int id;
        platform::ControlKind kind;
        std::u16string text;
        platform::DialogRect input;
        platform::DialogRect output;
    };
    using K = platform::ControlKind;
    // The order counts: the controls are compared with the template's by index, so a new entry has
    // to stand where the template has it.
    std::vector<Expected> expected = {
        {-1, K::Static, u"&Assign type", {8, 12, 50, 8}, {8, 12, 50, 8}},
        {103, K::ComboBox, u"", {59, 9, 107, 70}, {59, 9, 107, 70}},
        {-1, K::Static, u"Input Channel", {8, 40, 60, 8}, {8, 40, 60, 8}},
        {-1, K::Static, u"Output Channel", {99, 40, 60, 8}, {101, 40, 60, 8}},
    };
    const int rows[] = {53, 71, 89, 107, 125, 143};
    const char16_t* labels[] = {u"&Left", u"&Right", u"&Center", u"L&fe", u"&Surround Left",
                                u"S&urround Right"};
    // The lists stand at x 8 for input and 101 for output, and the labels below take the other
    // side, at 99 and 8. Each label shares the row of its list.
    for (int i = 0; i < 6; ++i)
        expected.push_back({110 + i, K::ComboBox, u"", {8, rows[i], 48, 70}, {101, rows[i], 48, 70}});
    for (int i = 0; i < 6; ++i)
        expected.push_back({120 + i, K::Static, labels[i], {99, rows[i], 64, 12}, {8, rows[i], 64, 12}});
    expected.push_back({1, K::Button, u"OK", {64, 167, 50, 14}, {64, 167, 50, 14}});
    expected.push_back({2, K::Button, u"Cancel", {118, 167, 50, 14}, {118, 167, 50, 14}});

    // The library itself, and both modules shipped beside it.
    struct Source {
        const char* what;
        uint32_t language;
        const char* folder;
    };
    // The same expectations serve all three sources, so a change to one template has to be made in
    // the others as well.
    for (const Source& source : {Source{"library", 1033, "missing"}, Source{"neutral", 1033, nullptr},
                                 Source{"Japanese", 1041, nullptr}}) {
        MemoryProfile profile;
        profile.set(u"Lang", u"FourceLangId", source.language);
        if (source.folder)
            profile.set(u"Lang", u"LangPath", folderOf(source.folder));
        LibrarySession session(&profile);
        DialogPerson person;
        for (const bool input : {true, false}) {
            SCOPED_TRACE(std::string(source.what) + (input ? " 101" : " 102"));
            Setting setting(input);
            person.next([&](WindowHandle dialog) {
                const platform::DialogView view = DialogPerson::view(dialog);
                EXPECT_EQ(view.caption, u"Speaker Assign");
                EXPECT_EQ(view.units.width, 175);
                EXPECT_EQ(view.units.height, 188);
                EXPECT_EQ(view.fontFace, u"\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF");
                EXPECT_EQ(view.fontPoints, 9);
                const uint32_t style = platform::kWsPopup | platform::kWsCaption | platform::kWsSysMenu |
                                       platform::kDsModalFrame;
                // Only the four named bits are required; further style bits may be set.
                EXPECT_EQ(view.style & style, style);
                // Ends the lambda on a different count, since the loop below indexes both vectors
                // with the same i.
                ASSERT_EQ(view.controls.size(), expected.size());
                for (size_t i = 0; i < expected.size(); ++i) {
                    const auto& got = view.controls[i];
                    const auto& want = expected[i];
                    const auto& at = input ? want.input : want.output;
                    EXPECT_EQ(got.id, want.id) << i;
                    EXPECT_EQ(got.kind, want.kind) << i;
                    EXPECT_EQ(got.text, want.text) << i;
                    EXPECT_EQ(std::tie(got.units.x, got.units.y, got.units.width, got.units.height),
                              std::tie(at.x, at.y, at.width, at.height))
                        << i;
                }
                EXPECT_TRUE(DialogPerson::control(dialog, 120).style & platform::kSsSunken);
            });
            setting.show();
        }
    }
}

TEST(SettingsResources, LibraryCarriesItsVersion)
{
    // The module is found by the address of one of the library's own functions, so the resource
    // read is the library's and not the test program's.
    const auto own = platform::moduleFromAddress(reinterpret_cast<const void*>(&KRSInitializeW));
    // Type 16 is the version resource of Windows, and 1 is its usual name.
    const auto block = platform::findResource(own, 16, 1);
    // 40 bytes up to the fixed part and 52 for the fixed part itself.
    ASSERT_GE(block.size(), 92u);
    uint16_t length = 0;
    std::memcpy(&length, block.data(), 2);
    // The first 16-bit word of the block is the length of the whole block.
    EXPECT_EQ(length, block.size());
    // The key follows three 16-bit words, hence offset 6; its 15 characters are compared without
    // the terminator.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(block.data() + 6), 15), u"VS_VERSION_INFO");
    uint32_t fixed[4] = {};
    // Three words and the 16 units of the key end at byte 38, and padding to a multiple of 4 puts
    // the fixed part at 40.
    std::memcpy(fixed, block.data() + 40, sizeof fixed);
    EXPECT_EQ(fixed[0], 0xFEEF04BDu);  // the fixed part's signature
    // The third field holds the upper half of the file version, major number in the high word and
    // minor in the low one.
    EXPECT_EQ(fixed[2], (2u << 16) | 30u);  // 2.30, as GetVersion says
    // The rest is searched as one run of UTF-16 text, which spares walking the nested string
    // tables.
    const std::u16string all(reinterpret_cast<const char16_t*>(block.data()), block.size() / 2);
    EXPECT_NE(all.find(u"FileVersion"), std::u16string::npos);
    EXPECT_NE(all.find(u"2.30.0.0"), std::u16string::npos);
    LibrarySession session;
    // The same version as one decimal number: 2 * 100 + 30.
    EXPECT_EQ(KRSGetInstanceW()->GetVersion(), 230);
}

}  // namespace
