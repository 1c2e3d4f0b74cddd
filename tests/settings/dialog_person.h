/*
 * Stands in for the user in settings dialog tests by hooking the platform layer. The constructor
 * installs a dialog driver and a message box hook with the object as context. Each dialog that
 * opens then takes one step from the queue and runs it, while message boxes are recorded and
 * answered with OK. Steps use the static helpers to read the dialog's current state and to pick
 * combo box items, so they must be queued before the code under test opens its dialog.
 */
#pragma once

#include <krs/platform/dialog.h>
#include <krs/platform/msgbox.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace krs::test {

// The person in front of the settings dialogs: each opening of a dialog runs
// the next step given, and every message box is noted.
class DialogPerson {
public:
    using Step = std::function<void(platform::WindowHandle dialog)>;

    struct Box {
        platform::WindowHandle owner;
        std::u16string text;
        std::u16string caption;
        uint32_t flags;
    };

    DialogPerson()
    {
        platform::setDialogDriver(&drive, this);
        platform::setMessageBoxHook(&note, this);
    }
    // Clears the hooks instead of restoring earlier ones, so two of these objects must not overlap
    // in lifetime.
    ~DialogPerson()
    {
        platform::setDialogDriver(nullptr, nullptr);
        platform::setMessageBoxHook(nullptr, nullptr);
    }
    // The hooks hold this object's address; a copy would not be registered, yet its destructor
    // would clear them.
    DialogPerson(const DialogPerson&) = delete;
    DialogPerson& operator=(const DialogPerson&) = delete;

    void next(Step step) { m_steps.push_back(std::move(step)); }

    int openings = 0;
    std::vector<Box> boxes;

    // What the dialog shows now.
    static platform::DialogView view(platform::WindowHandle dialog)
    {
        auto view = platform::viewDialog(dialog);
        EXPECT_TRUE(view.has_value());
        return view.value_or(platform::DialogView{});
    }
    static platform::DialogControl control(platform::WindowHandle dialog, int id)
    {
        for (const auto& c : view(dialog).controls)
            if (c.id == id)
                return c;
        ADD_FAILURE() << "no control " << id;
        return {};
    }
    // The text of the selected item of a combo box; "" for none.
    static std::u16string shown(platform::WindowHandle dialog, int id)
    {
        const auto c = control(dialog, id);
        // Both ends are checked before the cast, as a negative selection would turn into a huge
        // index.
        if (c.selection < 0 || c.selection >= static_cast<int32_t>(c.items.size()))
            return u"";
        return c.items[static_cast<size_t>(c.selection)].text;
    }
    static std::vector<std::u16string> items(platform::WindowHandle dialog, int id)
    {
        std::vector<std::u16string> texts;
        for (const auto& item : control(dialog, id).items)
            texts.push_back(item.text);
        return texts;
    }
    // Chooses the item with the text, as a person would.
    static bool choose(platform::WindowHandle dialog, int id, std::u16string_view text)
    {
        const auto c = control(dialog, id);
        for (size_t i = 0; i < c.items.size(); ++i)
            if (c.items[i].text == text)
                return platform::chooseComboItem(dialog, id, static_cast<int32_t>(i));
        ADD_FAILURE() << "no such item in list " << id;
        return false;
    }

private:
    static void drive(void* context, platform::WindowHandle dialog)
    {
        auto* self = static_cast<DialogPerson*>(context);
        ++self->openings;
        if (self->m_steps.empty())
            return;  // walks away: the dialog is closed
        // The step leaves the queue before it runs, so it may queue more steps or open a nested
        // dialog, which then takes the following one.
        Step step = std::move(self->m_steps.front());
        self->m_steps.pop_front();
        step(dialog);
    }
    static int32_t note(void* context, platform::WindowHandle owner, std::u16string_view text,
                        std::u16string_view caption, uint32_t flags)
    {
        // The views are copied because their text need not outlive the call.
        static_cast<DialogPerson*>(context)->boxes.push_back(
            {owner, std::u16string(text), std::u16string(caption), flags});
        return platform::kIdOk;
    }

    std::deque<Step> m_steps;
};

}  // namespace krs::test
