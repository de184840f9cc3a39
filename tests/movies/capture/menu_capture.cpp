// Runs the real mod in the simulated game, opens its menu and records what
// the Free Camera page sent to the menu movie's "root.orvix_set": the page
// as it opens, with Move Speed selected (seven Downs), and with the last row
// selected (Up from the first wraps to it, so the window scrolls). Writes
// them as JSON for the player tests, which play these same arguments in the
// real movie:
//
//   orvix_menu_capture <out.json>
//
// {"views": [{"name": "opened", "args": ["Free Camera", null, "1/16", ...,
// {"int": 0}, ...]}, ...]}: texts as strings, a null as null, an int as
// {"int": n}, the form the harness passes on.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/entry.h"
#include "sim/play.h"

namespace {

using orvix::sim::MovieSystem;

// Virtual keys, as Windows numbers them.
constexpr uint8_t kUp = 0x26;
constexpr uint8_t kDown = 0x28;

using orvix::sim::json_arg;
using orvix::sim::json_string;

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

    struct View {
        const char* name;
        MovieSystem::Invoke call;
    };
    std::vector<View> views;
    auto take = [&](const char* name) {
        std::vector<MovieSystem::Invoke> sets = run.g.movie_system.invokes_of("root.orvix_set");
        if (sets.empty()) return false;
        views.push_back({name, sets.back()});
        return true;
    };
    bool ok = take("opened");
    run.tap(kDown, 7);
    ok = ok && take("move_speed");
    run.tap(kUp, 8);
    ok = ok && take("last_row");
    if (!ok) {
        std::fprintf(stderr, "menu capture: the menu movie's root got no update\n");
        return 1;
    }

    std::string json = "{\"views\": [\n";
    for (size_t v = 0; v < views.size(); ++v) {
        const MovieSystem::Invoke& call = views[v].call;
        if (call.args.size() != 8) {
            std::fprintf(stderr, "menu capture: %s: %zu arguments, not 8\n", views[v].name, call.args.size());
            return 1;
        }
        json += std::string("  {\"name\": ") + json_string(views[v].name) + ", \"args\": [";
        for (size_t i = 0; i < call.args.size(); ++i) {
            if (i != 0) json += ", ";
            if (!json_arg(call.args[i], json)) {
                std::fprintf(stderr, "menu capture: %s: argument %zu of kind %u\n", views[v].name, i,
                             call.args[i].kind);
                return 1;
            }
        }
        json += v + 1 == views.size() ? "]}\n" : "]},\n";
    }
    json += "]}\n";
    std::ofstream out(argv[1], std::ios::binary);
    out << json;
    out.close();
    if (!out) {
        std::fprintf(stderr, "menu capture: can't write %s\n", argv[1]);
        return 1;
    }
    std::printf("menu capture: %zu views of the Free Camera page in %s\n", views.size(), argv[1]);
    return 0;
}
