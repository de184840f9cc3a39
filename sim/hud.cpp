/*
 * Simulates the game's list of UI movies inside the game image, with the lock around it and the
 * functions that take a movie out and put it back. The constructor places stubs at the game's
 * offsets; these are static functions that find their object through g_movies, so the latest
 * instance made receives the calls. Movies and names are owned here, while the list holds bare
 * addresses. Calls are recorded along with whether the lock was held, for tests to check.
 */
#include "sim/hud.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sim/game_calls.h"

namespace orvix::sim {
namespace {

UiMovies* g_movies = nullptr;

// The target of a 14-byte absolute jump at `offset`, if one is there.
template <class Fn>
Fn placed_target(const GameImage& game, uint32_t offset) {
    // The jump is FF 25 with a zero displacement, which takes its target from the 8 bytes right
    // after the instruction, hence code + 6. Other bytes mean that nothing was placed there, and
    // the result is null.
    const uint8_t* code = static_cast<const uint8_t*>(game.at(offset));
    const uint8_t jump[] = {0xFF, 0x25, 0, 0, 0, 0};
    if (std::memcmp(code, jump, sizeof jump) != 0) return nullptr;
    uint64_t target;
    std::memcpy(&target, code + 6, 8);
    return reinterpret_cast<Fn>(target);
}

}  // namespace

UiMovies::UiMovies(GameImage& game) : game_(game), list_(new uint64_t[kListRoom]()) {
    g_movies = this;
    // Read before the stubs below overwrite the same places: a lock function placed earlier is
    // kept and still gets the locks that this object doesn't know.
    previous_enter_ = placed_target<LockFn>(game, kEnterLock);
    previous_leave_ = placed_target<LockFn>(game, kLeaveLock);
    game.place_stub(kEnterLock, reinterpret_cast<const void*>(&game_enter_lock));
    game.place_stub(kLeaveLock, reinterpret_cast<const void*>(&game_leave_lock));
    game.place_stub(kTakeOut, reinterpret_cast<const void*>(&game_take_out));
    game.place_stub(kPutBack, reinterpret_cast<const void*>(&game_put_back));
    set_list_pointer(reinterpret_cast<uint64_t>(list_.get()));
    set_count(0);
}

UiMovies::~UiMovies() {
    // A newer instance may have taken over already, and its registration must survive the end of
    // this one.
    if (g_movies == this) g_movies = nullptr;
}

uint64_t UiMovies::add(std::string_view name, uint32_t word, uint8_t layer) {
    // Each movie is a zeroed block of its own, so its address stays the same while the vector
    // grows. It is listed last, when its type, word, layer and name are in place.
    movies_.push_back(std::unique_ptr<uint64_t[]>(new uint64_t[kMovieSize / 8]()));
    uint8_t* object = reinterpret_cast<uint8_t*>(movies_.back().get());
    uint64_t movie = reinterpret_cast<uint64_t>(object);
    uint64_t type = movie_type();
    std::memcpy(object, &type, 8);
    std::memcpy(object + kWordAt, &word, 4);
    object[kLayerAt] = layer;
    set_name_bytes(movie, name);
    add_raw(movie);
    return movie;
}

void UiMovies::set_name_bytes(uint64_t movie, std::string_view bytes) {
    // The game keeps its texts wherever its string allocator put them: one
    // byte past an 8-byte boundary here, so that a reader holding a name to
    // an object's alignment finds no name at all.
    names_.push_back(std::unique_ptr<uint64_t[]>(new uint64_t[(bytes.size() + 1) / 8 + 1]()));
    char* text = reinterpret_cast<char*>(names_.back().get()) + kNameMisalign;
    std::memcpy(text, bytes.data(), bytes.size());
    set_name_pointer(movie, reinterpret_cast<uint64_t>(text));
}

void UiMovies::set_name_pointer(uint64_t movie, uint64_t value) {
    std::memcpy(reinterpret_cast<uint8_t*>(movie) + kNameAt, &value, 8);
}

void UiMovies::destroy(uint64_t movie) {
    remove(movie);
    // The memory stays owned by movies_, so a stale pointer can still be read, but it no longer
    // finds the movie type in the first word.
    uint64_t gone = 0xDDDDDDDDDDDDDDDD;
    std::memcpy(reinterpret_cast<void*>(movie), &gone, 8);
}

std::vector<uint64_t> UiMovies::list() const { return {entries(), entries() + count()}; }

bool UiMovies::listed(uint64_t movie) const {
    std::vector<uint64_t> l = list();
    return std::find(l.begin(), l.end(), movie) != l.end();
}

void UiMovies::add_raw(uint64_t value) {
    uint32_t n = count();
    // The list has a fixed room and its address was given to the game, so it can't grow. Values
    // are not checked, so duplicates and addresses of no movie can be listed.
    if (n == kListRoom) std::abort();
    entries()[n] = value;
    set_count(n + 1);
}

void UiMovies::remove(uint64_t movie) {
    uint32_t n = count();
    // Takes out every copy and keeps the order of the rest: removing A from A, B, A, C leaves B, C
    // and a count of 2. A movie that isn't listed changes nothing.
    uint64_t* end = std::remove(entries(), entries() + n, movie);
    set_count(static_cast<uint32_t>(end - entries()));
}

// Tells the owner of a registered lock of its use, +1 for entering and -1 for leaving. False sends
// the caller on to the previous function, and with none there the call counts as misuse.
bool UiMovies::serve(uint64_t lock, int use) {
    for (Served& s : served_) {
        if (s.lock != lock) continue;
        s.on_use(use);
        return true;
    }
    return false;
}

void UiMovies::game_enter_lock(uint64_t lock) {
    UiMovies& self = *g_movies;
    if (lock == reinterpret_cast<uint64_t>(self.game_.at(kLock))) {
        ++self.lock_depth;
        ++self.lock_entries;
    } else if (self.serve(lock, +1)) {
    } else if (self.previous_enter_ != nullptr) {
        self.previous_enter_(lock);
    } else {
        ++self.misuse;
    }
}

void UiMovies::game_leave_lock(uint64_t lock) {
    UiMovies& self = *g_movies;
    if (lock == reinterpret_cast<uint64_t>(self.game_.at(kLock))) {
        --self.lock_depth;
    } else if (self.serve(lock, -1)) {
    } else if (self.previous_leave_ != nullptr) {
        self.previous_leave_(lock);
    } else {
        ++self.misuse;
    }
}

void UiMovies::game_take_out(uint64_t movie) {
    note_game_call("take out");
    // Counts the calls made with the list's lock held; game_put_back counts the opposite, the
    // calls made without it.
    if (g_movies->lock_depth != 0) ++g_movies->taken_out_locked;
    g_movies->taken_out.push_back(movie);
    g_movies->remove(movie);
}

void UiMovies::game_put_back(uint64_t movie, uint8_t layer) {
    note_game_call("put back");
    if (g_movies->lock_depth == 0) ++g_movies->put_back_unlocked;
    g_movies->put_back.push_back({movie, layer});
    g_movies->add_raw(movie);
}

}  // namespace orvix::sim
