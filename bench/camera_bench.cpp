// The free camera switched on in the simulated game, for the benchmarks:
// `render N` renders N frames through both hooks, `hook N` and `script N`
// run N camera ticks with the hooks alive or with both sites unhookable,
// `path N` renders N frames through both hooks while a looped camera path
// of four nodes plays;
// `mouse N` hands the game window N raw mouse packets at 8,000 a second
// (a rendered frame taking the totals every 7 ms between them).
// Prints host allocations per unit and, for the ticks, apart on the ticks
// that wrote no log line and on those that did; bench/run adds callgrind's
// instruction counts of the handlers, of the tick and of the window
// procedure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "freecam/mouse.h"
#include "runtime/entry.h"
#include "sim/process.h"
#include "sim/rawinput.h"
#include "sim/small_game.h"
#include "sim/world.h"

namespace {

// The game window's own procedure, which the camera's capture subclasses.
ORVIX_WINAPI int64_t game_window_proc(void*, uint32_t, uint64_t, int64_t) { return 0; }

constexpr int32_t kGwlpWndProc = -4;
constexpr uint32_t kWmInput = 0x00FF;
constexpr int64_t kPacketHandle = 0x5001;

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "render";
    int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    orvix::sim::World w;
    orvix::sim::SmallGame g(w.game());
    g.camera.first.position = {10, 20, 30};
    if (mode == "script") {
        g.render.alter_final_set_site();
        g.render.alter_to_view_site();
    }
    void* window = orvix::sim::Process::default_window();
    if (mode == "mouse") {
        // Raw input as the system offers it, and a window of the game's for
        // the capture to subclass when the camera goes on.
        orvix::sim::rawinput::reset();
        orvix::sim::rawinput::install();
        orvix::sim::user::set_window_long_ptr_w(window, kGwlpWndProc, reinterpret_cast<int64_t>(&game_window_proc));
        // One relative movement, as a gaming mouse sends them.
        orvix::sim::rawinput::put(kPacketHandle, orvix::sim::rawinput::mouse_packet(0, 0, 0, 3, -2));
    }
    // Flying forward the whole time, so that every step has work to do.
    orvix::sim::Process::get().set_key_state('W', static_cast<int16_t>(0x8000));
    auto frame = [&](bool render) {
        w.host().advance_ms(16);
        g.timer.advance(16);
        w.frame();
        if (render) g.render.frame();
    };
    frame(false);
    w.game().put<uint64_t>(orvix::sim::GameImage::kPlayerCell, 0x7F0012345670ull);
    for (int i = 0; i < 5; ++i) frame(true);
    orvix_queue_action("toggle", 6);
    // Warm up: every list has its room, the script camera exists.
    for (int i = 0; i < 40; ++i) frame(true);
    if (mode == "path") {
        // Four nodes a few metres apart along the flight, looped so that it
        // plays for as long as the benchmark renders.
        for (int n = 0; n < 4; ++n) {
            orvix_queue_action("path_add_node", 13);
            for (int i = 0; i < 20; ++i) frame(true);
        }
        orvix_queue_action("path_loop", 9);
        frame(true);
        orvix_queue_action("path_play", 9);
        for (int i = 0; i < 40; ++i) frame(true);
    }

    auto allocs = [&] { return w.host().counters().allocs + w.host().counters().reallocs; };
    // Every log line reaches the debugger output, one entry each; the
    // record is emptied after each unit so that reading it stays cheap.
    auto lines = [&] { return w.host().debug_output().size(); };
    w.host().clear_debug_output();
    uint64_t before = allocs();
    uint64_t quiet_units = 0, quiet_allocs = 0, logged_units = 0, logged_allocs = 0;
    for (int i = 0; i < count; ++i) {
        uint64_t at = allocs();
        if (mode == "render" || mode == "path") {
            // Both hooks of one rendered frame, 7 ms after the last (144 Hz).
            w.host().set_time_us(w.host().time_us() + 7000);
            g.render.frame();
        } else if (mode == "mouse") {
            // 125 µs apart; the window's thread hands each to the subclass.
            w.host().set_time_us(w.host().time_us() + 125);
            auto proc = orvix::sim::user::get_window_long_ptr_w(window, kGwlpWndProc);
            orvix::sim::user::call_window_proc_w(reinterpret_cast<void*>(proc), window, kWmInput, 0, kPacketHandle);
            if (i % 56 == 55) g.render.frame();
        } else {
            frame(mode == "hook");
        }
        uint64_t made = allocs() - at;
        if (lines() == 0) {
            quiet_units += 1;
            quiet_allocs += made;
        } else {
            logged_units += 1;
            logged_allocs += made;
            w.host().clear_debug_output();
        }
    }
    uint64_t after = allocs();
    auto ratio = [](uint64_t n, uint64_t d) { return d > 0 ? static_cast<double>(n) / static_cast<double>(d) : 0.0; };
    std::printf("%s: %d, host allocations per unit %.3f", mode.c_str(), count,
                count > 0 ? static_cast<double>(after - before) / count : 0.0);
    if (mode == "mouse")
        std::printf(", GetRawInputData calls per packet %.3f, the mouse was %s",
                    ratio(orvix::sim::rawinput::read_calls(), static_cast<uint64_t>(count)),
                    orvix::freecam::mouse::capture_on() ? "captured" : "not captured");
    if (mode == "hook" || mode == "script")
        std::printf("; on the %llu tick(s) without a log line %.3f, on the %llu with one %.3f",
                    static_cast<unsigned long long>(quiet_units), ratio(quiet_allocs, quiet_units),
                    static_cast<unsigned long long>(logged_units), ratio(logged_allocs, logged_units));
    std::printf("\n");
    return 0;
}
