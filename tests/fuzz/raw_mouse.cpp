// Any raw input packets and wheel messages through the camera's window
// procedure: each packet the system hands over (of any length and bytes) is
// counted exactly as a plain reading of the x64 RAWINPUT layout says (a
// mouse packet of 48 to 64 bytes: relative movement added, wheel deltas
// turned into notches rounded half away from zero), a window's wheel
// message within 26 ms of a raw notch is the same notch and not counted,
// what is not ours goes on to the game's procedure, and the totals taken
// are the sums, wrapping as 32-bit counts do.
//
// The input is a list of steps: an operation byte, then its data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "freecam/mouse.h"
#include "rt/fatal.h"
#include "rt/host.h"
#include "sim/process.h"
#include "sim/rawinput.h"
#include "sim/world.h"
#include "tests/fuzz/input.h"

using namespace orvix;
using fuzz::Input;
namespace mouse = freecam::mouse;
namespace raw = sim::rawinput;

namespace {

constexpr uint32_t kWmInput = 0x00FF;
constexpr uint32_t kWmMouseWheel = 0x020A;
constexpr int64_t kGameAnswer = 77;

ORVIX_WINAPI int64_t game_proc(void*, uint32_t, uint64_t, int64_t) { return kGameAnswer; }


int32_t notches(int32_t delta) {
    int64_t d = delta;
    if (d > 0) return static_cast<int32_t>((d + 60) / 120);
    if (d < 0) return static_cast<int32_t>(-((60 - d) / 120));
    return 0;
}

template <class T>
T at(const std::vector<uint8_t>& bytes, size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::World world;
    static bool installed = false;
    host::set_active_link(&ORVIX_LINK);
    world.host().clear_records();
    if (!installed) {
        raw::install();
        installed = true;
    }
    raw::reset();
    mouse::reset_for_tests();
    void* window = sim::Process::default_window();
    sim::user::set_window_long_ptr_w(window, -4, reinterpret_cast<int64_t>(&game_proc));
    uint64_t now_ms = 1000;
    world.host().set_time_us(now_ms * 1000);
    mouse::set_capture(true);

    // What the totals should hold, as 32-bit counts.
    uint32_t x = 0, y = 0, wheel = 0;
    uint64_t last_raw_notch = 0;
    bool noted = false;
    bool capture = true;
    int64_t handle = 0x100;

    Input in{data, size};
    while (in.left > 0) {
        uint8_t op = static_cast<uint8_t>(in.take(1));
        switch (op % 6) {
            case 0: {
                // A WM_INPUT and the packet behind it.
                size_t length = in.take(1) % 81;
                std::vector<uint8_t> packet(length, 0);
                for (size_t i = 0; i < length; ++i) packet[i] = static_cast<uint8_t>(in.take(1));
                // Mostly a mouse packet, as the system sends them.
                if ((op & 0x80) == 0 && length >= 4) std::memset(packet.data(), 0, 4);
                raw::put(++handle, packet);
                int64_t answer = mouse::capture_window_proc(window, kWmInput, 0, handle);
                bool ours = capture && length >= 48 && length <= 64 && at<uint32_t>(packet, 0) == 0;
                ORVIX_VERIFY(answer == (ours ? 0 : kGameAnswer));
                if (!ours) break;
                if ((at<uint16_t>(packet, 24) & 1) == 0) {
                    x += static_cast<uint32_t>(at<int32_t>(packet, 36));
                    y += static_cast<uint32_t>(at<int32_t>(packet, 40));
                }
                if ((at<uint16_t>(packet, 28) & 0x0400) != 0) {
                    int32_t n = notches(at<int16_t>(packet, 30));
                    if (n != 0) {
                        wheel += static_cast<uint32_t>(n);
                        last_raw_notch = now_ms;
                        noted = true;
                    }
                }
                break;
            }
            case 1: {
                int16_t delta = static_cast<int16_t>(in.take(2));
                int64_t answer = mouse::capture_window_proc(window, kWmMouseWheel,
                                                            uint64_t{static_cast<uint16_t>(delta)} << 16, 0);
                ORVIX_VERIFY(answer == (capture ? 0 : kGameAnswer));
                if (capture && !(noted && now_ms - last_raw_notch < 26)) wheel += static_cast<uint32_t>(notches(delta));
                break;
            }
            case 2:
                now_ms += in.take(1);
                world.host().set_time_us(now_ms * 1000);
                break;
            case 3: {
                mouse::Totals t = mouse::take_totals();
                ORVIX_VERIFY(t.x == static_cast<float>(static_cast<int32_t>(x)));
                ORVIX_VERIFY(t.y == static_cast<float>(static_cast<int32_t>(y)));
                ORVIX_VERIFY(t.wheel == static_cast<int32_t>(wheel));
                x = y = wheel = 0;
                break;
            }
            case 4:
                // Off and on again, or the other way: either change zeroes.
                capture = !capture;
                mouse::set_capture(capture);
                x = y = wheel = 0;
                break;
            case 5: {
                // Anything else goes to the game.
                uint32_t msg = static_cast<uint32_t>(in.take(2));
                if (msg == kWmInput || msg == kWmMouseWheel) break;
                ORVIX_VERIFY(mouse::capture_window_proc(window, msg, 0, 0) == kGameAnswer);
                break;
            }
        }
    }
    mouse::Totals t = mouse::take_totals();
    ORVIX_VERIFY(t.x == static_cast<float>(static_cast<int32_t>(x)));
    ORVIX_VERIFY(t.y == static_cast<float>(static_cast<int32_t>(y)));
    ORVIX_VERIFY(t.wheel == static_cast<int32_t>(wheel));
    mouse::set_capture(false);
    mouse::release_window();
    return 0;
}
