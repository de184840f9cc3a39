// The free camera's page of the mod menu: its on/off switch and its settings
// as sixteen rows, and what a select or a toggle on each row does to the
// settings, the camera and the saved file. The page is built through the
// runtime's menu model alone; the runtime's menu never reaches the camera.
#pragma once

#include "freecam/camera.h"
#include "rt/mem.h"
#include "runtime/ui/menu.h"

namespace orvix::freecam {

inline constexpr std::string_view kPageTitle = "Free Camera";
// The one page: no search field, a plain page's events.
inline constexpr u32 kPageId = 0;

// The rows, in the page's order.
enum class Item : u32 {
    camera = 0,
    combo = 1,
    freeze_player = 2,
    follow_player = 3,
    hide_hud = 4,
    mouse_look = 5,
    invert_y = 6,
    move_speed = 7,
    slow_mult = 8,
    fast_mult = 9,
    look_sens = 10,
    mouse_sens = 11,
    smoothing = 12,
    deadzone = 13,
    reset_view = 14,
    hud_toasts = 15,
};
inline constexpr u32 kItemCount = 16;

// The page as the state stands now: labels, switches, value texts and
// descriptions, selection at the first row.
runtime::Page build_page(const FreeCamState& s);

// A select or a toggle of the page applied, then the open page rebuilt with
// its selection kept (a page rebuilt while none is open is dropped). Every
// change borrows the state while it works on it.
void on_menu_event(FreeCamState& s, runtime::Runtime& rt, runtime::PageStack& pages,
                   const runtime::MenuEvent& event, u64 now_ms);

// The menu provider behind the page, sharing the camera's state.
mem::Box<runtime::MenuProvider> camera_page(StateRef s);

}  // namespace orvix::freecam
