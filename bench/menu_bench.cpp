// The mod menu in the simulated game, for the benchmarks: `open N` runs N
// frame ticks with the Free Camera page open and nothing changing on it,
// `closed N` N ticks after the menu was opened, shown and closed again (its
// movie loaded, its hold-back run out), `idle N` N ticks of the same game
// with the menu never opened. No player is in the world, so the camera's
// start hook waits and the tick is the runtime's and the menu's alone, as in
// the idle tick of orvix_tick_bench.
//
// Prints host allocations per tick and what the game saw in the measured
// ticks; bench/run adds callgrind's instruction counts of the frame entry.
// Exits non-zero when the menu was not in the state its mode names.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/entry.h"
#include "sim/small_game.h"
#include "sim/world.h"

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "open";
    int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (mode != "open" && mode != "closed" && mode != "idle") {
        std::fprintf(stderr, "usage: orvix_menu_bench open|closed|idle [ticks]\n");
        return 2;
    }
    orvix::sim::World w;
    orvix::sim::SmallGame g(w.game());
    auto& movies = g.movie_system;
    auto frame = [&] {
        w.host().advance_ms(16);
        g.timer.advance(16);
        movies.advance_frame();
        w.frame();
        g.controls.end_frame();
    };
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) frame();
    };
    // Start-up, then a few frames so that every list has its room.
    frames(10);
    if (mode != "idle") {
        orvix_queue_action("menu", 4);
        // Loaded, ready a few frames later, shown, and every list warm.
        frames(30);
        if (mode == "closed") {
            orvix_queue_action("menu", 4);
            // Past the 350 ms the controls stay held back after a close.
            frames(40);
        }
    }

    auto allocs = [&] { return w.host().counters().allocs + w.host().counters().reallocs; };
    size_t sets = movies.invokes_of("root.orvix_set").size();
    size_t hides = movies.invokes_of("root.orvix_hide").size();
    size_t disabled = g.controls.disabled_controls.size();
    uint64_t before = allocs();
    frames(count);
    uint64_t after = allocs();
    size_t new_sets = movies.invokes_of("root.orvix_set").size() - sets;
    size_t new_disabled = g.controls.disabled_controls.size() - disabled;

    std::printf("menu %s: %d ticks, host allocations per tick %.3f; in them %zu update(s) to the movie, %zu "
                "control(s) disabled\n",
                mode.c_str(), count, count > 0 ? static_cast<double>(after - before) / count : 0.0, new_sets,
                new_disabled);
    // The state the mode stands for, or the figures mean nothing.
    bool as_named = new_sets == 0;
    if (mode == "open") as_named = as_named && sets == 1 && new_disabled == 144u * static_cast<size_t>(count);
    if (mode == "closed") as_named = as_named && sets == 1 && hides == 1 && new_disabled == 0;
    if (mode == "idle") as_named = as_named && sets == 0 && new_disabled == 0;
    if (!as_named) {
        std::fprintf(stderr, "menu %s: not the state measured (%zu update(s), %zu hide(s) before)\n", mode.c_str(),
                     sets, hides);
        return 1;
    }
    return 0;
}
