/*
 * Moves the game's streaming focus to a position for a limited time, then restores the record that
 * was there before. `set_focus` keeps two copies of that record, one from before the game call and
 * one from after it. `give_back` compares the game's record with the second and, if they match,
 * writes back the first. `focus_tick` has to be called repeatedly, since the deadline is checked
 * only there.
 */
#include "runtime/game/streaming.h"

#include "rt/engine.h"
#include "rt/log.h"

namespace orvix::runtime {
namespace {

struct FocusOffsets {
    u32 record;     // 48 bytes
    u32 set_focus;  // (position x, y, z, 0; velocity) -> nothing
};
constexpr FocusOffsets kFocus{0xAB56F20, 0x275FF60};

class Guard {
public:
    explicit Guard(StreamingFocus& focus) : focus_(focus) {
        ORVIX_VERIFY_MSG(!focus_.in_use, "streaming focus used re-entrantly");
        focus_.in_use = true;
    }
    ~Guard() { focus_.in_use = false; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    StreamingFocus& focus_;
};

u8* game_record() { return reinterpret_cast<u8*>(game::game_address(kFocus.record)); }

void give_back(StreamingFocus& focus) {
    // Callers clear `active` first, so without a link the saved record is simply given up, with no
    // later retry.
    if (!game::link_valid()) return;
    u8* record = game_record();
    // Somebody set a focus of their own since: theirs stays.
    if (__builtin_memcmp(record, focus.set_record, kFocusRecordSize) != 0) return;
    __builtin_memcpy(record, focus.saved_record, kFocusRecordSize);
    log::line("streaming focus given back");
}

}  // namespace

Status set_focus(StreamingFocus& focus, u64 now_ms, std::optional<game::Vec3> at, u64 duration_ms) {
    Guard guard(focus);
    if (!at) {
        if (focus.active) {
            focus.active = false;
            give_back(focus);
            focus.changes += 1;
        }
        return ok();
    }
    // Both checks come before any change, so a refused call leaves an earlier focus and its
    // deadline running.
    if (!game::finite(*at)) return Error::invalid_argument("position must be finite");
    if (!game::link_valid()) return Error::Kind::NotInGame;

    u8 keep[kFocusRecordSize];
    // While a focus is active the game's record holds our own, so the earlier saved one is carried
    // over; otherwise giving back would restore our last position.
    __builtin_memcpy(keep, focus.active ? focus.saved_record : game_record(), kFocusRecordSize);
    alignas(16) float position[4] = {at->x, at->y, at->z, 0.0f};
    alignas(16) float velocity[4] = {};
    game::call<void>(kFocus.set_focus, &position[0], &velocity[0]);

    __builtin_memcpy(focus.set_record, game_record(), kFocusRecordSize);
    __builtin_memcpy(focus.saved_record, keep, kFocusRecordSize);
    focus.active = true;
    // Set at 1000 for 500 ms, it survives a tick at 1499 and ends at 1500.
    focus.until_ms = now_ms + duration_ms;
    focus.changes += 1;
    log::line("streaming focus at ({:.1}, {:.1}, {:.1}) for {} ms", at->x, at->y, at->z, duration_ms);
    return ok();
}

void focus_tick(StreamingFocus& focus, u64 now_ms) {
    Guard guard(focus);
    if (!focus.active || now_ms < focus.until_ms) return;
    focus.active = false;
    give_back(focus);
}

}  // namespace orvix::runtime
