// The clock of a camera path's playback: where in the path's time the
// playback stands at a moment of the Host clock. The game thread starts,
// pauses, resumes and stops it; the render side and the script camera read
// the same record, so both sides find the same path time at the same moment
// whatever rate either runs at. Time spent paused is left out: resuming
// moves the origin on by the pause's length.
#pragma once

#include "rt/types.h"

namespace orvix::freecam {

enum class PlayState : u8 { stopped = 0, playing = 1, paused = 2 };

struct Playback {
    PlayState state = PlayState::stopped;
    // Raised at every start (never 0 once used): the render side tells one
    // playback from the next by it.
    u32 generation = 0;
    // Which path is played: the serial it was published under.
    u32 path_serial = 0;
    // Playing: the Host clock (µs) at which the path's time was 0; before
    // the clock's own 0 after a resume early in a clock's life.
    i64 origin_us = 0;
    // Paused: the path's time (µs) at which it stands.
    u64 held_us = 0;

    bool active() const { return state != PlayState::stopped; }

    // The path's time in µs at `now_us`; 0 when stopped or before the origin.
    u64 time_us(u64 now_us) const {
        if (state == PlayState::paused) return held_us;
        i64 t = static_cast<i64>(now_us) - origin_us;
        return state == PlayState::playing && t > 0 ? static_cast<u64>(t) : 0;
    }
    double seconds(u64 now_us) const { return static_cast<double>(time_us(now_us)) * 1.0e-6; }

    void start(u32 serial, u64 now_us) {
        if (++generation == 0) generation = 1;
        state = PlayState::playing;
        path_serial = serial;
        origin_us = static_cast<i64>(now_us);
        held_us = 0;
    }
    void pause(u64 now_us) {
        if (state != PlayState::playing) return;
        held_us = time_us(now_us);
        state = PlayState::paused;
    }
    void resume(u64 now_us) {
        if (state != PlayState::paused) return;
        origin_us = static_cast<i64>(now_us) - static_cast<i64>(held_us);
        state = PlayState::playing;
    }
    void stop() { state = PlayState::stopped; }

    friend bool operator==(const Playback&, const Playback&) = default;
};

}  // namespace orvix::freecam
