// Runs the library through start-up and then a number of idle frames in the
// simulated process, the way the game calls its cheat-input handler. Prints
// the host allocations per tick; bench/run adds the instruction count of one
// tick under callgrind.
#include <cstdio>
#include <cstdlib>

#include "runtime/entry.h"
#include "sim/world.h"

int main(int argc, char** argv) {
    int ticks = argc > 1 ? std::atoi(argv[1]) : 1000;
    orvix::sim::World w;
    // Start-up, then a few frames so that every list has its room.
    for (int i = 0; i < 10; ++i) {
        w.host().advance_ms(16);
        w.frame();
    }
    uint64_t allocs = w.host().counters().allocs + w.host().counters().reallocs;
    for (int i = 0; i < ticks; ++i) {
        w.host().advance_ms(16);
        w.frame();
    }
    uint64_t after = w.host().counters().allocs + w.host().counters().reallocs;
    std::printf("idle ticks: %d\n", ticks);
    std::printf("host allocations per idle tick: %.3f\n", static_cast<double>(after - allocs) / ticks);
    return 0;
}
