/*
 * Plays the simulated game in steps: each frame moves the clock first, then runs the game, the
 * callback, the input hook and the renderer, so that all of them see the same time.
 */
#include "sim/play.h"

#include "rt/host.h"
#include "sim/process.h"

namespace orvix::sim {

Play::Play() {
    host::set_active_link(&ORVIX_LINK);
    w.host().set_time_us(10'000'000);
}

void Play::start() {
    w.frame();
    g.end_frame();
}

void Play::boot(uint64_t player) {
    start();
    w.game().put<uint64_t>(GameImage::kPlayerCell, player);
    w.frame();
    g.end_frame();
}

void Play::play(int n, bool timer_runs, bool render) {
    for (int i = 0; i < n; ++i) {
        w.host().advance_ms(kFrameMs);
        g.begin_frame(kFrameMs, timer_runs);
        if (each_frame) each_frame();
        w.frame();
        g.end_frame();
        if (render) g.render.frame();
    }
}

void Play::frames(int n, bool timer_runs) { play(n, timer_runs, true); }

void Play::ticks(int n) { play(n, true, false); }

void Play::key(uint8_t vk, bool down) {
    Process::get().set_key_state(vk, static_cast<int16_t>(down ? 0x8000 : 0));
}

// The key goes up only after the frame has run, so no frame has seen it released yet; tap() adds
// that frame, or repeated presses would look like one hold.
void Play::press(uint8_t vk, bool timer_runs) {
    key(vk, true);
    frames(1, timer_runs);
    key(vk, false);
}

void Play::tap(uint8_t vk, int times) {
    for (int i = 0; i < times; ++i) {
        press(vk);
        frames(1);
    }
}

void Play::release_keys() {
    for (int vk = 0; vk < 256; ++vk) Process::get().set_key_state(vk, 0);
}

}  // namespace orvix::sim
