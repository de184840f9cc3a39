/*
 * Copies a text into a stack buffer, dropping NUL bytes and cutting it to `kMaxText` bytes on a
 * UTF-8 character boundary, then hands it to the game's feed function.
 */
#include "runtime/game/notify.h"

#include "rt/command.h"
#include "rt/engine.h"

namespace orvix::runtime::notify {
namespace {

constexpr const FeedGame& G = kFeedGame;

bool is_continuation(char c) { return (static_cast<u8>(c) & 0xC0) == 0x80; }

// How long the sequence that `lead` begins is; 1 for anything else.
usize sequence_length(char lead) {
    u8 b = static_cast<u8>(lead);
    if (b >= 0xF0) return 4;
    if (b >= 0xE0) return 3;
    if (b >= 0xC0) return 2;
    return 1;
}

// The length of `bytes[0, n)` without a last character that the cut split.
usize cut_to_boundary(const char* bytes, usize n) {
    usize start = n;
    usize back = 0;
    // A UTF-8 character has at most three continuation bytes, so the walk back to its lead byte
    // stops there.
    while (start > 0 && back < 3 && is_continuation(bytes[start - 1])) {
        --start;
        ++back;
    }
    if (start == 0) return n;
    usize lead = start - 1;
    // With n = 250, a three-byte lead at 248 has only two bytes left, so 248 is returned and the
    // partial character goes.
    if (sequence_length(bytes[lead]) > n - lead) return lead;
    return n;
}

}  // namespace

void show(std::string_view text) {
    if (!game::link_valid()) return;
    u64 feed = game::read<u64>(game::game_address(G.notification_feed));
    if (!game::plausible(feed)) return;
    char buffer[kMaxText + 1];
    usize n = 0;
    bool cut = false;
    for (char c : text) {
        if (c == '\0') continue;
        // Tested before storing, so a text of exactly 250 non-NUL bytes isn't marked as cut.
        if (n == kMaxText) {
            cut = true;
            break;
        }
        buffer[n++] = c;
    }
    if (cut) n = cut_to_boundary(buffer, n);
    buffer[n] = '\0';
    game::call<void>(G.show_notification, feed, static_cast<const char*>(buffer));
}

}  // namespace orvix::runtime::notify
