#include "runtime/entry.h"

#include <atomic>

#include "rt/host.h"
#include "rt/utf.h"
#include "runtime/core.h"

namespace orvix::runtime {
namespace {

constexpr u32 kUnloadRetries = 250;

struct LibraryState {
    std::atomic<u8> busy;
    // Written only with `busy` held.
    StateTag tag;
    Runtime* runtime;
};
constinit LibraryState g_lib{{0}, StateTag::not_started, nullptr};

bool take_busy() { return g_lib.busy.exchange(1, std::memory_order_acquire) == 0; }
void give_busy() { g_lib.busy.store(0, std::memory_order_release); }

void start_runtime(std::optional<u32> home_thread) {
    Runtime* rt = start(home_thread);
    g_lib.runtime = rt;
    g_lib.tag = rt != nullptr ? StateTag::running : StateTag::inactive;
}

}  // namespace

StateTag state_tag() { return g_lib.tag; }
Runtime* running() { return g_lib.tag == StateTag::running ? g_lib.runtime : nullptr; }
bool try_take_busy() { return take_busy(); }
void give_back_busy() { give_busy(); }

#if ORVIX_NATIVE
void reset_entry_for_tests() {
    // The running copy keeps its Runtime for the life of the process; a test
    // that starts afresh hands it back.
    if (g_lib.runtime != nullptr && host::available()) mem::destroy(g_lib.runtime);
    g_lib.busy.store(0);
    g_lib.tag = StateTag::not_started;
    g_lib.runtime = nullptr;
}
bool take_busy_for_tests() { return take_busy(); }
void give_busy_for_tests() { give_busy(); }
#endif

}  // namespace orvix::runtime

using namespace orvix;
using namespace orvix::runtime;

extern "C" ORVIX_WINAPI void orvix_frame_entry() {
    host::accept_game_table();
    if (!take_busy()) return;
    switch (g_lib.tag) {
        case StateTag::not_started:
            host::set_active_link(&ORVIX_LINK);
            start_runtime(host::available() ? std::optional<u32>(host::thread_id()) : std::nullopt);
            break;
        case StateTag::running: tick(*g_lib.runtime, host::clock_ms()); break;
        case StateTag::inactive: break;
    }
    give_busy();
}

extern "C" ORVIX_WINAPI void orvix_early_init() {
    host::accept_game_table();
    if (!take_busy()) return;
    if (g_lib.tag == StateTag::not_started) {
        host::set_active_link(&ORVIX_LINK);
        start_runtime(std::nullopt);
    }
    give_busy();
}

extern "C" ORVIX_WINAPI i32 orvix_queue_action(const char* name, u64 length) {
    if (name == nullptr && length != 0) return -4;
    std::string_view text(name == nullptr ? "" : name, static_cast<usize>(length));
    if (!utf::valid_utf8(text)) return -4;
    if (!host::available()) return -3;
    if (!take_busy()) {
        // A start-up, tick or unload is running: the tick that drains the
        // queue reports a name no Action has.
        action_queue::push(text);
        return 0;
    }
    i32 result;
    switch (g_lib.tag) {
        case StateTag::not_started: result = -3; break;
        case StateTag::inactive: result = -2; break;
        case StateTag::running:
        default: result = g_lib.runtime->registry.find(text) ? 0 : -1; break;
    }
    give_busy();
    if (result == 0) action_queue::push(text);
    return result;
}

extern "C" ORVIX_WINAPI i32 orvix_unload() {
    if (!host::available()) return 1;
    bool taken = take_busy();
    for (u32 attempt = 0; !taken && attempt < kUnloadRetries; ++attempt) {
        host::sleep(1);
        taken = take_busy();
    }
    if (!taken) return -1;
    StateTag previous = g_lib.tag;
    g_lib.tag = StateTag::inactive;
    if (previous != StateTag::running) {
        give_busy();
        return 1;
    }
    tear_down(*g_lib.runtime, host::clock_ms());
    give_busy();
    return 0;
}
