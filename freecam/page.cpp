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

// What each row says, in the page's order; the values come from the state.
struct ItemText {
    std::string_view label;
    std::string_view description;
};
constexpr ItemText kItems[kItemCount] = {
    {"Free Camera", ""},  // its description names the mode and the ways to toggle
    {"Controller Toggle Combo", "DualSense / Xbox button combo to toggle Free Camera (Select to cycle)."},
    {"Freeze Player Controls", "Blocks character movement/combat while flying (keeps animations & physics running)."},
    {"Follow Player Offset", "Locks the camera to a movable offset relative to the player for animation testing."},
    {"Hide HUD", "Hides gameplay HUD & minimap while Free Camera is active (restores automatically)."},
    {"Mouse Look & Wheel Zoom", "Enable raw mouse look and wheel FOV zoom while active (turn off for pad-only)."},
    {"Invert Look Y", "Inverts vertical pitch for both Right Stick and Mouse Look."},
    {"Move Speed", "Base flight speed (Select to cycle 4 / 8 / 15 / 30 m/s)."},
    {"Slow Modifier (L1 / Alt)", "Precision slow speed while holding L1 / LB / Alt (Select to cycle)."},
    {"Turbo Modifier (R1 / Shift)", "Turbo speed while holding R1 / RB / Shift (Select to cycle)."},
    {"Stick Look Sensitivity", "DualSense / Xbox Right Stick look sensitivity (Select to cycle)."},
    {"Mouse Look Sensitivity", "Raw mouse look sensitivity (Select to cycle)."},
    {"Smoothing / Damping", "0% = instant crisp flight, higher = buttery cinematic glide (Select to cycle)."},
    {"Stick Deadzone", "Analog stick drift filter for DualSense and Xbox sticks (Select to cycle)."},
    {"Reset Roll & FOV", "Resets camera roll to level and FOV to default (in-flight: D-Pad Down / R)."},
    {"HUD Status Toasts", "Show brief notifications when toggling Free Camera or modes."},
};

constexpr u32 index_of(Item item) { return static_cast<u32>(item); }

// The switches behind the toggle rows 2 to 6 and 15.
bool CameraSettings::*switch_of(u32 item) {
    switch (static_cast<Item>(item)) {
        case Item::freeze_player: return &CameraSettings::freeze_player;
        case Item::follow_player: return &CameraSettings::follow_player;
        case Item::hide_hud: return &CameraSettings::hide_hud;
        case Item::mouse_look: return &CameraSettings::mouse_look;
        case Item::invert_y: return &CameraSettings::invert_y;
        case Item::hud_toasts: return &CameraSettings::hud_toasts;
        default: return nullptr;
    }
}

// Rows 7 to 13 are the first seven tunings, in the settings' order.
const Tuning* tuning_of(u32 item) {
    if (item < index_of(Item::move_speed) || item > index_of(Item::deadzone)) return nullptr;
    return &kTunings[item - index_of(Item::move_speed)];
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
    if (item == index_of(Item::combo)) {
        usize next = (choice_index(s.settings.combo_mask) + 1) % kComboChoiceCount;
        s.settings.set_combo(kComboChoices[next].text);
        publish_and_save(s, rt, now_ms);
    } else if (const Tuning* t = tuning_of(item)) {
        s.settings.*t->field = next_in_cycle(s.settings.*t->field, t->cycle);
        publish_and_save(s, rt, now_ms);
    } else if (item == index_of(Item::reset_view)) {
        reset_roll_and_fov(s);
    }
}

void set_switch(FreeCamState& s, runtime::Runtime& rt, u32 item, bool on, u64 now_ms) {
    bool CameraSettings::*field = switch_of(item);
    if (field == nullptr) return;
    StateBorrow b(s);
    s.settings.*field = on;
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
        } else if (bool CameraSettings::*field = switch_of(i)) {
            page.rows.push(toggle_row(text, c.*field, Text(text.description)));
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
