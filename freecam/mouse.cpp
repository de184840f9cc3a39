/*
 * Collects relative mouse motion and wheel notches from the game's window while capture is on.
 * Switching it on registers for raw input and puts capture_window_proc in front of the window's
 * own procedure, which then adds to atomic totals that take_totals reads and empties. Switching it
 * off leaves the subclass in place and merely forwards messages; release_window is what restores
 * the old procedure. That has to succeed before this code is unloaded, or the window would call
 * into memory that is gone.
 */
#include "freecam/mouse.h"

#include <atomic>

#include "rt/host.h"
#include "rt/win32.h"

namespace orvix::freecam::mouse {
namespace {

// No raw wheel notch noted yet.
constexpr u64 kNever = ~u64{0};

std::atomic<bool> g_capture{false};
std::atomic<i32> g_x{0};
std::atomic<i32> g_y{0};
std::atomic<i32> g_wheel{0};
// Host clock time of the last raw notch counted, by which capture_window_proc recognises a
// WM_MOUSEWHEEL that repeats the same turn.
std::atomic<u64> g_last_raw_wheel_ms{kNever};

std::atomic<fn::RegisterRawInputDevices> g_register{nullptr};
std::atomic<fn::GetRawInputData> g_get_raw_input{nullptr};
std::atomic<bool> g_registered{false};
// Non-null while the subclass counts as installed; attach then leaves the window alone, so it is
// not wrapped twice.
std::atomic<void*> g_window{nullptr};
std::atomic<i64> g_previous{0};
// CallWindowProcW, kept with the subclass so that the procedure never needs
// anything else to pass a message on.
std::atomic<win32::fn::CallWindowProcW> g_call_window_proc{nullptr};

void zero_totals() {
    g_x.exchange(0);
    g_y.exchange(0);
    g_wheel.exchange(0);
}

template <class T>
T read_at(const u8* buffer, u32 offset) {
    // Copying the bytes avoids alignment and aliasing trouble. There is no bounds check here:
    // read_raw tests the packet size before its first read.
    T value;
    __builtin_memcpy(&value, buffer + offset, sizeof(T));
    return value;
}

i64 pass_on(void* window, u32 msg, u64 wparam, i64 lparam) {
    i64 previous = g_previous.load();
    win32::fn::CallWindowProcW call = g_call_window_proc.load();
    if (previous == 0 || call == nullptr) return 0;
    return call(reinterpret_cast<void*>(previous), window, msg, wparam, lparam);
}

void add_wheel(i32 delta, bool raw) {
    i32 notches = wheel_notches(delta);
    if (notches == 0) return;
    g_wheel.fetch_add(notches);
    // A raw delta that rounds to no notch leaves the time alone, so it does not suppress the
    // window message that follows.
    if (raw) g_last_raw_wheel_ms.store(host::clock_ms());
}

// True when the packet was a mouse packet read whole.
bool read_raw(i64 lparam) {
    fn::GetRawInputData get = g_get_raw_input.load();
    if (get == nullptr) return false;
    alignas(8) u8 buffer[kReadBuffer];
    u32 size = kReadBuffer;
    u32 got = get(reinterpret_cast<void*>(lparam), kRidInput, buffer, &size, kHeaderSize);
    // A failed read answers (u32)-1, which is no packet either.
    if (got == ~u32{0} || got < kPacketSize || got > kReadBuffer) return false;
    if (read_at<u32>(buffer, kOffType) != kRimTypeMouse) return false;
    u16 flags = read_at<u16>(buffer, kOffMouseFlags);
    // Absolute packets carry positions, not movement, so adding them would make the totals jump;
    // their wheel data still counts below.
    if ((flags & kMouseMoveAbsolute) == 0) {
        i32 dx = read_at<i32>(buffer, kOffLastX);
        i32 dy = read_at<i32>(buffer, kOffLastY);
        if (dx != 0) g_x.fetch_add(dx);
        if (dy != 0) g_y.fetch_add(dy);
    }
    if ((read_at<u16>(buffer, kOffButtonFlags) & kMouseWheel) != 0)
        add_wheel(read_at<i16>(buffer, kOffButtonData), true);
    return true;
}

bool resolve_raw_functions() {
    if (g_get_raw_input.load() != nullptr && g_register.load() != nullptr) return true;
    auto user32 = win32::find_module("user32.dll");
    if (!user32) return false;
    auto reg = win32::find_export(*user32, "RegisterRawInputDevices");
    auto get = win32::find_export(*user32, "GetRawInputData");
    // Both pointers are stored together or not at all, so a failed lookup is simply tried again at
    // the next attach.
    if (!reg || !get || *reg == 0 || *get == 0) return false;
    g_register.store(reinterpret_cast<fn::RegisterRawInputDevices>(*reg));
    g_get_raw_input.store(reinterpret_cast<fn::GetRawInputData>(*get));
    return true;
}

void attach(const win32::Block& b) {
    if (!resolve_raw_functions()) return;
    if (g_registered.load() && g_window.load() != nullptr) return;
    Foreground fg = foreground_is_ours();
    if (!fg.ours) return;
    if (!g_registered.load()) {
        // Usage page 1 with usage 2 is the generic mouse. The input sink flag delivers packets to
        // this window even when it is not in the foreground.
        RawInputDevice device{1, 2, kRidevInputSink, fg.window};
        if (g_register.load()(&device, 1, sizeof(device)) != 0) g_registered.store(true);
    }
    if (g_window.load() != nullptr) return;
    i64 current = b.get_window_long_ptr(fg.window, kGwlpWndProc);
    i64 ours = reinterpret_cast<i64>(&capture_window_proc);
    if (current == 0 || current == ours) return;
    // Set before the procedure can run: the first message it gets already
    // finds where to pass it on.
    g_call_window_proc.store(b.call_window_proc);
    g_previous.store(current);
    i64 replaced = b.set_window_long_ptr(fg.window, kGwlpWndProc, ours);
    if (replaced == 0) {
        g_previous.store(0);
        return;
    }
    // Keeps the procedure that was really replaced, in case it changed after it was read above.
    g_previous.store(replaced);
    g_window.store(fg.window);
}

}  // namespace

// Rounds to the nearest notch, halves away from zero. With a step of 120, 60 gives (60 + 60) / 120
// = 1, 59 gives 0 and -60 gives -1.
i32 wheel_notches(i32 delta) {
    i64 d = delta;  // no overflow at the ends of the range
    if (d > 0) return static_cast<i32>((d + kWheelDelta / 2) / kWheelDelta);
    if (d < 0) return static_cast<i32>(-((kWheelDelta / 2 - d) / kWheelDelta));
    return 0;
}

void set_capture(bool on) {
    // Only a real change goes further, so repeating the same value neither loses collected motion
    // nor attaches again.
    bool was = g_capture.exchange(on);
    if (was == on) return;
    zero_totals();
    if (!on) return;
    const win32::Block* b = win32::block();
    if (b == nullptr) return;
    attach(*b);
}

bool capture_on() { return g_capture.load(); }

// Each exchange reads and zeroes in one step, so motion arriving meanwhile lands in this call or
// the next and is not lost.
Totals take_totals() {
    i32 x = g_x.exchange(0);
    i32 y = g_y.exchange(0);
    i32 wheel = g_wheel.exchange(0);
    return Totals{static_cast<float>(x), static_cast<float>(y), wheel};
}

ORVIX_WINAPI i64 capture_window_proc(void* window, u32 msg, u64 wparam, i64 lparam) {
    if (!g_capture.load()) return pass_on(window, msg, wparam, lparam);
    if (msg == kWmInput) {
        if (read_raw(lparam)) return 0;
        return pass_on(window, msg, wparam, lparam);
    }
    if (msg == kWmMouseWheel) {
        u64 last = g_last_raw_wheel_ms.load();
        if (last != kNever) {
            u64 now = host::clock_ms();
            if (now >= last && now - last < kWheelEchoMs) return 0;
        }
        // The delta is the signed high word of wparam: 0xFF88 has to become -120, not 65416.
        add_wheel(static_cast<i16>(static_cast<u16>(wparam >> 16)), false);
        return 0;
    }
    return pass_on(window, msg, wparam, lparam);
}

void release_window() {
    void* window = g_window.load();
    if (window == nullptr) return;
    const win32::Block* b = win32::block();
    if (b == nullptr) return;
    i64 ours = reinterpret_cast<i64>(&capture_window_proc);
    // If someone else has subclassed the window since, restoring would cut their procedure out of
    // the chain, so ours stays installed and g_window stays set.
    if (b->get_window_long_ptr(window, kGwlpWndProc) != ours) return;
    b->set_window_long_ptr(window, kGwlpWndProc, g_previous.load());
    g_window.store(nullptr);
}

Foreground foreground_is_ours() {
    const win32::Block* b = win32::block();
    if (b == nullptr) return Foreground{false, nullptr};
    void* window = b->get_foreground_window();
    if (window == nullptr) return Foreground{false, nullptr};
    u32 pid = 0;
    b->get_window_thread_process_id(window, &pid);
    return Foreground{pid != 0 && pid == b->get_current_process_id(), window};
}

void* subclassed_window() { return g_window.load(); }
bool mouse_registered() { return g_registered.load(); }

#if ORVIX_NATIVE
void reset_for_tests() {
    g_capture.store(false);
    zero_totals();
    g_last_raw_wheel_ms.store(kNever);
    g_register.store(nullptr);
    g_get_raw_input.store(nullptr);
    g_registered.store(false);
    g_window.store(nullptr);
    g_previous.store(0);
    g_call_window_proc.store(nullptr);
}
#endif

}  // namespace orvix::freecam::mouse
