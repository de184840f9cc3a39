// The game's own subtitles as the simulated game keeps them: the pointer to
// its subtitle manager, the function that fills a subtitle record with a
// text, the one that puts a filled record on screen and answers its id, and
// the one that takes a subtitle off by id.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/game.h"

namespace orvix::sim {

class Subtitles {
public:
    static constexpr uint32_t kManager = 0xAB7ECA0;
    static constexpr uint32_t kBuild = 0x2A91B50;   // (record, kind, duration ms, text, 0, hash)
    static constexpr uint32_t kAdd = 0x1419460;     // (manager, record, 1) -> id
    static constexpr uint32_t kRemove = 0x116F130;  // (manager, id, 0)
    static constexpr uint32_t kRecordSize = 96;
    // Words of the record the game reads when it is added.
    static constexpr uint32_t kStateAt = 0x3C;
    static constexpr uint32_t kFlagsAt = 0x4C;
    // The first id handed out.
    static constexpr uint32_t kFirstId = 0x2001;

    explicit Subtitles(GameImage& game);
    ~Subtitles();
    Subtitles(const Subtitles&) = delete;
    Subtitles& operator=(const Subtitles&) = delete;

    uint64_t manager() const { return reinterpret_cast<uint64_t>(manager_.get()); }
    // The manager pointer: the manager (the default), none (0) or any value.
    void set_manager_pointer(uint64_t value) { game_.put(kManager, value); }

    // One subtitle put on screen, with what its record was filled with.
    struct Shown {
        uint32_t id;
        std::string text;
        uint32_t kind;
        uint32_t duration_ms;
        uint64_t fifth;
        uint32_t hash;
        uint32_t state;
        uint32_t flags;
        bool on_screen;
    };
    std::vector<Shown> shown;
    // Ids taken off, in order.
    std::vector<uint32_t> removed;
    // The texts on screen now, oldest first.
    std::vector<std::string> on_screen() const;
    // Calls the game would not take: another manager, a record not zeroed
    // before it is filled or added without being filled, an add or remove
    // with other constant arguments, an id it never handed out.
    int misuse = 0;

private:
    static ORVIX_WINAPI void game_build(uint64_t record, uint32_t kind, uint32_t duration, const char* text,
                                        uint64_t fifth, uint64_t hash);
    static ORVIX_WINAPI uint32_t game_add(uint64_t manager, uint64_t record, uint32_t one);
    static ORVIX_WINAPI void game_remove(uint64_t manager, uint32_t id, uint32_t zero);

    struct Filled {
        std::string text;
        uint32_t kind;
        uint32_t duration_ms;
        uint64_t fifth;
        uint32_t hash;
    };

    GameImage& game_;
    std::unique_ptr<uint64_t[]> manager_;
    std::vector<Filled> filled_;
};

}  // namespace orvix::sim
