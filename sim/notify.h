// The game's notification feed as the simulated game keeps it: the pointer
// to the feed and the function that shows one text in it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/game.h"

namespace orvix::sim {

class NotificationFeed {
public:
    static constexpr uint32_t kFeed = 0x78AEF28;
    static constexpr uint32_t kShow = 0x225CA60;

    explicit NotificationFeed(GameImage& game);
    ~NotificationFeed();
    NotificationFeed(const NotificationFeed&) = delete;
    NotificationFeed& operator=(const NotificationFeed&) = delete;

    uint64_t feed() const { return reinterpret_cast<uint64_t>(feed_.get()); }
    // The feed pointer: the feed (the default), none (0) or any value.
    void set_feed_pointer(uint64_t value) { game_.put(kFeed, value); }

    // Texts shown, as read up to their NUL.
    std::vector<std::string> shown;
    // Calls given another feed than the game's.
    int misuse = 0;

private:
    static ORVIX_WINAPI void game_show(uint64_t feed, const char* text);

    GameImage& game_;
    std::unique_ptr<uint64_t[]> feed_;
};

}  // namespace orvix::sim
