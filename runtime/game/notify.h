// The game's notification feed: a short text shown the way the game shows
// its own notices. The runtime tells the player here what the log alone
// would keep from them (a menu that can't be shown); the mod's own toasts go
// the same way.
//
// Runs on the game thread and writes nothing to the log: without a feed, or
// with a feed pointer that is not plausible, the text is dropped.
#pragma once

#include <string_view>

#include "rt/types.h"

namespace orvix::runtime::notify {

// Where the measured build keeps the feed, as offsets from the image base.
struct FeedGame {
    u32 notification_feed;  // pointer to the notification feed
    u32 show_notification;  // function (feed, NUL-terminated text)
};

inline constexpr FeedGame kFeedGame{
    .notification_feed = 0x78AEF28,
    .show_notification = 0x225CA60,
};

// A text is cut to this many bytes before its NUL, back to the start of a
// character the cut would split.
inline constexpr usize kMaxText = 250;

// Shows `text` in the game's notification feed, without its NUL bytes.
void show(std::string_view text);

}  // namespace orvix::runtime::notify
