/*
 * Answers calls to the game's focus function: the stub leads to a static function, which finds the
 * current object through a global and rewrites the record in the image. Construction fills in a
 * player record first, so byte 32 reads 1 until a call makes it 2.
 */
#include "sim/focus.h"

#include <cstring>

#include "sim/game_calls.h"

namespace orvix::sim {
namespace {

StreamingFocus* g_focus = nullptr;

}  // namespace

StreamingFocus::StreamingFocus(GameImage& game) : game_(game) {
    g_focus = this;
    game.place_stub(kSetFocus, reinterpret_cast<const void*>(&game_set_focus));
    set_record(player_record(1));
}

StreamingFocus::~StreamingFocus() {
    if (g_focus == this) g_focus = nullptr;
}

StreamingFocus::Record StreamingFocus::record() const {
    Record r;
    std::memcpy(r.data(), game_.at(kRecord), r.size());
    return r;
}

void StreamingFocus::set_record(const Record& r) { game_.put_bytes(kRecord, r.data(), r.size()); }

StreamingFocus::Record StreamingFocus::player_record(uint8_t seed) {
    Record r{};
    r[32] = 1;  // the game's "follow the player" mode
    r[40] = seed;
    return r;
}

void StreamingFocus::game_set_focus(const float* position, const float* velocity) {
    note_game_call("set streaming focus");
    StreamingFocus& self = *g_focus;
    ++self.calls_;
    self.last_ = {position[0], position[1], position[2]};
    // Position and velocity as given, the "fixed point" mode and a serial
    // number of the change.
    Record r{};
    // Both pointers must have 16 readable bytes, although only three floats of the position are
    // kept in last_.
    std::memcpy(r.data(), position, 16);
    std::memcpy(r.data() + 16, velocity, 16);
    r[32] = 2;
    // Only the low eight bits fit: call 257 writes 1, as call 1 did.
    r[40] = static_cast<uint8_t>(self.calls_);
    self.set_record(r);
    // Comes last, so the callback already sees the new record and count.
    if (self.during_call) self.during_call();
}

}  // namespace orvix::sim
