// Redirecting a place in the game's code to a handler of ours: the bytes
// there are checked against the ones expected, then replaced by a jump. A
// jump that another module already put there is kept working by chaining
// behind it: the handler is told where that jump led, through its
// continuation slot.
#pragma once

#include <string_view>

#include "rt/error.h"
#include "rt/types.h"
#include "rt/win32.h"

namespace orvix::freecam {

// How many bytes of the site a fresh hook checks and replaces.
inline constexpr usize kSiteBytes = 15;

// The jump written over a site whose bytes are the expected ones.
enum class FreshForm : u8 {
    relay,     // E9 rel32 to a relay page next to the site, which jumps on to the handler
    absolute,  // FF 25 and the handler's address, in the site itself
};

struct HookRequest {
    u64 image_base = 0;
    u32 offset = 0;
    // The site's bytes as the measured build has them.
    const u8* expected = nullptr;  // kSiteBytes
    u64 handler = 0;
    // Where the handler finds the address to continue at when it chains
    // behind an earlier jump; 0 when there is none. Written before the site
    // changes, so that a handler entered at once already sees it.
    u64* continuation = nullptr;
    FreshForm form = FreshForm::relay;
};

// "fresh-e9", "fresh-ff25", "chained-e9" or "chained-ff25"; a failure leaves
// the site as it was. The jump goes in so that a thread running the site
// meanwhile meets the old code, a jump to itself or the new jump, never part
// of one; before the first jump into it exists, this copy's module is pinned.
Result<std::string_view> place_hook(const HookRequest& request);
// With the given system functions instead of the resolved ones.
Result<std::string_view> place_hook(const HookRequest& request, const win32::Block& system);

// A fresh read-write page of 4 KiB within 1 GiB of `site`, nearest 64 KiB
// boundary first, below before above. Relay pages are never released: a
// jump in the game may lead through them at any time.
Result<uptr> find_relay_page(uptr site);
Result<uptr> find_relay_page(uptr site, const win32::Block& system);

// Whether an address taken out of a jump already at a site may be jumped to.
constexpr bool plausible_jump_target(u64 target) { return target >= 0x10000 && target < 0x8000'0000'0000; }

}  // namespace orvix::freecam
