// A resolution made once for the life of the library and shared by every
// thread: untried, in progress, ready, or failed for good.
#pragma once

#include <atomic>

#include "rt/types.h"

namespace orvix {

class Once {
public:
    enum : u8 { untried = 0, in_progress = 1, ready = 2, failed = 3 };

    // The thread that wins runs `build` (true on success); the others spin
    // with a pause hint while it runs. True once ready; a failure is final.
    template <class Build>
    bool get(Build&& build) {
        for (;;) {
            u8 s = state_.load(std::memory_order_acquire);
            if (s == ready) return true;
            if (s == failed) return false;
            if (s == in_progress) {
                __builtin_ia32_pause();
                continue;
            }
            u8 expected = untried;
            if (state_.compare_exchange_strong(expected, in_progress, std::memory_order_acquire)) break;
        }
        // What `build` wrote is published by the release store.
        bool ok = build();
        state_.store(ok ? ready : failed, std::memory_order_release);
        return ok;
    }

    u8 state() const { return state_.load(std::memory_order_acquire); }

#if ORVIX_NATIVE
    void reset_for_tests() { state_.store(untried); }
#endif

private:
    std::atomic<u8> state_{untried};
};

}  // namespace orvix
