// Runs the library through start-up and then a number of idle frames in the
// simulated process, the way the game calls its cheat-input handler. Prints
// the host allocations per tick; bench/run adds the instruction count of one
// tick under callgrind.
//
//   orvix_tick_bench N         N idle ticks, no controller module loaded
//   orvix_tick_bench pads N    the same with an XInput module whose first
//                              user slot has a controller and the other
//                              three are empty; also prints how often each
//                              slot was asked per tick
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/entry.h"
#include "sim/pads.h"
#include "sim/process.h"
#include "sim/world.h"

int main(int argc, char** argv) {
    bool pads = argc > 1 && std::strcmp(argv[1], "pads") == 0;
    int ticks = argc > (pads ? 2 : 1) ? std::atoi(argv[pads ? 2 : 1]) : 1000;
    orvix::sim::World w;
    std::unique_ptr<orvix::sim::XInputPads> xinput;
    if (pads) {
        xinput = std::make_unique<orvix::sim::XInputPads>();
        orvix::sim::Process::get().add_module(u"xinput1_4.dll", orvix::sim::XInputPads::image("xinput1_4.dll"));
        xinput->connect(0, 0, 1200, -800);
    }
    // Start-up, then a few frames so that every list has its room.
    for (int i = 0; i < 10; ++i) {
        w.host().advance_ms(16);
        w.frame();
    }
    uint64_t allocs = w.host().counters().allocs + w.host().counters().reallocs;
    uint64_t asked[4] = {};
    for (uint32_t slot = 0; slot < 4 && xinput; ++slot) asked[slot] = xinput->calls(slot);
    for (int i = 0; i < ticks; ++i) {
        w.host().advance_ms(16);
        w.frame();
    }
    uint64_t after = w.host().counters().allocs + w.host().counters().reallocs;
    std::printf("idle ticks%s: %d\n", pads ? " with one XInput controller and three empty slots" : "", ticks);
    std::printf("host allocations per idle tick: %.3f\n", static_cast<double>(after - allocs) / ticks);
    if (xinput && ticks > 0) {
        std::printf("XInputGetState calls per tick, by user slot:");
        for (uint32_t slot = 0; slot < 4; ++slot)
            std::printf(" %u: %.3f", slot, static_cast<double>(xinput->calls(slot) - asked[slot]) / ticks);
        std::printf("\n");
    }
    return 0;
}
