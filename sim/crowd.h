// Peds in the simulated game that another mod can make talk, set up together
// over one game image: the ped pool (and the vehicle pool beside it), the
// script handles, the records a seat is found by, skeletons with heads, the
// shape tests of the sight tests and the game's own subtitles. The speech
// tests, the speech capture and the Wine rig's sessions share it.
#pragma once

#include <cstdint>

#include "sim/commands.h"
#include "sim/game.h"
#include "sim/peds.h"
#include "sim/pools.h"
#include "sim/shapetests.h"
#include "sim/subtitles.h"

namespace orvix::sim {

struct Crowd {
    Crowd(GameImage& game, CommandTable& commands)
        : peds(game, 0, 64),
          vehicles(game, 1, 8),
          handles(game),
          records(game),
          skeletons(game),
          rays(commands),
          subtitles(game) {}

    // A ped upright at the world point (x, y, z), its head 1.7 m above it;
    // the ped's address.
    uint64_t stand(float x, float y, float z = 0) { return skeletons.stand(peds, x, y, z); }

    EntityPool peds;
    EntityPool vehicles;
    ScriptHandles handles;
    PedRecords records;
    Skeletons skeletons;
    ShapeTests rays;
    Subtitles subtitles;
};

}  // namespace orvix::sim
