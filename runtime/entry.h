// The exported entry points. All of them take the busy flag without waiting
// (unload retries), so a start-up, a tick, a queue check and an unload never
// overlap.
#pragma once

#include "rt/types.h"
#include "runtime/state.h"

extern "C" {
// The per-frame entry; the input hook calls it with no arguments between
// saving and restoring the game's argument registers.
ORVIX_WINAPI void orvix_frame_entry();
// The game's cheat-input handler, redirected here by the Host.
ORVIX_WINAPI void orvix_input_hook();
ORVIX_WINAPI void orvix_early_init();
ORVIX_WINAPI orvix::i32 orvix_queue_action(const char* name, orvix::u64 length);
ORVIX_WINAPI orvix::i32 orvix_unload();
}

#if ORVIX_NATIVE
namespace orvix::runtime {

void reset_entry_for_tests();
// Takes and gives back the busy flag as another thread's tick would.
bool take_busy_for_tests();
void give_busy_for_tests();

}  // namespace orvix::runtime
#endif
