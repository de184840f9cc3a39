#include "runtime/entry.h"

#include <atomic>
#include <optional>

#include "rt/bus.h"
#include "rt/host.h"
#include "rt/utf.h"
#include "runtime/core.h"

namespace orvix::runtime {
namespace {

// Unload's wait for the busy flag: this many attempts, a 1 ms sleep before
// each, and none once this long has passed by the clock. A sleep of 1 ms
// lasts a whole timer tick on most machines, about 15.6 ms, so the count
// alone would hold a Host on the ticking thread's behalf for seconds.
constexpr u32 kUnloadRetries = 250;
constexpr u64 kUnloadWaitMs = 250;
// An unload called on another thread while the home thread ticked this
// recently is handed to the home thread's next frame entry, and waited for
// this long at most.
constexpr u64 kHomeTickedMs = 500;
constexpr u64 kHandOverWaitMs = 1000;

// Needs the busy flag held. A null Runtime is recorded as inactive, so a declined start-up is not
// tried again next frame.
void start_runtime(std::optional<u32> home_thread) {
    Runtime* rt = start(home_thread);
    set_state(rt != nullptr ? StateTag::running : StateTag::inactive, rt);
}

u64 ms_since(u64 then) {
    u64 now = host::clock_ms();
    return now > then ? now - then : 0;
}

// False when the flag stayed taken.
bool take_busy_for_unload() {
    if (try_take_busy()) return true;
    u64 started = host::clock_ms();
    for (u32 attempt = 0; attempt < kUnloadRetries; ++attempt) {
        host::sleep(1);
        if (ms_since(started) > kUnloadWaitMs) return false;
        if (try_take_busy()) return true;
    }
    return false;
}

// An unload handed over to the home thread: the unloading thread posts it,
// the home thread's next frame entry takes it, tears down and answers; or
// the unloading thread, tired of waiting, withdraws it while still posted.
enum HandOver : u32 { kNoHandOver = 0, kPosted = 1, kTaken = 2, kAnswered = 3 };
constinit std::atomic<u32> g_hand_over{kNoHandOver};
constinit std::atomic<i32> g_hand_over_result{0};

// With busy held and the Runtime running.
i32 unload_here(Runtime& rt) {
    set_tag(StateTag::inactive);
    tear_down(rt, host::clock_ms());
    return 0;
}

// The tear-down switches the camera off and empties the menus and the speech
// lines through the game, which may be running its own frame on its thread
// meanwhile; so it runs there, in the home thread's next frame entry, unless
// that thread no longer comes: it has not ticked lately, or the Host has led
// the game's handler to the next copy already, which took the bus slot back.
bool hand_over_wanted(const Runtime& rt) {
    if (rt.threads.home == 0 || host::thread_id() == rt.threads.home) return false;
    if (bus::superseded(rt.bus)) return false;
    return ms_since(rt.threads.last_home_tick_ms) <= kHomeTickedMs;
}

// Waits for the home thread's answer; none when it did not come in time and
// the hand-over was withdrawn.
std::optional<i32> await_home_thread() {
    u64 posted = host::clock_ms();
    for (;;) {
        u32 state = g_hand_over.load(std::memory_order_acquire);
        if (state == kAnswered) {
            i32 result = g_hand_over_result.load(std::memory_order_relaxed);
            g_hand_over.store(kNoHandOver, std::memory_order_release);
            return result;
        }
        if (state == kPosted && ms_since(posted) >= kHandOverWaitMs) {
            u32 expected = kPosted;
            if (g_hand_over.compare_exchange_strong(expected, kNoHandOver, std::memory_order_acq_rel))
                return std::nullopt;
            // Taken just now: the home thread is tearing down, and answers.
        }
        host::sleep(1);
    }
}

// In the frame entry, with busy held and the Runtime running: whether this
// frame is the home thread's answer to a posted unload, which it then gave.
bool answer_hand_over(Runtime& rt) {
    if (g_hand_over.load(std::memory_order_relaxed) != kPosted || host::thread_id() != rt.threads.home) return false;
    u32 expected = kPosted;
    if (!g_hand_over.compare_exchange_strong(expected, kTaken, std::memory_order_acq_rel)) return false;
    g_hand_over_result.store(unload_here(rt), std::memory_order_relaxed);
    g_hand_over.store(kAnswered, std::memory_order_release);
    return true;
}

}  // namespace

#if ORVIX_NATIVE
void reset_entry_for_tests() {
    // The running copy keeps its Runtime for the life of the process; a test
    // that starts afresh hands it back.
    Runtime* rt = runtime_record();
    if (rt != nullptr && host::available()) mem::destroy(rt);
    reset_state_for_tests();
    g_hand_over.store(kNoHandOver);
}
bool take_busy_for_tests() { return try_take_busy(); }
void give_busy_for_tests() { give_back_busy(); }
#endif

}  // namespace orvix::runtime

using namespace orvix;
using namespace orvix::runtime;

extern "C" ORVIX_WINAPI void orvix_frame_entry() {
    host::accept_game_table();
    if (!try_take_busy()) return;
    switch (state_tag()) {
        case StateTag::not_started:
            host::set_active_link(&ORVIX_LINK);
            start_runtime(host::available() ? std::optional<u32>(host::thread_id()) : std::nullopt);
            break;
        case StateTag::running:
            if (!answer_hand_over(*runtime_record())) tick(*runtime_record(), host::clock_ms());
            break;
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
    if (!take_busy_for_unload()) return -1;
    if (state_tag() != StateTag::running) {
        set_tag(StateTag::inactive);
        give_back_busy();
        return 1;
    }
    Runtime& rt = *runtime_record();
    if (hand_over_wanted(rt)) {
        u32 expected = kNoHandOver;
        bool posted = g_hand_over.compare_exchange_strong(expected, kPosted, std::memory_order_acq_rel);
        give_back_busy();
        // Another thread's unload is waiting for the home thread already.
        if (!posted) return -1;
        if (std::optional<i32> answer = await_home_thread()) return *answer;
        // The home thread did not come: as if it had never been asked.
        if (!take_busy_for_unload()) return -1;
        if (state_tag() != StateTag::running) {
            give_back_busy();
            return 1;
        }
    }
    i32 result = unload_here(rt);
    give_back_busy();
    return result;
}
