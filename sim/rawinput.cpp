/*
 * Answers raw input calls from one process-wide state kept behind one mutex: queued packets,
 * recorded registrations, forced results and a call count. A test calls install to put the entry
 * points into the module table and put to queue bytes, and get_raw_input_data then finds those
 * bytes by the same handle. install leaves this state alone and reset leaves the module alone, so
 * a test that wants both fresh calls both.
 */
#include "sim/rawinput.h"

#include <cstring>

#include "sim/process.h"

namespace orvix::sim::rawinput {
namespace {

constexpr uint32_t kRidInput = 0x10000003;
constexpr uint32_t kHeaderSize = 24;

struct State {
    std::mutex mutex;
    std::map<int64_t, std::vector<uint8_t>> packets;
    std::vector<Registration> registrations;
    bool read_fails = false;
    int32_t register_result = 1;
    uint64_t read_calls = 0;
};

State& s() {
    static State state;
    return state;
}

// T is named at the call because it fixes the width written: a bare 0x4D0 would store four bytes,
// not eight. The vector must already reach offset + sizeof(T), since memcpy doesn't grow it.
template <class T>
void put_at(std::vector<uint8_t>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

}  // namespace

std::vector<uint8_t> mouse_packet(uint16_t flags, uint16_t button_flags, int16_t button_data, int32_t x,
                                  int32_t y) {
    // 24 bytes of header and 24 of mouse data. Body offsets count from 24, so the button flags at
    // 4 land on 28 and x at 12 lands on 36. Fields not written below stay zero.
    std::vector<uint8_t> bytes(48, 0);
    put_at<uint32_t>(bytes, 0, 0);   // RIM_TYPEMOUSE
    put_at<uint32_t>(bytes, 4, 48);  // dwSize
    put_at<uint64_t>(bytes, 8, 0x4D0);
    put_at<uint16_t>(bytes, 24, flags);
    put_at<uint16_t>(bytes, 28, button_flags);
    put_at<int16_t>(bytes, 30, button_data);
    put_at<int32_t>(bytes, 36, x);
    put_at<int32_t>(bytes, 40, y);
    return bytes;
}

std::vector<uint8_t> keyboard_packet() {
    std::vector<uint8_t> bytes(48, 0);
    put_at<uint32_t>(bytes, 0, 1);  // RIM_TYPEKEYBOARD
    put_at<uint32_t>(bytes, 4, 48);
    return bytes;
}

void reset() {
    std::lock_guard<std::mutex> g(s().mutex);
    s().packets.clear();
    s().registrations.clear();
    s().read_fails = false;
    s().register_result = 1;
    s().read_calls = 0;
}

void install(bool with_register, bool with_get) {
    ImageBuilder b("USER32.dll");
    b.function("GetAsyncKeyState", reinterpret_cast<const void*>(&user::get_async_key_state))
        .function("GetForegroundWindow", reinterpret_cast<const void*>(&user::get_foreground_window))
        .function("GetWindowThreadProcessId", reinterpret_cast<const void*>(&user::get_window_thread_process_id))
        .function("GetWindowLongPtrW", reinterpret_cast<const void*>(&user::get_window_long_ptr_w))
        .function("SetWindowLongPtrW", reinterpret_cast<const void*>(&user::set_window_long_ptr_w))
        .function("CallWindowProcW", reinterpret_cast<const void*>(&user::call_window_proc_w));
    if (with_register)
        b.function("RegisterRawInputDevices", reinterpret_cast<const void*>(&register_raw_input_devices));
    if (with_get) b.function("GetRawInputData", reinterpret_cast<const void*>(&get_raw_input_data));
    Process& p = Process::get();
    // The old image goes out before the new one comes in under the same name, so the two never
    // stand side by side.
    p.remove_module(u"USER32.dll");
    p.add_module(u"USER32.dll", b.build());
}

void put(int64_t handle, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> g(s().mutex);
    s().packets[handle] = std::move(bytes);
}

void set_read_fails(bool fails) {
    std::lock_guard<std::mutex> g(s().mutex);
    s().read_fails = fails;
}

void set_register_result(int32_t result) {
    std::lock_guard<std::mutex> g(s().mutex);
    s().register_result = result;
}

std::vector<Registration> registrations() {
    std::lock_guard<std::mutex> g(s().mutex);
    return s().registrations;
}

uint64_t read_calls() {
    std::lock_guard<std::mutex> g(s().mutex);
    return s().read_calls;
}

ORVIX_WINAPI int32_t register_raw_input_devices(const void* devices, uint32_t count, uint32_t size) {
    std::lock_guard<std::mutex> g(s().mutex);
    // A call with the wrong size or null devices is still recorded, with an empty device list and
    // the size it passed. A wrong size answers 0 whatever set_register_result chose.
    Registration r{{}, size};
    if (size == sizeof(Device) && devices != nullptr) {
        const auto* d = static_cast<const Device*>(devices);
        r.devices.assign(d, d + count);
    }
    s().registrations.push_back(r);
    return size == sizeof(Device) ? s().register_result : 0;
}

// As Windows answers: the bytes copied, (UINT)-1 on any failure; a null
// buffer asks for the size.
ORVIX_WINAPI uint32_t get_raw_input_data(void* raw_input, uint32_t command, void* data, uint32_t* size,
                                         uint32_t header_size) {
    std::lock_guard<std::mutex> g(s().mutex);
    // Counted before the checks, so failed calls and size queries count too: asking for the size
    // and then reading makes 2.
    ++s().read_calls;
    if (s().read_fails || command != kRidInput || header_size != kHeaderSize || size == nullptr)
        return ~uint32_t{0};
    auto it = s().packets.find(reinterpret_cast<int64_t>(raw_input));
    if (it == s().packets.end()) return ~uint32_t{0};
    const auto& bytes = it->second;
    if (data == nullptr) {
        *size = static_cast<uint32_t>(bytes.size());
        return 0;
    }
    // A 48-byte packet with *size at 40 fails here, leaving the buffer and *size untouched.
    if (*size < bytes.size()) return ~uint32_t{0};
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    return static_cast<uint32_t>(bytes.size());
}

}  // namespace orvix::sim::rawinput
