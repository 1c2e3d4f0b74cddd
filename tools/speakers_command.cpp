// krs speakers: the "Speaker Assign" dialog of a settings object, in the
// terminal. The dialog runs in the library's dialog engine as it would for
// any host; this file is only the person's side of it: it draws what the
// engine shows and turns typed lines into choices and button presses.

#include "commands.h"

#include <krs/krs.h>
#include <krs/platform/dialog.h>
#include <krs/platform/msgbox.h>
#include <krs/platform/text.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace krs;
using platform::ControlKind;
using platform::DialogControl;
using platform::DialogView;
using platform::WindowHandle;

namespace {

constexpr std::u16string_view kCaption = u"krs speakers";
constexpr const char* kNames[18] = {"L",   "R",   "C",  "Lfe", "Ls",  "Rs",  "Lc",  "Rc",  "S",
                                    "Lsd", "Rsd", "Tc", "Tfl", "Tfr", "Tfc", "Tls", "Trs", "Ts"};

std::string utf8(std::u16string_view text) { return platform::toUtf8(text); }

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A control's text as shown: '&' marks the next letter, "&&" is one '&'.
std::string plainText(std::u16string_view text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        out.push_back(text[i]);
    }
    return utf8(out);
}

std::optional<char> mnemonic(std::u16string_view text)
{
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        if (text[i + 1] < 0x80)
            return static_cast<char>(std::tolower(static_cast<int>(text[i + 1])));
    }
    return std::nullopt;
}

// Four horizontal dialog units are one average character and eight vertical
// ones a line, so the template's own units lay the dialog out on the
// terminal. A control's line is that of its middle (a combo box's field is
// about 12 units high, whatever its dropped list).
int lineOf(const DialogControl& c)
{
    const int height = c.kind == ControlKind::ComboBox ? 12 : c.units.height;
    return (2 * c.units.y + height + 8) / 16;
}
int columnOf(const DialogControl& c) { return c.units.x / 4; }
size_t widthOf(const DialogControl& c) { return static_cast<size_t>(std::max(1, c.units.width / 4)); }

// Each combo box is named by the mnemonic of the label beside it.
std::map<WindowHandle, std::string> comboKeys(const DialogView& view)
{
    std::map<WindowHandle, std::string> keys;
    for (const DialogControl& combo : view.controls) {
        if (combo.kind != ControlKind::ComboBox)
            continue;
        const DialogControl* label = nullptr;
        for (const DialogControl& c : view.controls) {
            if (c.kind != ControlKind::Static || lineOf(c) != lineOf(combo) || !mnemonic(c.text))
                continue;
            if (!label || std::abs(columnOf(c) - columnOf(combo)) <
                              std::abs(columnOf(*label) - columnOf(combo)))
                label = &c;
        }
        keys[combo.window] = label ? std::string(1, *mnemonic(label->text)) : std::to_string(combo.id);
    }
    return keys;
}

std::string selectedText(const DialogControl& c)
{
    if (c.selection < 0 || c.selection >= static_cast<int32_t>(c.items.size()))
        return "";
    return utf8(c.items[static_cast<size_t>(c.selection)].text);
}

std::string cell(const DialogControl& c, const std::map<WindowHandle, std::string>& keys)
{
    switch (c.kind) {
    case ControlKind::Static:
        return c.enabled ? plainText(c.text) : "(" + plainText(c.text) + ")";
    case ControlKind::Button:
        return "[" + plainText(c.text) + "]";
    case ControlKind::ComboBox:
        return "[" + keys.at(c.window) + ": " + selectedText(c) + "]";
    }
    return "";
}

void draw(const DialogView& view)
{
    const auto keys = comboKeys(view);
    // Line → the cells on it by column, so that a column to the left is
    // drawn first whatever the template order.
    std::map<int, std::multimap<size_t, std::string>> cells;
    for (const DialogControl& c : view.controls) {
        std::string text = cell(c, keys);
        // Cut at the control's width, on a character boundary.
        const size_t width = std::max(widthOf(c), c.kind == ControlKind::ComboBox ? size_t{6} : 0);
        size_t characters = 0, cut = 0;
        while (cut < text.size() && characters < width) {
            ++cut;
            while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                ++cut;
            ++characters;
        }
        text.resize(cut);
        cells[lineOf(c)].emplace(static_cast<size_t>(columnOf(c)), std::move(text));
    }
    std::map<int, std::string> lines;
    for (const auto& [number, row] : cells) {
        std::string& line = lines[number];
        size_t shownWidth = 0;  // in characters, not bytes
        for (const auto& [column, text] : row) {
            if (shownWidth < column) {
                line.append(column - shownWidth, ' ');
                shownWidth = column;
            } else if (!line.empty()) {
                line += ' ';
                ++shownWidth;
            }
            line += text;
            for (unsigned char c : text)
                shownWidth += (c & 0xC0) != 0x80;
        }
    }
    std::string out = "== " + utf8(view.caption) + " ==\n";
    for (const auto& [number, line] : lines)
        out += line + "\n";

    // A closed list shows only its choice: say what each one offers.
    std::map<std::string, std::vector<std::string>> offers;  // items → keys
    std::vector<std::string> order;
    for (const DialogControl& c : view.controls) {
        if (c.kind != ControlKind::ComboBox || !c.enabled)
            continue;
        // Numbers help only where the choices are longer than a word.
        const bool numbered = std::any_of(c.items.begin(), c.items.end(),
                                          [](const auto& item) { return item.text.find(u' ') != std::u16string::npos; });
        std::string items;
        for (size_t i = 0; i < c.items.size(); ++i) {
            items += i ? (numbered ? "  " : " ") : "";
            items += (numbered ? std::to_string(i + 1) + ") " : "") + utf8(c.items[i].text);
        }
        if (!offers.contains(items))
            order.push_back(items);
        offers[items].push_back(keys.at(c.window));
    }
    for (const std::string& items : order) {
        std::string names;
        for (const std::string& key : offers[items])
            names += (names.empty() ? "" : " ") + key;
        out += "  " + names + ": " + items + "\n";
    }
    out += "type a list's letter and a choice (its text or number), ok or cancel\n> ";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t\r", at);
        if (at == std::string::npos)
            return out;
        const size_t end = line.find_first_of(" \t\r", at);
        // A choice may hold blanks ("6ch: LR"): the rest of the line is one word.
        if (out.size() == 1) {
            std::string rest = line.substr(at);
            while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r'))
                rest.pop_back();
            out.push_back(rest);
            return out;
        }
        out.push_back(line.substr(at, end - at));
        if (end == std::string::npos)
            return out;
        at = end;
    }
}

// Carries out one typed line.
void act(WindowHandle dialog, const std::vector<std::string>& command)
{
    const auto view = platform::viewDialog(dialog);
    if (!view)
        return;
    const auto keys = comboKeys(*view);
    if (command.size() == 1) {
        for (const DialogControl& c : view->controls) {
            if (c.kind == ControlKind::Button && lower(plainText(c.text)) == lower(command[0])) {
                if (!platform::pressButton(dialog, c.id))
                    std::fputs("krs: that button is not available\n", stdout);
                return;
            }
        }
    }
    if (command.size() == 2) {
        for (const DialogControl& c : view->controls) {
            if (c.kind != ControlKind::ComboBox || keys.at(c.window) != lower(command[0]))
                continue;
            std::optional<int32_t> index;
            for (size_t i = 0; i < c.items.size() && !index; ++i)
                if (lower(utf8(c.items[i].text)) == lower(command[1]))
                    index = static_cast<int32_t>(i);
            char* end = nullptr;
            const long number = std::strtol(command[1].c_str(), &end, 10);
            if (!index && end && *end == 0 && number >= 1 &&
                number <= static_cast<long>(c.items.size()))
                index = static_cast<int32_t>(number - 1);
            if (!index || !platform::chooseComboItem(dialog, c.id, *index))
                std::fputs("krs: no such choice in that list\n", stdout);
            return;
        }
    }
    std::fputs("krs: not understood\n", stdout);
}

void drive(void*, WindowHandle dialog)
{
    std::string line;
    while (!platform::dialogEnded(dialog)) {
        const auto view = platform::viewDialog(dialog);
        if (!view)
            return;
        draw(*view);
        if (!std::getline(std::cin, line)) {
            std::fputs("\n", stdout);
            return;  // end of input: the dialog is closed as by its close box
        }
        const auto command = words(line);
        if (!command.empty())
            act(dialog, command);
    }
}

// Message boxes are one line each on standard error, however the text runs.
int32_t showBox(void*, WindowHandle, std::u16string_view text, std::u16string_view caption, uint32_t)
{
    std::string message = utf8(caption) + ": " + utf8(text);
    std::replace(message.begin(), message.end(), '\n', ' ');
    message += '\n';
    std::fflush(stdout);
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
    return platform::kIdOk;
}

std::string listText(const ChannelList& list)
{
    std::string out;
    for (uint32_t j = 0; j < std::min(list.count, kMaxAssignedChannels); ++j)
        out += (j ? " " : "") + std::to_string(list.channels[j]);
    return out;
}

void printAssignment(const char* heading, const ChannelAssignment& r)
{
    std::printf("%s: %u channels\n", heading, r.second.count);
    std::string positions;
    for (uint32_t j = 0; j < std::min(r.second.count, kMaxAssignedChannels); ++j) {
        const uint8_t p = r.second.channels[j];
        positions += "  channel " + std::to_string(j) + ": " + (p < 18 ? kNames[p] : "?") + "\n";
    }
    std::printf("%s  first list: %s\n  second list: %s\n", positions.c_str(),
                listText(r.first).c_str(), listText(r.second).c_str());
}

template <class Setting>
int runDialog(Setting* setting, bool input)
{
    ChannelAssignment first{}, second{};
    setting->GetAssignment(&first, &second);
    printAssignment("current assignment", input ? first : second);
    std::fflush(stdout);
    const int32_t result = setting->ShowDialog(nullptr);
    setting->GetAssignment(&first, &second);
    if (result != 0) {
        std::puts("cancelled");
        return 1;
    }
    printAssignment("new assignment", input ? first : second);
    return 0;
}

}  // namespace

namespace krs::tool {

int speakersCommand(bool input)
{
    // The host block gives the dialogs' message boxes their caption.
    std::vector<uint8_t> block(kAppInfoCaptionOffset + (kCaption.size() + 1) * 2, 0);
    const auto size = static_cast<uint32_t>(block.size());
    std::memcpy(block.data(), &size, sizeof size);
    std::memcpy(block.data() + kAppInfoCaptionOffset, kCaption.data(), kCaption.size() * 2);
    if (KRSInitializeW(0, nullptr, 0, 0, block.data()) < 0 || !KRSGetInstanceW()) {
        std::fputs("krs: the library did not start\n", stderr);
        return 1;
    }
    platform::setDialogDriver(&drive, nullptr);
    platform::setMessageBoxHook(&showBox, nullptr);

    const Id8 id = input ? kClassChannelAssignInput : kClassChannelAssignOutput;
    void* out = nullptr;
    int status = 1;
    if (KRSGetInstanceW()->CreateObject(id.first(), id.second(), &out) < 0 || !out) {
        std::fputs("krs: no channel assignment settings object\n", stderr);
    } else if (input) {
        auto* setting = static_cast<CTarnChannelAssignInputSetting*>(out);
        status = runDialog(setting, true);
        setting->Release();
    } else {
        auto* setting = static_cast<CTarnChannelAssignOutputSetting*>(out);
        status = runDialog(setting, false);
        setting->Release();
    }
    platform::setDialogDriver(nullptr, nullptr);
    platform::setMessageBoxHook(nullptr, nullptr);
    KRSUninitializeW();
    return status;
}

}  // namespace krs::tool
