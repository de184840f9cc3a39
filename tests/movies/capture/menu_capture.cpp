// Runs the real mod in the simulated game, opens its menu and records what
// the Free Camera page sent to the menu movie's "root.orvix_set": the page
// as it opens, with Move Speed selected (seven Downs), and with the last row
// selected (Up from the first wraps to it, so the window scrolls). Then the
// camera goes on, lays down a path of two nodes, and the second menu, Camera
// Path, is recorded the same way: as it opens, with Play Path selected
// (three Downs), and with its last row selected. Writes them as JSON for the
// player tests, which play these same arguments in the real movie:
//
//   orvix_menu_capture <out.json>
//
// {"views": [{"name": "opened", "args": ["Free Camera", null, "1/16", ...,
// {"int": 0}, ...]}, ...], "path_views": [...]}: texts as strings, a null
// as null, an int as {"int": n}, the form the harness passes on.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/entry.h"
#include "sim/play.h"

namespace {

using orvix::sim::MovieSystem;

// Virtual keys, as Windows numbers them.
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kUp = 0x26;
constexpr uint8_t kDown = 0x28;

using orvix::sim::json_arg;
using orvix::sim::json_string;

struct View {
    const char* name;
    MovieSystem::Invoke call;
};

// The views as a JSON array; false (with the reason printed) when one has
// other than eight arguments or one that can't be written.
bool json_views(const std::vector<View>& views, std::string& json) {
    json += "[\n";
    for (size_t v = 0; v < views.size(); ++v) {
        const MovieSystem::Invoke& call = views[v].call;
        if (call.args.size() != 8) {
            std::fprintf(stderr, "menu capture: %s: %zu arguments, not 8\n", views[v].name, call.args.size());
            return false;
        }
        json += std::string("  {\"name\": ") + json_string(views[v].name) + ", \"args\": [";
        for (size_t i = 0; i < call.args.size(); ++i) {
            if (i != 0) json += ", ";
            if (!json_arg(call.args[i], json)) {
                std::fprintf(stderr, "menu capture: %s: argument %zu of kind %u\n", views[v].name, i,
                             call.args[i].kind);
                return false;
            }
        }
        json += v + 1 == views.size() ? "]}\n" : "]},\n";
    }
    json += "]";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvix_menu_capture <out.json>\n");
        return 2;
    }
    // Start-up, then the player appears and the camera places its hooks.
    orvix::sim::Play run;
    run.boot();
    if (orvix_queue_action("menu", 4) != 0) {
        std::fprintf(stderr, "menu capture: the `menu` Action was not taken\n");
        return 1;
    }
    run.frames(6);

    std::vector<View> views;
    auto take_into = [&](std::vector<View>& into, const char* name) {
        std::vector<MovieSystem::Invoke> sets = run.g.movie_system.invokes_of("root.orvix_set");
        if (sets.empty()) return false;
        into.push_back({name, sets.back()});
        return true;
    };
    auto take = [&](const char* name) { return take_into(views, name); };
    bool ok = take("opened");
    run.tap(kDown, 7);
    ok = ok && take("move_speed");
    run.tap(kUp, 8);
    ok = ok && take("last_row");
    if (!ok) {
        std::fprintf(stderr, "menu capture: the menu movie's root got no update\n");
        return 1;
    }

    // The menu closed, the camera on, a node; the camera switched on again
    // 10 m on along y, the second node; then the Camera Path menu.
    run.tap(kEscape);
    run.frames(30);
    bool queued = orvix_queue_action("toggle", 6) == 0;
    run.frames(2);
    queued = queued && orvix_queue_action("path_add_node", 13) == 0;
    run.frames(2);
    queued = queued && orvix_queue_action("toggle", 6) == 0;
    run.frames(2);
    run.g.camera.first.position.y += 10;
    queued = queued && orvix_queue_action("toggle", 6) == 0;
    run.frames(2);
    queued = queued && orvix_queue_action("path_add_node", 13) == 0;
    run.frames(2);
    queued = queued && orvix_queue_action("menu_2", 6) == 0;
    run.frames(6);
    std::vector<View> path_views;
    ok = queued && take_into(path_views, "opened");
    run.tap(kDown, 3);
    ok = ok && take_into(path_views, "play");
    run.tap(kUp, 4);
    ok = ok && take_into(path_views, "last_row");
    if (!ok || path_views[0].call.args.empty() || path_views[0].call.args[0].text != "Camera Path") {
        std::fprintf(stderr, "menu capture: the Camera Path menu did not reach the movie\n");
        return 1;
    }

    std::string json = "{\"views\": ";
    if (!json_views(views, json)) return 1;
    json += ",\n\"path_views\": ";
    if (!json_views(path_views, json)) return 1;
    json += "}\n";
    std::ofstream out(argv[1], std::ios::binary);
    out << json;
    out.close();
    if (!out) {
        std::fprintf(stderr, "menu capture: can't write %s\n", argv[1]);
        return 1;
    }
    std::printf("menu capture: %zu views of the Free Camera page and %zu of the Camera Path page in %s\n",
                views.size(), path_views.size(), argv[1]);
    return 0;
}
