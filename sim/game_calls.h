// Which thread made the calls into the simulated game, for the tests that run
// the runtime on more than one thread: the game's own functions that the
// runtime calls (script commands, the movie system, the rendered UI movies,
// the subtitles, the controls, the streaming focus, the script cameras) note
// each call here while a test records them. Nothing is noted otherwise.
//
// Builds for Linux and for Windows (the Wine rig shares the game's sources).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace orvix::sim {

struct GameCall {
    // The game function, as its simulation names it.
    const char* what;
    // The calling thread's system identifier.
    uint32_t thread;
};

// From now on every call is noted (after what was noted before is dropped),
// or no longer.
void record_game_calls(bool on);

// Whether calls are noted: asked inline, so that a run that notes nothing
// (a benchmark's) pays the game's functions no call for it.
inline std::atomic<bool> g_recording_game_calls{false};
void note_game_call_made(const char* what);
// Called by the simulated game's functions.
inline void note_game_call(const char* what) {
    if (g_recording_game_calls.load(std::memory_order_relaxed)) note_game_call_made(what);
}
// The calls noted, in order.
std::vector<GameCall> game_calls();
// The calling thread's system identifier, as the Host's thread_id cell
// reports it for the real thread.
uint32_t current_thread_id();

}  // namespace orvix::sim
