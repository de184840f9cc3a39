// The runtime's two UI movies, carried in the library as read-only data in
// the form the game's movie system reads. The game reads a movie in place,
// so the bytes stay where they are for the life of the library.
#pragma once

#include <span>

#include "rt/types.h"

namespace orvix::runtime {

// The menu movie (the mod menu's view).
std::span<const u8> menu_movie();

// The speech movie (bubbles and subtitle boxes); empty in a library built
// without one.
std::span<const u8> speech_movie();

// 32-bit FNV-1a of speech_movie(), computed when the library was built; the
// speech movie's name in the game carries it, so that a changed movie is
// never taken for one an earlier copy loaded.
extern const u32 speech_movie_hash;

}  // namespace orvix::runtime
