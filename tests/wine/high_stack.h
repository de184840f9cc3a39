// A stack above 4 GB for the game's frames. A Windows game thread's stack
// can lie there, while Wine gives every thread of the rig one below 4 GB:
// there a 32-bit store into an 8-byte argument slot leaves an upper half of
// zero and looks right. Each word of the stack starts out holding its own
// address, as if deep calls had spilled pointers to it, so a slot nobody
// wrote still reads as a stale stack address.
#pragma once

#include <windows.h>

#include <cstdint>

extern "C" void orvix_on_stack(void (*fn)(void*), void* arg, void* top, void* bottom);

namespace wine_rig {

class HighStack {
public:
    static constexpr uint64_t kSize = 4ull << 20;
    // Where it is asked for first; the next ones up if that is taken.
    static constexpr uint64_t kFirstTry = 0x0000'0010'0000'0000ull;

    HighStack() {
        for (uint64_t at = kFirstTry; at < (kFirstTry << 8) && base_ == nullptr; at <<= 1)
            base_ = VirtualAlloc(reinterpret_cast<void*>(at), kSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (base_ == nullptr) return;
        auto* words = static_cast<uint64_t*>(base_);
        for (uint64_t i = 0; i < kSize / 8; ++i) words[i] = reinterpret_cast<uint64_t>(&words[i]);
    }
    ~HighStack() {
        if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
    }
    HighStack(const HighStack&) = delete;
    HighStack& operator=(const HighStack&) = delete;

    // Reserved, and above 4 GB.
    bool ok() const { return base_ != nullptr && reinterpret_cast<uint64_t>(base_) > 0xFFFF'FFFFull; }
    uint64_t bottom() const { return reinterpret_cast<uint64_t>(base_); }
    uint64_t top() const { return bottom() + kSize; }

    // `f()` on this stack.
    template <class F>
    void run(F& f) {
        orvix_on_stack(&thunk<F>, &f, reinterpret_cast<void*>(top()), base_);
    }

private:
    template <class F>
    static void thunk(void* f) {
        (*static_cast<F*>(f))();
    }

    void* base_ = nullptr;
};

}  // namespace wine_rig
