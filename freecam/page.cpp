#include "freecam/page.h"

#include <utility>

#include "freecam/flight.h"
#include "freecam/game_side.h"
#include "freecam/render.h"
#include "freecam/settings.h"
#include "rt/format.h"

namespace orvix::freecam {
namespace {

using runtime::MenuEvent;
using runtime::Page;
using runtime::PageStack;
using runtime::Row;
using runtime::RowKind;

// What each row says, in the page's order, and the setting it shows (none
// for the camera's own switch and the reset); the values come from the
// state.
struct ItemText {
    std::string_view label;
    std::string_view description;
    const CameraRow* setting;
};
constexpr ItemText kItems[kItemCount] = {
    {"Free Camera", "", nullptr},  // its description names the mode and the ways to toggle
    {"Controller Toggle Combo", "DualSense / Xbox button combo to toggle Free Camera (Select to cycle).",
     &camera_setting("pad_combo")},
    {"Freeze Player Controls", "Blocks character movement/combat while flying (keeps animations & physics running).",
     &camera_setting("freeze_player")},
    {"Follow Player Offset", "Locks the camera to a movable offset relative to the player for animation testing.",
     &camera_setting("follow_player")},
    {"Hide HUD", "Hides gameplay HUD & minimap while Free Camera is active (restores automatically).",
     &camera_setting("hide_hud")},
    {"Mouse Look & Wheel Zoom", "Enable raw mouse look and wheel FOV zoom while active (turn off for pad-only).",
     &camera_setting("mouse_look")},
    {"Invert Look Y", "Inverts vertical pitch for both Right Stick and Mouse Look.", &camera_setting("invert_y")},
    {"Move Speed", "Base flight speed (Select to cycle 4 / 8 / 15 / 30 m/s).", &camera_setting("move_speed")},
    {"Slow Modifier (L1 / Alt)", "Precision slow speed while holding L1 / LB / Alt (Select to cycle).",
     &camera_setting("slow_mult")},
    {"Turbo Modifier (R1 / Shift)", "Turbo speed while holding R1 / RB / Shift (Select to cycle).",
     &camera_setting("fast_mult")},
    {"Stick Look Sensitivity", "DualSense / Xbox Right Stick look sensitivity (Select to cycle).",
     &camera_setting("look_sens")},
    {"Mouse Look Sensitivity", "Raw mouse look sensitivity (Select to cycle).", &camera_setting("mouse_sens")},
    {"Smoothing / Damping", "0% = instant crisp flight, higher = buttery cinematic glide (Select to cycle).",
     &camera_setting("smoothing")},
    {"Stick Deadzone", "Analog stick drift filter for DualSense and Xbox sticks (Select to cycle).",
     &camera_setting("deadzone")},
    {"Reset Roll & FOV", "Resets camera roll to level and FOV to default (in-flight: D-Pad Down / R).", nullptr},
    {"HUD Status Toasts", "Show brief notifications when toggling Free Camera or modes.",
     &camera_setting("hud_toasts")},
};

constexpr u32 index_of(Item item) { return static_cast<u32>(item); }

// The setting a row shows, of the kind asked; null for another kind or none.
const CameraRow* setting_of(u32 item, config::Kind kind) {
    if (item >= kItemCount) return nullptr;
    const CameraRow* row = kItems[item].setting;
    return row != nullptr && row->kind == kind ? row : nullptr;
}

// Of a fraction shown as a whole percentage; nonsense shows 0.
i32 percent(float fraction) {
    float p = fraction * 100.0f + 0.5f;
    if (!(p > -2147483648.0f && p < 2147483648.0f)) return 0;
    return static_cast<i32>(p);
}

Text combo_value(const CameraSettings& settings) {
    const ComboChoice& choice = kComboChoices[choice_index(settings.combo_mask)];
    // A combo typed by hand that none of the choices names shows as typed.
    if (parse_combo(choice.text) == settings.combo_mask) return Text(choice.label);
    return Text(settings.pad_combo.view());
}

Text value_text(const CameraSettings& c, Item item) {
    switch (item) {
        case Item::combo: return combo_value(c);
        case Item::move_speed: return fmt::format("{:.1} m/s", c.move_speed);
        case Item::slow_mult: return fmt::format("{:.2}x", c.slow_mult);
        case Item::fast_mult: return fmt::format("{:.1}x", c.fast_mult);
        case Item::look_sens: return fmt::format("{:.2}x", c.look_sens);
        case Item::mouse_sens: return fmt::format("{:.2}x", c.mouse_sens);
        case Item::smoothing: return fmt::format("{}%", percent(c.smoothing));
        case Item::deadzone: return fmt::format("{}%", percent(c.deadzone));
        case Item::reset_view: return fmt::format("0° / {}°", c.default_fov);
        default: return Text();
    }
}

Row toggle_row(const ItemText& text, bool on, Text description) {
    return Row{text.label, Text(), std::move(description), on ? RowKind::checkbox_on : RowKind::checkbox_off};
}

// Whatever a change of the tunings or switches touches: the render side's
// copy, then the saved file. A save that fails says so, and is tried again
// whole with the next change.
void publish_and_save(FreeCamState& s, runtime::Runtime& rt, u64 now_ms) {
    publish_tuning(flight_tuning(s.settings));
    save_settings(s, rt, now_ms);
}

// Roll level and the default field of view, on the game thread's state and
// the render side's, whether or not the camera is on.
void reset_roll_and_fov(FreeCamState& s) {
    float fov = fov_or_default(s.settings.default_fov);
    s.flight.raw.roll = 0;
    s.flight.raw.fov = fov;
    request_render_reset();
    show_toast(s, fmt::format("Free Camera: Roll 0° & FOV {}°.", fov).view());
}

void select(FreeCamState& s, runtime::Runtime& rt, u32 item, u64 now_ms) {
    StateBorrow b(s);
    if (setting_of(item, config::Kind::text) != nullptr) {
        // The one text is the combo, which steps through its choices.
        usize next = (choice_index(s.settings.combo_mask) + 1) % kComboChoiceCount;
        s.settings.set_combo(kComboChoices[next].text);
        publish_and_save(s, rt, now_ms);
    } else if (const CameraRow* number = setting_of(item, config::Kind::number)) {
        s.settings.*number->place.number = next_in_cycle(s.settings.*number->place.number, number->cycle);
        publish_and_save(s, rt, now_ms);
    } else if (item == index_of(Item::reset_view)) {
        reset_roll_and_fov(s);
    }
}

void set_switch(FreeCamState& s, runtime::Runtime& rt, u32 item, bool on, u64 now_ms) {
    const CameraRow* row = setting_of(item, config::Kind::boolean);
    if (row == nullptr) return;
    StateBorrow b(s);
    s.settings.*row->place.flag = on;
    // The player gets the controls back now, not at the next tick.
    if (item == index_of(Item::freeze_player) && !on) unfreeze(s.freeze);
    if (item == index_of(Item::hide_hud) && s.on) {
        if (on)
            hide_hud(s.hud);
        else
            restore_hud(s.hud);
    }
    publish_and_save(s, rt, now_ms);
}

// The menu's own switch: neither a pause nor a held key stops it, only the
// game's refusal to let the camera on.
void switch_camera(FreeCamState& s, runtime::Runtime& rt, bool on, u64 now_ms) {
    if (s.on && !on)
        switch_off(s, rt, now_ms, true);
    else if (!s.on && on && !is_blocked())
        switch_on(s, rt, now_ms);
}

class CameraPage : public runtime::MenuProvider {
public:
    explicit CameraPage(StateRef s) : s_(s) {}
    Result<Page> page(runtime::Context& ctx, u32 menu_number) override {
        (void)ctx;
        (void)menu_number;
        return build_page(*s_);
    }
    Status on_event(runtime::Context& ctx, PageStack& pages, const MenuEvent& event) override {
        on_menu_event(*s_, ctx.runtime, pages, event, ctx.now_ms);
        return ok();
    }

private:
    StateRef s_;
};

}  // namespace

Page build_page(const FreeCamState& s) {
    const CameraSettings& c = s.settings;
    Page page;
    page.title = kPageTitle;
    page.id = kPageId;
    page.notify = runtime::kNotifyNone;
    page.rows.reserve(kItemCount);
    for (u32 i = 0; i < kItemCount; ++i) {
        const ItemText& text = kItems[i];
        Item item = static_cast<Item>(i);
        if (item == Item::camera) {
            page.rows.push(toggle_row(text, s.on,
                                      fmt::format("Mode: {}. Toggle via {} or {}.", mode_name(placed_mode()),
                                                  s.toggle_key.view(), c.pad_combo.view())));
        } else if (const CameraRow* row = setting_of(i, config::Kind::boolean)) {
            page.rows.push(toggle_row(text, c.*row->place.flag, Text(text.description)));
        } else {
            page.rows.push(Row{text.label, value_text(c, item), text.description, RowKind::value});
        }
    }
    return page;
}

void on_menu_event(FreeCamState& s, runtime::Runtime& rt, PageStack& pages, const MenuEvent& event, u64 now_ms) {
    if (event.kind == MenuEvent::Kind::Select) {
        select(s, rt, event.row, now_ms);
    } else if (event.kind == MenuEvent::Kind::Toggle) {
        if (event.row == index_of(Item::camera))
            switch_camera(s, rt, event.state, now_ms);
        else
            set_switch(s, rt, event.row, event.state, now_ms);
    }
    // The rows show what the event changed, and the camera's switch the
    // truth: a refused switch-on flips the row back.
    if (pages.empty()) return;
    Page& top = pages[pages.size() - 1];
    Page fresh = build_page(s);
    fresh.selected = top.selected;
    fresh.scroll = top.scroll;
    top = std::move(fresh);
}

mem::Box<runtime::MenuProvider> camera_page(StateRef s) {
    return mem::Box<runtime::MenuProvider>(mem::boxed<CameraPage>(s));
}

}  // namespace orvix::freecam
