/*
 * Stands in for the game functions that fill, show and remove subtitles, and keeps what they were
 * given. A fill stores its arguments and leaves its number in the caller's record; the add follows
 * that number back to the text and hands out an id, by which the remove finds the entry. The
 * static functions reach their object through one global pointer, so a Subtitles must exist before
 * they are called.
 */
#include "sim/subtitles.h"

#include <cstring>

#include "sim/game_calls.h"

namespace orvix::sim {
namespace {

Subtitles* g_subtitles = nullptr;

// What the game's fill function leaves at the start of a record: here, which
// fill it was, so that the add can find the text again.
constexpr uint64_t kFilledMark = 0x5355'4200'0000'0000;

}  // namespace

Subtitles::Subtitles(GameImage& game) : game_(game), manager_(new uint64_t[16]()) {
    g_subtitles = this;
    game.place_stub(kBuild, reinterpret_cast<const void*>(&game_build));
    game.place_stub(kAdd, reinterpret_cast<const void*>(&game_add));
    game.place_stub(kRemove, reinterpret_cast<const void*>(&game_remove));
    set_manager_pointer(manager());
}

Subtitles::~Subtitles() {
    // A newer instance may have taken over the pointer; it keeps it.
    if (g_subtitles == this) g_subtitles = nullptr;
}

std::vector<std::string> Subtitles::on_screen() const {
    std::vector<std::string> out;
    for (const Shown& s : shown)
        if (s.on_screen) out.push_back(s.text);
    return out;
}

void Subtitles::game_build(uint64_t record, uint32_t kind, uint32_t duration, const char* text, uint64_t fifth,
                           uint64_t hash) {
    Subtitles& self = *g_subtitles;
    // The fifth and sixth arguments are stack slots, read whole: a stale
    // upper half is another hash.
    if (hash > 0xFFFFFFFFu) ++self.misuse;
    unsigned char bytes[kRecordSize];
    std::memcpy(bytes, reinterpret_cast<const void*>(record), kRecordSize);
    for (unsigned char b : bytes)
        if (b != 0) {
            ++self.misuse;
            break;
        }
    self.filled_.push_back(Filled{text, kind, duration, fifth, static_cast<uint32_t>(hash)});
    // Taken after the push, so numbers start at 1: the first fill leaves 0x5355420000000001, and 0
    // can never name a fill.
    uint64_t mark = kFilledMark | self.filled_.size();
    std::memcpy(reinterpret_cast<void*>(record), &mark, sizeof mark);
}

uint32_t Subtitles::game_add(uint64_t manager, uint64_t record, uint32_t one) {
    note_game_call("add subtitle");
    Subtitles& self = *g_subtitles;
    if (manager != self.manager() || one != 1) ++self.misuse;
    uint64_t mark;
    std::memcpy(&mark, reinterpret_cast<const void*>(record), sizeof mark);
    uint64_t index = mark & 0xFFFF'FFFF;
    if ((mark & ~uint64_t{0xFFFF'FFFF}) != kFilledMark || index == 0 || index > self.filled_.size()) {
        ++self.misuse;
        return 0;
    }
    const Filled& f = self.filled_[index - 1];
    // Read at the add, not the fill, so the caller sets these words in between; set earlier, they
    // would count as a record not zeroed.
    uint32_t state;
    uint32_t flags;
    std::memcpy(&state, reinterpret_cast<const void*>(record + kStateAt), sizeof state);
    std::memcpy(&flags, reinterpret_cast<const void*>(record + kFlagsAt), sizeof flags);
    // Entries stay in the list after removal, so ids keep rising: 0x2001, then 0x2002.
    uint32_t id = kFirstId + static_cast<uint32_t>(self.shown.size());
    self.shown.push_back(Shown{id, f.text, f.kind, f.duration_ms, f.fifth, f.hash, state, flags, true});
    return id;
}

void Subtitles::game_remove(uint64_t manager, uint32_t id, uint32_t zero) {
    note_game_call("remove subtitle");
    Subtitles& self = *g_subtitles;
    if (manager != self.manager() || zero != 0) ++self.misuse;
    self.removed.push_back(id);
    for (Shown& s : self.shown)
        if (s.id == id) {
            // An id already taken off still matches here, so a second remove is logged but is no
            // misuse.
            s.on_screen = false;
            return;
        }
    ++self.misuse;
}

}  // namespace orvix::sim
