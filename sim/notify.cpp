/*
 * Stubs the game's show function so texts land in the newest feed, found through one shared
 * pointer.
 */
#include "sim/notify.h"

namespace orvix::sim {
namespace {

NotificationFeed* g_feed = nullptr;

}  // namespace

NotificationFeed::NotificationFeed(GameImage& game) : game_(game), feed_(new uint64_t[32]()) {
    g_feed = this;
    game.place_stub(kShow, reinterpret_cast<const void*>(&game_show));
    set_feed_pointer(feed());
}

NotificationFeed::~NotificationFeed() {
    // An older feed's end must not unregister a newer one.
    if (g_feed == this) g_feed = nullptr;
}

void NotificationFeed::game_show(uint64_t feed, const char* text) {
    // A wrong feed's text is still recorded below.
    if (feed != g_feed->feed()) ++g_feed->misuse;
    g_feed->shown.emplace_back(text);
}

}  // namespace orvix::sim
