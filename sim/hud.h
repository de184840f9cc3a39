// The game's UI movies as the simulated game keeps them: the list of movie
// objects that are rendered, with its lock object, and the functions that
// take a movie out of that list and put it back.
//
// The game's enter and leave functions serve every game lock; the ones placed
// here pass any other lock object on to the functions that were placed at
// the same offsets before (construct this after `ScriptCameras` when a test
// has both).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/game.h"

namespace orvix::sim {

class UiMovies {
public:
    static constexpr uint32_t kLock = 0x74F7688;
    static constexpr uint32_t kEnterLock = 0x4B40;
    static constexpr uint32_t kLeaveLock = 0x4D9DAB0;
    static constexpr uint32_t kList = 0x74F76B0;
    static constexpr uint32_t kCount = 0x74F76AC;
    static constexpr uint32_t kMovieType = 0x61B4FA0;
    static constexpr uint32_t kTakeOut = 0x102D8E0;
    static constexpr uint32_t kPutBack = 0x102D7C0;
    static constexpr uint32_t kWordAt = 0x58;
    static constexpr uint32_t kNameAt = 0xB8;
    static constexpr uint32_t kLayerAt = 0xCD;
    static constexpr uint32_t kMovieSize = 0x100;
    // Where a movie's name starts past an 8-byte boundary.
    static constexpr uint32_t kNameMisalign = 1;
    // Room for more entries than the free camera reads.
    static constexpr uint32_t kListRoom = 320;

    explicit UiMovies(GameImage& game);
    ~UiMovies();
    UiMovies(const UiMovies&) = delete;
    UiMovies& operator=(const UiMovies&) = delete;

    // A new movie object at the end of the list.
    uint64_t add(std::string_view name, uint32_t word = 0, uint8_t layer = 0);
    // The name pointer of a movie replaced by one to these bytes (NUL added,
    // at an odd address as the game's texts may be), or by any value.
    void set_name_bytes(uint64_t movie, std::string_view bytes);
    void set_name_pointer(uint64_t movie, uint64_t value);
    // The game destroying a movie: out of the list, its first 8 bytes no
    // longer the movie address.
    void destroy(uint64_t movie);
    // The list as the game holds it.
    std::vector<uint64_t> list() const;
    bool listed(uint64_t movie) const;
    void set_list_pointer(uint64_t value) { game_.put(kList, value); }
    void set_count(uint32_t count) { game_.put(kCount, count); }
    // An entry that is not a movie object the game made: any value.
    void add_raw(uint64_t value);

    uint64_t movie_type() const { return reinterpret_cast<uint64_t>(game_.at(kMovieType)); }

    // Another lock object the same enter and leave functions serve (the movie
    // system's UI lock); `on_use` hears +1 at each enter and -1 at each leave.
    void serve_lock(uint64_t lock, std::function<void(int)> on_use) {
        served_.push_back({lock, std::move(on_use)});
    }

    struct PutBack {
        uint64_t movie;
        uint8_t layer;
    };
    std::vector<uint64_t> taken_out;
    std::vector<PutBack> put_back;
    int lock_depth = 0;
    int lock_entries = 0;
    // Lock functions given a lock object nobody placed them for.
    int misuse = 0;
    // Movies taken out while the list's lock was held, and put back while it
    // was not.
    int taken_out_locked = 0;
    int put_back_unlocked = 0;

private:
    static ORVIX_WINAPI void game_enter_lock(uint64_t lock);
    static ORVIX_WINAPI void game_leave_lock(uint64_t lock);
    static ORVIX_WINAPI void game_take_out(uint64_t movie);
    static ORVIX_WINAPI void game_put_back(uint64_t movie, uint8_t layer);
    uint64_t* entries() const { return list_.get(); }
    uint32_t count() const { return game_.get<uint32_t>(kCount); }
    void remove(uint64_t movie);

    using LockFn = ORVIX_WINAPI void (*)(uint64_t lock);
    GameImage& game_;
    std::unique_ptr<uint64_t[]> list_;
    std::vector<std::unique_ptr<uint64_t[]>> movies_;
    std::vector<std::unique_ptr<uint64_t[]>> names_;
    LockFn previous_enter_ = nullptr;
    LockFn previous_leave_ = nullptr;
    struct Served {
        uint64_t lock;
        std::function<void(int)> on_use;
    };
    std::vector<Served> served_;
    bool serve(uint64_t lock, int use);
};

}  // namespace orvix::sim
