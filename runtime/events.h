// What this mod shares with the other mods of the process through the bus:
// its exports.
#pragma once

#include "rt/bus.h"
#include "rt/vec.h"

namespace orvix::runtime {

struct Runtime;

// This mod's exports in the order it publishes them: its commands, then the
// menus' entries when it has menus, then `speech_host`.
Vec<bus::Export> own_exports(const Runtime& rt);

}  // namespace orvix::runtime
