// Speech lines in the simulated game, for the benchmarks: `talking N` runs N
// frame ticks while another mod's three lines are on screen (three peds in
// view of the game's camera, two bubbles and a subtitle, their boxes faded
// in and the frame unchanged), `idle N` N ticks of the same game with no
// line at all. No player is in the world, so the camera's start hook waits
// and the tick is the runtime's and the speech lines' alone.
//
// Prints host allocations per tick and what the movie received in the
// measured ticks; bench/run adds callgrind's instruction counts. Exits
// non-zero when the lines were not in the state its mode names.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/entry.h"
#include "sim/bus_peer.h"
#include "sim/peds.h"
#include "sim/pools.h"
#include "sim/shapetests.h"
#include "sim/small_game.h"
#include "sim/subtitles.h"
#include "sim/world.h"

namespace {

constexpr uintptr_t kRegion = 0x4F5256000000;

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "talking";
    int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (mode != "talking" && mode != "idle") {
        std::fprintf(stderr, "usage: orvix_speech_bench talking|idle [ticks]\n");
        return 2;
    }
    orvix::sim::World w;
    orvix::sim::SmallGame g(w.game());
    orvix::sim::EntityPool peds(w.game(), 0, 64);
    orvix::sim::EntityPool vehicles(w.game(), 1, 8);
    orvix::sim::ScriptHandles handles(w.game());
    orvix::sim::PedRecords records(w.game());
    orvix::sim::Skeletons skeletons(w.game());
    orvix::sim::ShapeTests rays(g.commands);
    orvix::sim::Subtitles subtitles(w.game());
    // The camera at the origin looking along +y.
    g.camera.first = {{0, 0, 0}, {0, 0, 0}, 50.0f};
    auto& movies = g.movie_system;
    uint64_t now = 0;
    auto frame = [&] {
        w.host().advance_ms(16);
        now += 16;
        g.timer.advance(16);
        movies.advance_frame();
        w.frame();
        g.controls.end_frame();
    };
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) frame();
    };
    // Start-up (the runtime makes the bus region), then a few frames so that
    // every list has its room.
    frames(10);
    orvix::sim::BusPeer peer(kRegion, "talker");
    if (!peer.join(now)) {
        std::fprintf(stderr, "speech %s: the second mod found no bus\n", mode.c_str());
        return 1;
    }
    if (mode == "talking") {
        // Three peds in view, far enough apart that no bubble moves up; the
        // lines last the longest a line may, 30 s.
        struct Speaker {
            float x, y;
            const char* name;
            const char* text;
            int64_t request;
        };
        const Speaker speakers[] = {
            {-4, 10, "Ada", "Have you seen the harbour at night?", 1},
            {4, 14, "Bo", "Only from the bridge, never from the water.", 1},
            {0, 12, "Cy", "Keep your voices down, both of you.", 2},
        };
        int32_t handle = 0x20000;  // the items of a fresh pool, first occupants
        for (const Speaker& s : speakers) {
            orvix::sim::BusPeer::SpeechLine l;
            l.ped = skeletons.stand(peds, s.x, s.y, 0);
            l.handle = handle++;
            l.text = s.text;
            l.name = s.name;
            l.secs = 30;
            l.request = s.request;
            peer.say(l);
        }
        // Loaded, ready, set up, faded in, the first summary written.
        frames(60);
    }

    auto allocs = [&] { return w.host().counters().allocs + w.host().counters().reallocs; };
    size_t sent = movies.invokes_of("root.speech_frame").size();
    std::string last = sent == 0 ? "" : movies.invokes_of("root.speech_frame").back().args[0].text;
    uint64_t before = allocs();
    frames(count);
    uint64_t after = allocs();
    size_t new_sent = movies.invokes_of("root.speech_frame").size() - sent;

    std::printf("speech %s: %d ticks, host allocations per tick %.3f; in them %zu frame(s) sent to the movie, "
                "%zu ray(s) cast\n",
                mode.c_str(), count, count > 0 ? static_cast<double>(after - before) / count : 0.0, new_sent,
                rays.rays().size());
    // The state the mode stands for, or the figures mean nothing.
    int lines = 0;
    for (char c : last) lines += c == '\n';
    lines += last.empty() ? 0 : 1;
    bool as_named = new_sent == 0 && subtitles.shown.empty();
    if (mode == "talking") as_named = as_named && lines == 3 && last.rfind("b\t", 0) == 0;
    if (mode == "idle") as_named = as_named && sent == 0;
    if (!as_named) {
        std::fprintf(stderr, "speech %s: not the state measured (%zu frame(s) before, the last \"%s\")\n",
                     mode.c_str(), sent, last.c_str());
        return 1;
    }
    return 0;
}
