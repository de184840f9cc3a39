// The simulated game played frame by frame with the library in it, as the
// game plays it: one World (the Host's clock at 10 s), the game the runtime
// and the free camera meet over it (`g`), start-up, the player appearing,
// game frames 16 ms apart and keys held in the process. The native tests'
// fixture (tests/native/game_fixture.h) and the capture programs of the
// player tests build on it. The real mod starts unless a test mod was set.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/small_game.h"
#include "sim/world.h"

namespace orvix::sim {

class Play {
public:
    // The player's ped, once the world has loaded.
    static constexpr uint64_t kPlayer = 0x7F0012345670ull;
    static constexpr int32_t kFrameMs = 16;

    Play();

    // The game's first call of the input hook, which starts the runtime; no
    // time passes.
    void start();
    // Start-up, then the player appears and the next call runs the start
    // callbacks (the free camera places its hooks).
    void boot(uint64_t player = kPlayer);
    // Game frames kFrameMs apart: the clock moves on, the game's own work
    // of the frame (sim/small_game.h) with the game timer standing still
    // when `timer_runs` is false (a paused game), `each_frame`, the input
    // hook, and one frame rendered through the game's render path.
    void frames(int n, bool timer_runs = true);
    void frame() { frames(1); }
    // The same game frames while the game renders without the hooked
    // functions: nothing goes through the render path.
    void ticks(int n);

    // A key held down or let go, as GetAsyncKeyState reports it.
    static void key(uint8_t vk, bool down);
    // Down for one frame, in which the runtime reads it, then up.
    void press(uint8_t vk, bool timer_runs = true);
    // Pressed, then a frame with it up; `times` over.
    void tap(uint8_t vk, int times = 1);
    // Every key up again.
    static void release_keys();

    uint64_t now_ms() const { return Host::get().time_us() / 1000; }

    World w;
    SmallGame g{w.game()};
    // What else runs in each frame just before the input hook, such as
    // another mod publishing what it sees.
    std::function<void()> each_frame;

private:
    void play(int n, bool timer_runs, bool render);
};

}  // namespace orvix::sim
