// Borrowing the game's streaming focus: the world streams in around a point
// of the runtime's choosing for a while, then the game's own focus comes back,
// unless somebody else has moved it in between.
#pragma once

#include <optional>

#include "rt/command.h"
#include "rt/error.h"

namespace orvix::runtime {

// The game's focus record, kept as opaque bytes.
inline constexpr usize kFocusRecordSize = 48;

struct StreamingFocus {
    bool active = false;
    // Raised while an operation works on the state; a second entry is a
    // programming error.
    bool in_use = false;
    // The game's record right after this runtime set its focus.
    u8 set_record[kFocusRecordSize] = {};
    // The game's record from before this runtime's first set.
    u8 saved_record[kFocusRecordSize] = {};
    u64 until_ms = 0;
    u64 changes = 0;
};

// Moves the focus to `at` for `duration_ms` (pushing its end forward when
// already set), or with none gives the game's focus back now.
Status set_focus(StreamingFocus& focus, u64 now_ms, std::optional<game::Vec3> at, u64 duration_ms);

// Gives the focus back once its time is up; run by the Frame tick.
void focus_tick(StreamingFocus& focus, u64 now_ms);

}  // namespace orvix::runtime
