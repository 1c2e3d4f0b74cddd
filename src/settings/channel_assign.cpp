#include "settings/channel_assign.h"

#include "core/library.h"
#include "core/object.h"
#include "resources/speaker_dialogs.h"

#include <krs/functions.h>
#include <krs/guard.h>
#include <krs/platform/dialog.h>
#include <krs/platform/msgbox.h>
#include <krs/platform/text.h>
#include <krs/system.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace krs {

namespace {

using platform::LParam;
using platform::WindowHandle;
using platform::WParam;

enum class Kind { Input, Output };

// ---- Records ---------------------------------------------------------------

// Only the used bytes travel; what lies past the count stays as it was.
void copyList(ChannelList& to, const ChannelList& from)
{
    to.count = from.count;
    std::memcpy(to.channels, from.channels, from.count);
}

void copyRecord(ChannelAssignment& to, const ChannelAssignment& from)
{
    copyList(to.first, from.first);
    copyList(to.second, from.second);
}

// Bytes past the count are ignored, matching copyList, so leftovers there cannot make equal lists
// differ.
bool sameList(const ChannelList& a, const ChannelList& b)
{
    return a.count == b.count && std::memcmp(a.channels, b.channels, a.count) == 0;
}

bool sameRecord(const ChannelAssignment& a, const ChannelAssignment& b)
{
    return sameList(a.first, b.first) && sameList(a.second, b.second);
}

// The counts later serve as byte counts for memcpy and as loop limits, so records from a caller
// must pass here before they are copied in.
bool fits(const ChannelAssignment& r)
{
    return r.first.count <= kMaxAssignedChannels && r.second.count <= kMaxAssignedChannels;
}

// ---- Assign types ----------------------------------------------------------

constexpr int kPresetCount = 15;
// These are item data values next to the preset numbers 0 to 14. kCustom equals kNone, so
// selectByData falls back to "Custom" in the type list just as it falls back to "none" in a
// position list.
constexpr int32_t kCustom = -1;
// Differs from every item's data, so the first assignTypeChanged after the dialog opens cannot
// take its early return and fills the lists.
constexpr int32_t kNothingShown = -2;
constexpr LParam kNone = -1;

struct PresetLayout {
    uint8_t count;
    uint8_t positions[6];  // the second list: each channel's position
};

// A preset's index here is also its item data in the type list and its value in m_shown, and the
// constructor picks entry 14 by number, so reordering the rows changes the input default.
constexpr PresetLayout kLayouts[kPresetCount] = {
    {2, {0, 1}},
    {3, {0, 1, 3}},
    {3, {0, 1, 2}},
    {3, {0, 2, 1}},
    {4, {0, 1, 2, 3}},
    {4, {0, 2, 1, 3}},
    {4, {0, 1, 4, 5}},
    {5, {0, 1, 3, 4, 5}},
    {5, {0, 1, 4, 5, 3}},
    {5, {0, 1, 2, 4, 5}},
    {5, {0, 2, 1, 4, 5}},
    {5, {0, 1, 4, 5, 2}},
    {6, {0, 1, 2, 3, 4, 5}},
    {6, {0, 2, 1, 4, 5, 3}},
    {6, {0, 1, 4, 5, 2, 3}},
};

// The first list follows from the second by the definition of each kind,
// so the tables cannot disagree with it.
constexpr ChannelAssignment presetRecord(const PresetLayout& layout, Kind kind)
{
    ChannelAssignment r{};
    r.first.count = r.second.count = layout.count;
    for (uint8_t j = 0; j < layout.count; ++j) {
        r.second.channels[j] = layout.positions[j];
        uint8_t place = 0;
        for (uint8_t other = 0; other < layout.count; ++other)
            if (layout.positions[other] < layout.positions[j])
                ++place;
        if (kind == Kind::Input)
            r.first.channels[j] = place;
        else
            r.first.channels[place] = j;
    }
    return r;
}

constexpr std::array<ChannelAssignment, kPresetCount> presetTable(Kind kind)
{
    std::array<ChannelAssignment, kPresetCount> table{};
    for (int t = 0; t < kPresetCount; ++t)
        table[static_cast<size_t>(t)] = presetRecord(kLayouts[t], kind);
    return table;
}

constexpr auto kInputPresets = presetTable(Kind::Input);
constexpr auto kOutputPresets = presetTable(Kind::Output);

constexpr std::u16string_view kPositionNames[18] = {
    u"L", u"R", u"C", u"Lfe", u"Ls", u"Rs", u"Lc", u"Rc", u"S",
    u"Lsd", u"Rsd", u"Tc", u"Tfl", u"Tfr", u"Tfc", u"Tls", u"Trs", u"Ts"};
constexpr size_t kMaxLabel = 128;

std::u16string_view positionName(uint8_t position)
{
    return position < std::size(kPositionNames) ? kPositionNames[position] : u"?";
}

// "%dch: %s" with the names of the second list run together; a name that
// would take the label past 128 characters ends it.
std::u16string presetLabel(const ChannelAssignment& preset)
{
    // Layout {0, 1, 4, 5, 2, 3} is labelled "6ch: LRLsRsCLfe".
    const std::u16string head =
        platform::formatText(u"%dch: ", std::array<platform::FormatArg, 1>{
                                            static_cast<int32_t>(preset.second.count)})
            .value_or(u"");
    std::u16string names;
    for (uint32_t j = 0; j < preset.second.count; ++j) {
        const std::u16string_view name = positionName(preset.second.channels[j]);
        if (head.size() + names.size() + name.size() > kMaxLabel)
            break;
        names += name;
    }
    return head + names;
}

std::u16string decimal(int32_t value)
{
    return platform::formatText(u"%d", std::array<platform::FormatArg, 1>{value}).value_or(u"");
}

// ---- The dialog's controls -------------------------------------------------

LParam comboMessage(WindowHandle dialog, int id, uint32_t message, WParam wParam = 0,
                    LParam lParam = 0)
{
    return platform::sendDlgItemMessage(dialog, id, message, wParam, lParam);
}

void addItem(WindowHandle dialog, int id, const std::u16string& text, LParam data)
{
    // The data is attached through the index the list returns. If adding fails, the index is
    // negative and no item's data is touched.
    const LParam index =
        comboMessage(dialog, id, platform::kCbAddString, 0, reinterpret_cast<LParam>(text.c_str()));
    if (index >= 0)
        comboMessage(dialog, id, platform::kCbSetItemData, static_cast<WParam>(index), data);
}

// The data of the selected item; kNone when nothing is selected.
LParam selectedData(WindowHandle dialog, int id)
{
    // An empty selection and a selected "none" item both come back as kNone, so callers need not
    // tell them apart.
    const LParam index = comboMessage(dialog, id, platform::kCbGetCurSel);
    if (index < 0)
        return kNone;
    return comboMessage(dialog, id, platform::kCbGetItemData, static_cast<WParam>(index));
}

// The first item with the data, or else the first "none" item.
void selectByData(WindowHandle dialog, int id, LParam data)
{
    const LParam count = comboMessage(dialog, id, platform::kCbGetCount);
    LParam fallback = platform::kCbErr;
    for (LParam i = 0; i < count; ++i) {
        const LParam itemData = comboMessage(dialog, id, platform::kCbGetItemData, static_cast<WParam>(i));
        if (itemData == data) {
            comboMessage(dialog, id, platform::kCbSetCurSel, static_cast<WParam>(i));
            return;
        }
        if (itemData == kNone && fallback == platform::kCbErr)
            fallback = i;
    }
    comboMessage(dialog, id, platform::kCbSetCurSel, static_cast<WParam>(fallback));
}

int positionList(int position) { return resources::kFirstPositionList + position; }

// The channel whose position is the given one, or kNone.
LParam channelAt(const ChannelList& positions, int position)
{
    // Turns the second list around, from channel to position into position to channel. In {0, 1,
    // 4, 5, 2}, position 4 belongs to channel 2 and position 3 to none.
    for (uint32_t j = 0; j < positions.count; ++j)
        if (positions.channels[j] == position)
            return static_cast<LParam>(j);
    return kNone;
}

// The caption the host gave its message boxes: the text at byte 12 of its
// application block, bounded by what the library kept of it.
std::u16string hostCaption()
{
    CTarnSystem* const system = KRSGetInstanceW();
    if (!system)
        return {};
    void* out = nullptr;
    if (system->CreateObject(kClassFunctions.first(), kClassFunctions.second(), &out) < 0 || !out)
        return {};
    auto* const functions = static_cast<CTarnFunctions*>(out);
    std::array<uint8_t, kAppInfoSize> block{};
    const uint32_t size = kAppInfoSize;
    // The block's first four bytes carry its size into GetAppInfo and are read again afterwards as
    // the extent that was kept. memcpy is used because the block is a plain byte array.
    std::memcpy(block.data(), &size, sizeof size);
    const int32_t result = functions->GetAppInfo(block.data());
    // Released before the result is tested, so the failing path gives its reference back too.
    functions->Release();
    if (result < 0)
        return {};
    uint32_t kept = 0;
    std::memcpy(&kept, block.data(), sizeof kept);
    std::u16string caption;
    // The text ends at a zero unit or at the smaller of the kept size and the block size. The at +
    // 2 test keeps a unit from being read half outside that bound.
    for (uint32_t at = kAppInfoCaptionOffset; at + 2 <= std::min(kept, kAppInfoSize); at += 2) {
        char16_t c = 0;
        std::memcpy(&c, block.data() + at, 2);
        if (c == 0)
            break;
        caption.push_back(c);
    }
    return caption;
}

// ---- The objects -----------------------------------------------------------

template <class Interface, Kind K>
class ChannelAssignSettingImpl final : public Implements<Interface, CTarnAttribute> {
public:
    ChannelAssignSettingImpl()
    {
        // Both kinds start with a record that equals a six-channel preset: input with entry 14,
        // output with m_second, whose straight order 0 to 5 is entry 12. An output object's
        // m_first starts as plain stereo on positions 0 and 1.
        if (K == Kind::Input) {
            m_first = kInputPresets[14];
        } else {
            m_first.first.count = m_first.second.count = 2;
            for (uint8_t j = 0; j < 2; ++j)
                m_first.first.channels[j] = m_first.second.channels[j] = j;
        }
        m_second.first.count = m_second.second.count = 6;
        for (uint8_t j = 0; j < 6; ++j)
            m_second.first.channels[j] = m_second.second.channels[j] = j;
    }
    ~ChannelAssignSettingImpl() override
    {
        if (m_brush)
            platform::deleteObject(m_brush);
    }

    uint32_t AddRef() noexcept override { return m_refs.add(); }
    uint32_t Release() noexcept override { return m_refs.releaseOf(this); }
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override
    {
        const Id8 id = Id8::fromWords(first, second);
        if (!out)
            return kNoInterface;
        if (id == kIidBase || id == classId())
            *out = static_cast<Interface*>(this);
        else if (id == kIidAttribute)
            *out = static_cast<CTarnAttribute*>(this);
        else
            return kNoInterface;
        AddRef();
        return kOk;
    }
    uint64_t GetClassId() noexcept override { return classId().value(); }

    int32_t SetAssignment(const ChannelAssignment* first, const ChannelAssignment* second) noexcept override
    {
        if (!first || !second || !fits(*first) || !fits(*second))
            return kFail;
        copyRecord(m_first, *first);
        copyRecord(m_second, *second);
        return kOk;
    }
    int32_t GetAssignment(ChannelAssignment* first, ChannelAssignment* second) noexcept override
    {
        if (!first || !second)
            return kFail;
        copyRecord(*first, m_first);
        copyRecord(*second, m_second);
        return kOk;
    }
    int32_t ShowDialog(WindowHandle parent) noexcept override
    {
        return guarded(1, [&]() -> int32_t {
            // One dialog per object: a second would take over the window field
            // and leave the first without its object.
            if (m_dialog)
                return 1;
            const uint32_t templateId =
                K == Kind::Input ? resources::kInputAssignDialog : resources::kOutputAssignDialog;
            const intptr_t result = platform::dialogBoxParam(
                library::resourceModule(), templateId, parent, &dialogProc, reinterpret_cast<LParam>(this));
            return result == 1 ? 0 : 1;
        });
    }
    int32_t ExchangeDialogData(int32_t direction) noexcept override
    {
        return guarded([&]() -> int32_t {
            if (!m_dialog)
                return kFail;
            return direction == 0 ? showRecord() : takeChoice();
        });
    }

    int32_t SetAttribute(const char16_t* name, uint32_t type, const void* data,
                         uint32_t byteSize) noexcept override
    {
        uint32_t* const colour = colourNamed(name);
        if (!colour || type != kAttributeInt32 || !data || byteSize < sizeof(uint32_t))
            return kFail;
        std::memcpy(colour, data, sizeof(uint32_t));
        return kOk;
    }
    int32_t GetAttribute(const char16_t* name, uint32_t type, void* data,
                         uint32_t* byteSize) noexcept override
    {
        const uint32_t* const colour = colourNamed(name);
        if (!colour || type != kAttributeInt32 || !data ||
            (byteSize && *byteSize < sizeof(uint32_t)))
            return kFail;
        std::memcpy(data, colour, sizeof(uint32_t));
        return kOk;
    }

private:
    static constexpr Id8 classId()
    {
        return K == Kind::Input ? kClassChannelAssignInput : kClassChannelAssignOutput;
    }
    static const std::array<ChannelAssignment, kPresetCount>& presets()
    {
        return K == Kind::Input ? kInputPresets : kOutputPresets;
    }
    // Built once for each kind, on first use, and kept for the life of the program.
    static const std::array<std::u16string, kPresetCount>& labels()
    {
        static const std::array<std::u16string, kPresetCount> labels = [] {
            std::array<std::u16string, kPresetCount> out;
            for (int t = 0; t < kPresetCount; ++t)
                out[static_cast<size_t>(t)] = presetLabel(presets()[static_cast<size_t>(t)]);
            return out;
        }();
        return labels;
    }
    // The dialog edits m_first for input and m_second for output. The other record is never
    // changed by the dialog; for output, m_first still decides which position labels are enabled.
    ChannelAssignment& edited() { return K == Kind::Input ? m_first : m_second; }

    uint32_t* colourNamed(const char16_t* name)
    {
        if (!name)
            return nullptr;
        const std::u16string_view n(name);
        if (n == kAttrDlgBackColor)
            return &m_dlgBack;
        if (n == kAttrDlgTextColor)
            return &m_dlgText;
        if (n == kAttrCtrlBackColor)
            return &m_ctrlBack;
        if (n == kAttrCtrlTextColor)
            return &m_ctrlText;
        return nullptr;
    }

    // Called by the system's dialog code: nothing may be thrown through it.
    static intptr_t dialogProc(WindowHandle dialog, uint32_t message, WParam wParam, LParam lParam) noexcept
    {
        return guarded(intptr_t{0}, [&]() -> intptr_t {
            if (message == platform::kWmInitDialog) {
                auto* const self = reinterpret_cast<ChannelAssignSettingImpl*>(lParam);
                platform::setWindowUserData(dialog, lParam);
                self->open(dialog);
                return 1;
            }
            auto* const self = reinterpret_cast<ChannelAssignSettingImpl*>(platform::windowUserData(dialog));
            if (!self)
                return 0;
            switch (message) {
            case platform::kWmDestroy:
                self->m_dialog = nullptr;
                return 0;
            case platform::kWmCommand:
                return self->command(platform::lowWord(wParam), platform::highWord(wParam));
            case platform::kWmCtlColorDlg:
            case platform::kWmCtlColorStatic:
                return self->colour(reinterpret_cast<platform::DcHandle>(wParam), self->m_dlgText,
                                    self->m_dlgBack);
            case platform::kWmCtlColorMsgBox:
            case platform::kWmCtlColorEdit:
            case platform::kWmCtlColorListBox:
            case platform::kWmCtlColorBtn:
                return self->colour(reinterpret_cast<platform::DcHandle>(wParam), self->m_ctrlText,
                                    self->m_ctrlBack);
            default:
                return 0;
            }
        });
    }

    void open(WindowHandle dialog)
    {
        // The order matters: the helpers send to m_dialog, and the type list must hold its items
        // before the exchange, which searches them for a match with the record.
        m_dialog = dialog;
        m_shown = kNothingShown;
        fillAssignTypes();
        ExchangeDialogData(0);
    }

    intptr_t command(uint16_t id, uint16_t code)
    {
        if (id == platform::kIdOk && code == platform::kBnClicked) {
            accept();
            return 1;
        }
        if (id == platform::kIdCancel && code == platform::kBnClicked) {
            platform::endDialog(m_dialog, 2);
            return 1;
        }
        if (code != platform::kCbnSelChange)
            return 0;
        if (id == resources::kAssignTypeList) {
            assignTypeChanged();
            return 1;
        }
        if (id >= resources::kFirstPositionList &&
            id < resources::kFirstPositionList + resources::kDialogPositions) {
            // The id's distance from the first list is the position: 112 is position 2, the
            // centre.
            channelChanged(id - resources::kFirstPositionList);
            return 1;
        }
        return 0;
    }

    void accept()
    {
        // On failure the dialog stays open after the message, so the user can correct the choice.
        // Only success ends it with 1.
        const int32_t result = ExchangeDialogData(1);
        if (result >= 0) {
            platform::endDialog(m_dialog, 1);
            return;
        }
        const uint32_t textId = result == kChannelAssignIncomplete ? resources::kAssignIncompleteText
                                                                   : resources::kAssignFailedText;
        std::u16string text = platform::loadString(library::resourceModule(), textId).value_or(u"");
        constexpr size_t kMaxText = 2047;  // what a 2048-character buffer holds with its end
        if (text.size() > kMaxText)
            text.resize(kMaxText);
        platform::messageBox(m_dialog, text, hostCaption(), platform::kMbOk | platform::kMbIconStop);
    }

    intptr_t colour(platform::DcHandle dc, uint32_t text, uint32_t background)
    {
        if (text != kColorNotSet)
            platform::setTextColor(dc, text);
        // Returning 0 supplies no brush, so the background keeps its default even if a text colour
        // was set.
        if (background == kColorNotSet)
            return 0;
        // The returned brush is still needed after this method ends, so it is kept until the next
        // call replaces it or the destructor deletes it. Dialog and control colours share this one
        // brush field.
        if (m_brush)
            platform::deleteObject(m_brush);
        m_brush = platform::createSolidBrush(background);
        platform::setBkColor(dc, background);
        return reinterpret_cast<intptr_t>(m_brush);
    }

    void fillAssignTypes()
    {
        const uint32_t count = edited().first.count;
        comboMessage(m_dialog, resources::kAssignTypeList, platform::kCbResetContent);
        for (int t = 0; t < kPresetCount; ++t) {
            // Only presets with the record's own channel count are offered, so picking one never
            // changes the count. Five channels get entries 7 to 11, and a count without presets
            // gets "Custom" alone.
            if (presets()[static_cast<size_t>(t)].first.count == count)
                addItem(m_dialog, resources::kAssignTypeList, labels()[static_cast<size_t>(t)], t);
        }
        addItem(m_dialog, resources::kAssignTypeList, u"Custom", kCustom);
        // Positions that the first record does not feed have no speaker to show.
        for (int i = 0; i < resources::kDialogPositions; ++i) {
            // With the output defaults, the first record holds positions 0 and 1, so only the Left
            // and Right labels are enabled. This is done once per opening.
            platform::enableWindow(platform::dialogItem(m_dialog, resources::kFirstPositionLabel + i),
                                   channelAt(m_first.second, i) != kNone);
        }
    }

    void assignTypeChanged()
    {
        const LParam index = comboMessage(m_dialog, resources::kAssignTypeList, platform::kCbGetCurSel);
        if (index < 0)
            return;
        const auto type = static_cast<int32_t>(comboMessage(
            m_dialog, resources::kAssignTypeList, platform::kCbGetItemData, static_cast<WParam>(index)));
        // Picking the type already shown must not rebuild the lists, or choices made by hand under
        // "Custom" would be touched.
        if (type == m_shown)
            return;
        const bool preset = type >= 0 && type < kPresetCount;
        const ChannelAssignment& source = preset ? presets()[static_cast<size_t>(type)] : edited();
        const auto count = static_cast<int32_t>(source.first.count);

        std::array<LParam, resources::kDialogPositions> before{};
        for (int i = 0; i < resources::kDialogPositions; ++i) {
            // The selection is saved first because resetting the list discards it.
            before[static_cast<size_t>(i)] = selectedData(m_dialog, positionList(i));
            comboMessage(m_dialog, positionList(i), platform::kCbResetContent);
            for (int32_t j = 0; j < count; ++j)
                addItem(m_dialog, positionList(i), decimal(j), j);
            addItem(m_dialog, positionList(i), u"none", kNone);
        }
        for (int i = 0; i < resources::kDialogPositions; ++i) {
            LParam choice = before[static_cast<size_t>(i)];
            // A preset dictates every choice, and the first display takes them from the record.
            // Going from a preset to "Custom" keeps what the lists showed, so the user starts from
            // that preset.
            if (preset || m_shown == kNothingShown)
                choice = channelAt(source.second, i);
            selectByData(m_dialog, positionList(i), choice);
        }
        m_shown = preset ? type : kCustom;
    }

    void channelChanged(int position)
    {
        // The list already holds the user's new choice here. Switching to "Custom" rebuilds all
        // the lists but carries their selections over, so that choice survives.
        if (m_shown != kCustom) {
            selectByData(m_dialog, resources::kAssignTypeList, kCustom);
            assignTypeChanged();
        }
        const LParam channel = selectedData(m_dialog, positionList(position));
        if (channel == kNone)
            return;
        // A channel feeds one position at most.
        for (int i = 0; i < resources::kDialogPositions; ++i) {
            // With channel 0 on Left and 1 on Right, setting Right to 0 turns Left to "none".
            // Channel 1 then has no position, and OK reports the assignment as incomplete until it
            // gets one.
            if (i != position && selectedData(m_dialog, positionList(i)) == channel)
                selectByData(m_dialog, positionList(i), kNone);
        }
    }

    int32_t showRecord()
    {
        const LParam count = comboMessage(m_dialog, resources::kAssignTypeList, platform::kCbGetCount);
        LParam match = kCustom;
        for (LParam i = 0; i < count && match == kCustom; ++i) {
            const LParam type = comboMessage(m_dialog, resources::kAssignTypeList,
                                             platform::kCbGetItemData, static_cast<WParam>(i));
            // The "Custom" item's -1 fails the range test, so it is never used as a table index.
            // The search ends at the first preset equal to the record; without one, match stays
            // kCustom.
            if (type >= 0 && type < kPresetCount && sameRecord(presets()[static_cast<size_t>(type)], edited()))
                match = type;
        }
        selectByData(m_dialog, resources::kAssignTypeList, match);
        assignTypeChanged();
        return kOk;
    }

    int32_t takeChoice()
    {
        if (m_shown >= 0 && m_shown < kPresetCount) {
            copyRecord(edited(), presets()[static_cast<size_t>(m_shown)]);
            return kOk;
        }
        const uint32_t count = edited().first.count;
        // The new record is built apart and copied at the end, so a refused choice leaves the old
        // one whole.
        ChannelAssignment next{};
        bool placed[kMaxAssignedChannels] = {};
        uint32_t place = 0;
        for (int i = 0; i < resources::kDialogPositions; ++i) {
            const LParam channel = selectedData(m_dialog, positionList(i));
            if (channel == kNone)
                continue;
            // Two positions on one channel would leave another channel
            // without one and the lists contradicting each other.
            if (channel < 0 || static_cast<uint32_t>(channel) >= count || placed[channel])
                return kFail;
            placed[channel] = true;
            const auto j = static_cast<uint8_t>(channel);
            next.second.channels[j] = static_cast<uint8_t>(i);
            // Positions are visited in ascending order, so place is the same rank presetRecord
            // computes. With channels 2, 0 and 1 on positions 0, 1 and 4, the second list is {1,
            // 4, 0}; the first is {1, 2, 0} for input and {2, 0, 1} for output.
            if (K == Kind::Input)
                next.first.channels[j] = static_cast<uint8_t>(place);
            else
                next.first.channels[place] = j;
            ++place;
        }
        // Each channel was counted at most once, so a difference means some channel has no
        // position.
        if (place != count)
            return kChannelAssignIncomplete;
        next.first.count = next.second.count = place;
        copyRecord(edited(), next);
        return kOk;
    }

    platform::BrushHandle m_brush = nullptr;
    uint32_t m_dlgBack = kColorNotSet;
    uint32_t m_dlgText = kColorNotSet;
    uint32_t m_ctrlBack = kColorNotSet;
    uint32_t m_ctrlText = kColorNotSet;
    RefCount m_refs;
    WindowHandle m_dialog = nullptr;
    // A preset number, kCustom or kNothingShown: what the position lists display now, which can
    // differ from the record until OK.
    int32_t m_shown = kNothingShown;
    ChannelAssignment m_first{};
    ChannelAssignment m_second{};
};

using InputSetting = ChannelAssignSettingImpl<CTarnChannelAssignInputSetting, Kind::Input>;
using OutputSetting = ChannelAssignSettingImpl<CTarnChannelAssignOutputSetting, Kind::Output>;

// A wrong class id or a null out fails before anything is allocated. The cast to Interface comes
// first because the caller gets a bare void pointer and must find that interface at it.
template <class Impl, class Interface>
int32_t create(Id8 expected, uint32_t first, uint32_t second, void** out)
{
    if (Id8::fromWords(first, second) != expected || !out)
        return kFail;
    *out = static_cast<Interface*>(new Impl());
    return kOk;
}

}  // namespace

int32_t createChannelAssignInputSetting(uint32_t first, uint32_t second, void** out)
{
    return create<InputSetting, CTarnChannelAssignInputSetting>(kClassChannelAssignInput, first,
                                                                second, out);
}

int32_t createChannelAssignOutputSetting(uint32_t first, uint32_t second, void** out)
{
    return create<OutputSetting, CTarnChannelAssignOutputSetting>(kClassChannelAssignOutput,
                                                                  first, second, out);
}

}  // namespace krs
