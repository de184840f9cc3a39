// One simulated process for a test: the Host with a filled link table, the
// game image linked into it with the game's own imports in place, and the
// library back in its freshly mapped state.
#pragma once

#include <memory>

#include "sim/game.h"
#include "sim/host.h"

namespace orvix::sim {

class World {
public:
    // `fill_link` false leaves the link table as in the library's image.
    explicit World(bool fill_link = true);
    ~World();

    Host& host() { return Host::get(); }
    GameImage& game() { return *game_; }

    // The simulated functions placed in the game's import cells, in the
    // order of `GameImage::kImportCells`.
    static const void* const* default_imports();

    // Runs the input hook once, as the game calls its cheat-input handler.
    void frame();

private:
    std::unique_ptr<GameImage> game_;
};

}  // namespace orvix::sim
