// The mod's second menu, "Camera Path": the path's nodes, its playback and
// timing, its length and duration, and the path and view slots, as rows of
// the runtime's menu model. What a row does is what the matching Action
// does (paths.h); the page shows the state as it stands and follows a
// playback that starts, pauses or ends while it is open.
#pragma once

#include "freecam/camera.h"
#include "rt/mem.h"
#include "runtime/ui/menu.h"

namespace orvix::freecam {

inline constexpr std::string_view kPathPageTitle = "Camera Path";

// The root page and its sub-pages of slots.
enum class PathPageId : u32 { root = 0, save_path = 1, load_path = 2, save_view = 3, go_to_view = 4 };

// The root page's rows, in order.
enum class PathItem : u32 {
    add_node = 0,
    remove_last = 1,
    clear = 2,
    play = 3,
    stop = 4,
    pause = 5,
    nodes = 6,
    length = 7,
    duration = 8,
    timing = 9,
    segment_seconds = 10,
    speed = 11,
    ease = 12,
    loop = 13,
    save_path = 14,
    load_path = 15,
    save_view = 16,
    go_to_view = 17,
};
inline constexpr u32 kPathItemCount = 18;

// The root page as the state stands now.
runtime::Page build_path_page(const FreeCamState& s);

// A sub-page of slots: what each path slot holds (read from its file) or
// each view slot.
runtime::Page build_slot_page(FreeCamState& s, runtime::Runtime& rt, PathPageId id);

// An event of the menu applied: a row's operation, a sub-page opened, or a
// slot's operation after which the root page shows again.
void on_path_menu_event(FreeCamState& s, runtime::Runtime& rt, runtime::PageStack& pages,
                        const runtime::MenuEvent& event, u64 now_ms);

// The menu provider behind the page, sharing the camera's state.
mem::Box<runtime::MenuProvider> path_page(StateRef s);

}  // namespace orvix::freecam
