/*
 * Turns the camera path's state into rows of menu pages, and turns menu events back into calls of
 * the path operations. Nothing is edited in place: an operation changes the shared FreeCamState,
 * then the root page is built again from it and swapped in at the bottom of the page stack. Slot
 * pages are pushed on top of the root and dropped once a slot is chosen. Between events, PathPage
 * compares a small summary of the state each frame and rebuilds the root page when that summary
 * changed.
 */
#include "freecam/path_page.h"

#include <utility>

#include "freecam/paths.h"
#include "rt/format.h"
#include "runtime/core.h"

namespace orvix::freecam {
namespace {

using runtime::MenuEvent;
using runtime::Page;
using runtime::PageStack;
using runtime::Row;
using runtime::RowKind;

struct ItemText {
    std::string_view label;
    std::string_view description;
};
// Indexed by PathItem: build_path_page takes the text and the item from the same number, so an
// entry moved here without the enum gives a row another row's label. An entry left out still
// compiles and leaves the last row's texts empty.
constexpr ItemText kItems[kPathItemCount] = {
    {"Add Node", "Adds the camera's pose (position, angles, FOV) as the path's next node."},
    {"Remove Last Node", "Removes the node added last."},
    {"Clear Path", "Removes every node of the path; its timing stays."},
    {"Play Path", "Plays the path from its first node; flight input waits until it ends or stops."},
    {"Stop Path", "Stops the path; free flight goes on from where it stopped."},
    {"Pause / Resume Path", "Holds the path where it is, or plays on from there (paused time is left out)."},
    {"Nodes", "The path's nodes, at most 64."},
    {"Path Length", "Metres along the path through every node."},
    {"Duration", "How long the path plays, easing included."},
    {"Timing", "The same time for each segment, or one speed all along (Select to switch)."},
    {"Segment Duration", "Time per segment with Per Segment timing (cycles 1 / 2 / 3 / 5 / 8 / 13 s)."},
    {"Path Speed", "Speed with Constant Speed timing (cycles 0.5 / 1 / 2 / 3 / 5 / 8 / 13 / 21 m/s)."},
    {"Ease In & Out", "Starts from rest at the first node and comes to rest at the last."},
    {"Loop", "Closes the path back to its first node and plays it until it is stopped."},
    {"Save Path", "Saves the path with its timing into one of five slots."},
    {"Load Path", "Loads the path saved in one of the five slots."},
    {"Save View", "Saves the current view into one of ten slots."},
    {"Go to View", "Goes back to a saved view (switches the camera on there)."},
};

constexpr u32 index_of(PathItem item) { return static_cast<u32>(item); }
constexpr u32 id_of(PathPageId id) { return static_cast<u32>(id); }

std::string_view play_state(const Playback& play) {
    switch (play.state) {
        case PlayState::playing: return "Playing";
        case PlayState::paused: return "Paused";
        case PlayState::stopped: return "Stopped";
    }
    return "Stopped";
}

// Count and timing come from the path as edited, length and duration from the path as built; the
// two agree because each change in paths.cpp ends in a rebuild. Rows that only start something
// fall to the default and show an empty value.
Text value_text(const PathState& p, PathItem item) {
    const PathTiming& t = p.path.timing;
    switch (item) {
        case PathItem::play: return Text(play_state(p.play));
        case PathItem::nodes: return fmt::format("{} / {}", p.path.count, kMaxPathNodes);
        case PathItem::length: return fmt::format("{:.1} m", p.built.length);
        case PathItem::duration:
            // A looped path has no end, so the time is that of one round: 12.34 seconds show as
            // "12.3 s a lap" with the loop on and "12.3 s" without.
            return p.built.loop != 0 ? fmt::format("{:.1} s a lap", play_seconds(p.built))
                                     : fmt::format("{:.1} s", play_seconds(p.built));
        case PathItem::timing:
            return Text(t.mode == PathTimingMode::per_segment ? "Per Segment" : "Constant Speed");
        case PathItem::segment_seconds: return fmt::format("{} s", t.segment_seconds);
        case PathItem::speed: return fmt::format("{} m/s", t.speed);
        default: return Text();
    }
}

// These four must stay the ones for which select_root pushes a page, since a link row promises a
// page behind it.
bool is_link(PathItem item) {
    return item == PathItem::save_path || item == PathItem::load_path || item == PathItem::save_view ||
           item == PathItem::go_to_view;
}

// What the root page shows that can change without the page's own doing (a
// playback that ends, an Action run while the menu was closed): rebuilt
// when it changed.
struct Shown {
    // The playback state alone would miss a node added by an Action while nothing plays, as it is
    // stopped before and after. The serial, taken from publish_path at each rebuild, is compared
    // for such changes.
    PlayState state = PlayState::stopped;
    u32 serial = 0;
    u32 generation = 0;
    friend bool operator==(const Shown&, const Shown&) = default;
};
Shown shown_of(const FreeCamState& s) { return {s.paths.play.state, s.paths.serial, s.paths.play.generation}; }

// The page rebuilt in place, keeping its selection and window.
void replace(Page& top, Page fresh) {
    // The old selection is read before the new page is moved over it. A row past the new end falls
    // back to the first: row 17 is kept with 18 rows but becomes 0 with 10.
    fresh.selected = top.selected < fresh.rows.size() ? top.selected : 0;
    fresh.scroll = top.scroll;
    top = std::move(fresh);
}

// Reads and parses the slot's file on each call, so a path slot page costs five file reads when it
// is built. Missing files and files that fail to load are told apart.
Text path_slot_value(const runtime::Runtime& rt, u32 slot) {
    std::optional<PathLoad> saved = read_path_slot(rt, slot);
    if (!saved) return Text("empty");
    if (!saved->loaded) return Text("can't be read");
    return fmt::format("{} nodes", saved->path.count);
}

// Only the position is shown, without decimals: 12.6, -3.2, 40.1 reads "13, -3, 40".
Text view_slot_value(const std::optional<CameraView>& v) {
    if (!v) return Text("empty");
    return fmt::format("{:.0}, {:.0}, {:.0}", v->x, v->y, v->z);
}

class PathPage : public runtime::MenuProvider {
public:
    explicit PathPage(StateRef s) : s_(s) {}
    // Besides building the page this notes the menu's number, which on_frame needs to find the
    // page stack. The summary is taken here too, so the next frame does not rebuild a page that is
    // already up to date.
    Result<Page> page(runtime::Context& ctx, u32 menu_number) override {
        (void)ctx;
        menu_ = menu_number;
        shown_ = shown_of(*s_);
        return build_path_page(*s_);
    }
    Status on_event(runtime::Context& ctx, PageStack& pages, const MenuEvent& event) override {
        on_path_menu_event(*s_, ctx.runtime, pages, event, ctx.now_ms);
        // The event has already rebuilt the root page; without this line on_frame would see a
        // difference and build it a second time.
        shown_ = shown_of(*s_);
        return ok();
    }
    void on_frame(runtime::Context& ctx, u64 now_ms) override {
        (void)now_ms;
        Shown now = shown_of(*s_);
        // Until page() has run, the menu number is the largest u32, so the size check also keeps
        // an early frame from looking up a menu.
        if (now == shown_ || menu_ >= ctx.runtime.menus.size()) return;
        shown_ = now;
        PageStack& pages = ctx.runtime.menus.at(menu_).pages();
        if (pages.empty()) return;
        Page& root = pages[0];
        // The root is the bottom page, so it can be renewed while a slot page lies open above it;
        // that page is left as it was built.
        if (root.id == id_of(PathPageId::root)) replace(root, build_path_page(*s_));
    }

private:
    StateRef s_;
    u32 menu_ = ~u32{0};
    Shown shown_;
};

// Rows that only show something do nothing when selected. Ease and loop also end in the default,
// because their checkboxes are handled as Toggle events.
void select_root(FreeCamState& s, runtime::Runtime& rt, PageStack& pages, u32 row, u64 now_ms) {
    switch (static_cast<PathItem>(row)) {
        case PathItem::add_node: add_path_node(s); break;
        case PathItem::remove_last: remove_path_node(s); break;
        case PathItem::clear: clear_path(s); break;
        case PathItem::play: play_path(s, rt, now_ms); break;
        case PathItem::stop: stop_path(s); break;
        case PathItem::pause: pause_path(s); break;
        case PathItem::timing: change_timing(s, TimingChoice::mode); break;
        case PathItem::segment_seconds: change_timing(s, TimingChoice::segment_seconds); break;
        case PathItem::speed: change_timing(s, TimingChoice::speed); break;
        // The slot page is filled at this moment, so it shows the slots as they are when it opens.
        case PathItem::save_path: pages.push(build_slot_page(s, rt, PathPageId::save_path)); return;
        case PathItem::load_path: pages.push(build_slot_page(s, rt, PathPageId::load_path)); return;
        case PathItem::save_view: pages.push(build_slot_page(s, rt, PathPageId::save_view)); return;
        case PathItem::go_to_view: pages.push(build_slot_page(s, rt, PathPageId::go_to_view)); return;
        default: return;
    }
}

void select_slot(FreeCamState& s, runtime::Runtime& rt, PathPageId id, u32 slot, u64 now_ms) {
    switch (id) {
        case PathPageId::save_path: save_path(s, rt, slot); break;
        case PathPageId::load_path: load_path(s, rt, slot); break;
        case PathPageId::save_view: save_view(s, rt, slot); break;
        case PathPageId::go_to_view: go_to_view(s, rt, slot, now_ms); break;
        case PathPageId::root: break;
    }
}

}  // namespace

Page build_path_page(const FreeCamState& s) {
    const PathState& p = s.paths;
    Page page;
    page.title = kPathPageTitle;
    page.id = id_of(PathPageId::root);
    page.notify = runtime::kNotifyNone;
    page.rows.reserve(kPathItemCount);
    for (u32 i = 0; i < kPathItemCount; ++i) {
        const ItemText& text = kItems[i];
        PathItem item = static_cast<PathItem>(i);
        RowKind kind = RowKind::value;
        if (item == PathItem::ease) kind = p.path.timing.ease ? RowKind::checkbox_on : RowKind::checkbox_off;
        if (item == PathItem::loop) kind = p.path.timing.loop ? RowKind::checkbox_on : RowKind::checkbox_off;
        if (is_link(item)) kind = RowKind::link;
        // Only value rows get a text: a checkbox says everything with its kind, and a link has no
        // value of its own.
        page.rows.push(Row{text.label, kind == RowKind::value ? value_text(p, item) : Text(), text.description, kind});
    }
    return page;
}

// The state is not const here because the first look at the saved views may load them from their
// file.
Page build_slot_page(FreeCamState& s, runtime::Runtime& rt, PathPageId id) {
    Page page;
    page.id = id_of(id);
    page.notify = runtime::kNotifyNone;
    bool paths = id == PathPageId::save_path || id == PathPageId::load_path;
    u32 slots = paths ? kPathSlots : kViewSlots;
    switch (id) {
        case PathPageId::save_path: page.title = "Save Path"; break;
        case PathPageId::load_path: page.title = "Load Path"; break;
        case PathPageId::save_view: page.title = "Save View"; break;
        case PathPageId::go_to_view: page.title = "Go to View"; break;
        case PathPageId::root: break;
    }
    // Null on the path pages, which read a file per slot instead; the loop below follows it only
    // when `paths` is false.
    const SavedViews* views = paths ? nullptr : &saved_views(s, rt);
    page.rows.reserve(slots);
    // Slots count from 1 in names and files, rows and the views array from 0, so view 10 is read
    // from index 9.
    for (u32 n = 1; n <= slots; ++n) {
        Text file = paths ? path_file(n) : Text(kViewsFile);
        Text description;
        switch (id) {
            case PathPageId::save_path:
                description = fmt::format("Saves the path and its timing as {}.", file.view());
                break;
            case PathPageId::load_path: description = fmt::format("Loads the path saved as {}.", file.view()); break;
            case PathPageId::save_view:
                description = fmt::format("Saves the current view as view {} of {}.", n, file.view());
                break;
            case PathPageId::go_to_view:
                description = fmt::format("Goes to view {} (switches the camera on there).", n);
                break;
            case PathPageId::root: break;
        }
        Text value = paths ? path_slot_value(rt, n) : view_slot_value(views->slots[n - 1]);
        Text label = paths ? fmt::format("Slot {}", n) : fmt::format("View {}", n);
        page.rows.push(Row{std::move(label), std::move(value), std::move(description), RowKind::value});
    }
    return page;
}

// Applies the event first and rebuilds the root page last, so that the page shows the result even
// when the operation was refused.
void on_path_menu_event(FreeCamState& s, runtime::Runtime& rt, PageStack& pages, const MenuEvent& event,
                        u64 now_ms) {
    if (pages.empty()) return;
    PathPageId id = static_cast<PathPageId>(event.page_id);
    if (event.kind == MenuEvent::Kind::Select) {
        if (id == PathPageId::root) {
            // The row is checked against the page's own slot count before it becomes a slot
            // number: on a path page row 4 is slot 5, and row 5 is ignored.
            select_root(s, rt, pages, event.row, now_ms);
        } else if (event.row < (id == PathPageId::save_path || id == PathPageId::load_path ? kPathSlots
                                                                                            : kViewSlots)) {
            select_slot(s, rt, id, event.row + 1, now_ms);
            // Done with the slots: back at the root page, which shows what
            // the slot's operation changed.
            while (pages.size() > 1) pages.pop();
        }
    } else if (event.kind == MenuEvent::Kind::Toggle && id == PathPageId::root) {
        const PathTiming& t = s.paths.path.timing;
        // change_timing flips the flag rather than setting it, so it is called only when the
        // checkbox and the state differ. With ease already on, an event that says "on" would
        // otherwise switch it off.
        if (event.row == index_of(PathItem::ease) && t.ease != event.state) change_timing(s, TimingChoice::ease);
        if (event.row == index_of(PathItem::loop) && t.loop != event.state) change_timing(s, TimingChoice::loop);
    }
    if (pages.empty()) return;
    Page& root = pages[0];
    // This also runs after a link has pushed a slot page, so the root beneath it is current when
    // the player goes back.
    if (root.id == id_of(PathPageId::root)) replace(root, build_path_page(s));
}

mem::Box<runtime::MenuProvider> path_page(StateRef s) {
    return mem::Box<runtime::MenuProvider>(mem::boxed<PathPage>(s));
}

}  // namespace orvix::freecam
