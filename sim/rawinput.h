// Raw input in the simulated process: RegisterRawInputDevices records what
// was registered, GetRawInputData hands out packets a test queued under a
// handle. `install` puts both into a fresh USER32.dll image next to the
// default user32 functions.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "rt/types.h"

namespace orvix::sim::rawinput {

struct Device {
    uint16_t usage_page;
    uint16_t usage;
    uint32_t flags;
    void* target;
};

struct Registration {
    std::vector<Device> devices;
    uint32_t size;
};

// A packet laid out as x64 RAWINPUT: 24-byte header, then the mouse part.
std::vector<uint8_t> mouse_packet(uint16_t flags, uint16_t button_flags, int16_t button_data, int32_t x,
                                  int32_t y);
// A keyboard packet of the same length.
std::vector<uint8_t> keyboard_packet();

// Back to nothing queued, nothing registered, registrations succeeding.
void reset();
// Replaces USER32.dll with an image that also exports the two functions.
// `with_get`/`with_register` false leaves that export out.
void install(bool with_register = true, bool with_get = true);

// Packets answer under `handle` (the lParam of WM_INPUT) any number of times.
void put(int64_t handle, std::vector<uint8_t> bytes);
// GetRawInputData fails for every handle while set.
void set_read_fails(bool fails);
// RegisterRawInputDevices answers this (non-zero: success).
void set_register_result(int32_t result);

std::vector<Registration> registrations();
uint64_t read_calls();

ORVIX_WINAPI int32_t register_raw_input_devices(const void* devices, uint32_t count, uint32_t size);
ORVIX_WINAPI uint32_t get_raw_input_data(void* raw_input, uint32_t command, void* data, uint32_t* size,
                                         uint32_t header_size);

}  // namespace orvix::sim::rawinput
