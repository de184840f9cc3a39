/*
 * Holds the library's single state record in a constant-initialised global, usable before any
 * constructor has run, behind small accessors.
 */
#include "runtime/state.h"

#include <atomic>

namespace orvix::runtime {
namespace {

struct LibraryState {
    std::atomic<u8> busy;
    // Written only with `busy` held.
    StateTag tag;
    Runtime* runtime;
};
constinit LibraryState g_lib{{0}, StateTag::not_started, nullptr};

}  // namespace

// Acquire here pairs with the release in `give_back_busy`, so a new holder sees the tag and
// Runtime the last holder wrote.
bool try_take_busy() { return g_lib.busy.exchange(1, std::memory_order_acquire) == 0; }
void give_back_busy() { g_lib.busy.store(0, std::memory_order_release); }

StateTag state_tag() { return g_lib.tag; }
Runtime* running() { return g_lib.tag == StateTag::running ? g_lib.runtime : nullptr; }
Runtime* runtime_record() { return g_lib.runtime; }

void set_state(StateTag tag, Runtime* rt) {
    g_lib.tag = tag;
    g_lib.runtime = rt;
}
void set_tag(StateTag tag) { g_lib.tag = tag; }

#if ORVIX_NATIVE
void reset_state_for_tests() {
    g_lib.busy.store(0);
    g_lib.tag = StateTag::not_started;
    g_lib.runtime = nullptr;
}
#endif

}  // namespace orvix::runtime
