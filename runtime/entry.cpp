/*
 * Moves the mod between not started, running and inactive. The first of the frame entry and early
 * init to find it not started builds the Runtime; later frames tick it, and an unload tears it
 * down and leaves it inactive. State and Runtime are touched under the busy flag, so each path
 * that takes it must give it back before returning.
 */
#include "runtime/entry.h"

#include "rt/host.h"
#include "rt/utf.h"
#include "runtime/core.h"

namespace orvix::runtime {
namespace {

// Tries after the first, each preceded by a sleep: 251 attempts in all before unload gives up with
// -1.
constexpr u32 kUnloadRetries = 250;

// Needs the busy flag held. A null Runtime is recorded as inactive, so a declined start-up is not
// tried again next frame.
void start_runtime(std::optional<u32> home_thread) {
    Runtime* rt = start(home_thread);
    set_state(rt != nullptr ? StateTag::running : StateTag::inactive, rt);
}

}  // namespace

#if ORVIX_NATIVE
void reset_entry_for_tests() {
    // The running copy keeps its Runtime for the life of the process; a test
    // that starts afresh hands it back.
    Runtime* rt = runtime_record();
    if (rt != nullptr && host::available()) mem::destroy(rt);
    reset_state_for_tests();
}
bool take_busy_for_tests() { return try_take_busy(); }
void give_busy_for_tests() { give_back_busy(); }
#endif

}  // namespace orvix::runtime

using namespace orvix;
using namespace orvix::runtime;

extern "C" ORVIX_WINAPI void orvix_frame_entry() {
    host::accept_game_table();
    // A frame that finds the flag taken is skipped, not delayed.
    if (!try_take_busy()) return;
    switch (state_tag()) {
        case StateTag::not_started:
            host::set_active_link(&ORVIX_LINK);
            start_runtime(host::available() ? std::optional<u32>(host::thread_id()) : std::nullopt);
            break;
        case StateTag::running: tick(*runtime_record(), host::clock_ms()); break;
        case StateTag::inactive: break;
    }
    give_back_busy();
}

extern "C" ORVIX_WINAPI void orvix_early_init() {
    host::accept_game_table();
    if (!try_take_busy()) return;
    if (state_tag() == StateTag::not_started) {
        host::set_active_link(&ORVIX_LINK);
        start_runtime(std::nullopt);
    }
    give_back_busy();
}

extern "C" ORVIX_WINAPI i32 orvix_queue_action(const char* name, u64 length) {
    if (name == nullptr && length != 0) return -4;
    std::string_view text(name == nullptr ? "" : name, static_cast<usize>(length));
    if (!utf::valid_utf8(text)) return -4;
    if (!host::available()) return -3;
    if (!try_take_busy()) {
        // A start-up, tick or unload is running: the tick that drains the
        // queue reports a name no Action has.
        action_queue::push(text);
        return 0;
    }
    i32 result;
    switch (state_tag()) {
        case StateTag::not_started: result = -3; break;
        case StateTag::inactive: result = -2; break;
        case StateTag::running:
        default: result = running()->registry.find(text) ? 0 : -1; break;
    }
    give_back_busy();
    // Only the registry look-up needs the flag; the push does without it, as on the busy path
    // above.
    if (result == 0) action_queue::push(text);
    return result;
}

extern "C" ORVIX_WINAPI i32 orvix_unload() {
    if (!host::available()) return 1;
    bool taken = try_take_busy();
    for (u32 attempt = 0; !taken && attempt < kUnloadRetries; ++attempt) {
        host::sleep(1);
        taken = try_take_busy();
    }
    if (!taken) return -1;
    StateTag previous = state_tag();
    // Set even when nothing was running, so an unload before start-up keeps both entries from
    // starting the Runtime later.
    set_tag(StateTag::inactive);
    if (previous != StateTag::running) {
        give_back_busy();
        return 1;
    }
    tear_down(*runtime_record(), host::clock_ms());
    give_back_busy();
    return 0;
}
