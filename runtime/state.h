// The library's state word and its busy flag, shared by the exported entry
// points and the bus entry function that other mods call.
//
// The busy flag is one byte taken by atomic exchange and never waited for
// (only unload retries it): a start-up, a tick, a queue check, an unload and
// a call from another mod never overlap, and a frame that finds it taken is
// skipped. The state word (a tag and the Runtime) is written only while the
// flag is held.
#pragma once

#include "rt/types.h"

namespace orvix::runtime {

struct Runtime;

enum class StateTag : u8 { not_started = 0, running = 1, inactive = 2 };

// False when someone else holds it.
bool try_take_busy();
void give_back_busy();

StateTag state_tag();
// The running Runtime, or null.
Runtime* running();
// The Runtime record whatever the tag: it stays after an unload emptied it.
Runtime* runtime_record();
// With the busy flag held.
void set_state(StateTag tag, Runtime* rt);
void set_tag(StateTag tag);

#if ORVIX_NATIVE
// Back to a freshly mapped copy's state: no Runtime, flag free.
void reset_state_for_tests();
#endif

}  // namespace orvix::runtime
