// What this mod shares with the other mods of the process through the bus:
// its exports, and the events the others write.
#pragma once

#include "rt/bus.h"
#include "rt/vec.h"

namespace orvix::runtime {

struct Runtime;

// This mod's exports in the order it publishes them: its commands, then the
// menus' entries when it has menus, then `speech_host`.
Vec<bus::Export> own_exports(const Runtime& rt);

// The tick's events step: reads what the other mods wrote since the last
// tick, reports the events lost to the ring's overwriting, and delivers the
// ones that decode. Speech lines go to the speech board; this mod registers
// no handlers for any other name.
void deliver_events(Runtime& rt);

}  // namespace orvix::runtime
