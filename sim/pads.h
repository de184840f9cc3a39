// Simulated controllers: an XInput module with four scripted controllers, a
// GameInput module whose interface and readings are objects called through
// method tables laid out as the platform's, the game executable's import of
// GameInput by ordinal, and the game's four controller slots.
//
// One of each may exist at a time; the Windows-convention functions behind
// the exports answer from the current one. The layouts, slots and offsets
// here are the platform's and the measured build's, written out on their own.
//
// On Windows (the Wine rig) there is no simulated process to hold modules:
// the controller slots and GameInput through the game's own import build
// there, the modules (XInput, GameInput's exported entry) only on Linux.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rt/pad.h"
#include "sim/game.h"
#if !defined(_WIN32)
#include "sim/process.h"
#endif

namespace orvix::sim {

// The bits of the raw button word in the game's controller slots, as the
// measured build sets them.
namespace game_pad_raw {
inline constexpr uint32_t kLB = 1u << 2;
inline constexpr uint32_t kRB = 1u << 3;
inline constexpr uint32_t kY = 1u << 4;
inline constexpr uint32_t kB = 1u << 5;
inline constexpr uint32_t kA = 1u << 6;
inline constexpr uint32_t kX = 1u << 7;
inline constexpr uint32_t kView = 1u << 8;
inline constexpr uint32_t kL3 = 1u << 9;
inline constexpr uint32_t kR3 = 1u << 10;
inline constexpr uint32_t kMenu = 1u << 11;
inline constexpr uint32_t kDPadUp = 1u << 12;
inline constexpr uint32_t kDPadRight = 1u << 13;
inline constexpr uint32_t kDPadDown = 1u << 14;
inline constexpr uint32_t kDPadLeft = 1u << 15;
}  // namespace game_pad_raw

// GameInput's gamepad button flags, as the platform defines them.
namespace gameinput_flags {
inline constexpr uint32_t kMenu = 0x0001;
inline constexpr uint32_t kView = 0x0002;
inline constexpr uint32_t kA = 0x0004;
inline constexpr uint32_t kB = 0x0008;
inline constexpr uint32_t kX = 0x0010;
inline constexpr uint32_t kY = 0x0020;
inline constexpr uint32_t kDPadUp = 0x0040;
inline constexpr uint32_t kDPadDown = 0x0080;
inline constexpr uint32_t kDPadLeft = 0x0100;
inline constexpr uint32_t kDPadRight = 0x0200;
inline constexpr uint32_t kLeftShoulder = 0x0400;
inline constexpr uint32_t kRightShoulder = 0x0800;
inline constexpr uint32_t kLeftThumb = 0x1000;
inline constexpr uint32_t kRightThumb = 0x2000;
}  // namespace gameinput_flags

#if !defined(_WIN32)
class XInputPads {
public:
    XInputPads();
    ~XInputPads();
    XInputPads(const XInputPads&) = delete;
    XInputPads& operator=(const XInputPads&) = delete;

    // Controller `index` answers with these values from now on; its packet
    // number moves on whenever what it answers changes, as a real
    // controller's does.
    void connect(uint32_t index, uint16_t buttons, int16_t lx = 0, int16_t ly = 0, uint8_t lt = 0,
                 uint8_t rt = 0);
    void disconnect(uint32_t index) { connected_[index] = false; }

    // A module of that name exporting `XInputGetState`.
    static std::shared_ptr<Image> image(std::string dll_name);

    // Every call, and the calls for one user slot (0..3); a call for an
    // index past the four is counted in `calls()` only.
    uint64_t calls() const { return calls_; }
    uint64_t calls(uint32_t index) const { return index < 4 ? slot_calls_[index] : 0; }
    // Calls that found the slot empty.
    uint64_t empty_calls() const { return empty_calls_; }

    // As the system's: 0 with the 16-byte XINPUT_STATE at `state` filled
    // for a connected controller; ERROR_DEVICE_NOT_CONNECTED (1167) for an
    // empty slot and ERROR_BAD_ARGUMENTS (160) for an index past the four,
    // both leaving `state` as it was.
    static ORVIX_WINAPI uint32_t get_state(uint32_t index, void* state);

private:
    struct State {
        uint32_t packet;
        uint16_t buttons;
        uint8_t lt;
        uint8_t rt;
        int16_t lx;
        int16_t ly;
        int16_t rx;
        int16_t ry;
    };
    bool connected_[4] = {};
    State states_[4] = {};
    uint32_t packets_ = 0;
    uint64_t calls_ = 0;
    uint64_t slot_calls_[4] = {};
    uint64_t empty_calls_ = 0;
};
#endif

class GameInputSim {
public:
    GameInputSim();
    ~GameInputSim();
    GameInputSim(const GameInputSim&) = delete;
    GameInputSim& operator=(const GameInputSim&) = delete;

#if !defined(_WIN32)
    // "GameInput.dll", exporting `GameInputCreate`.
    std::shared_ptr<Image> image() const { return image_; }
    // Loads the module into the process's list.
    void add_module();
#endif

    // Writes a PE header into the game image whose import directory names
    // `module_name` after another module, with imports by name, by ordinal
    // 2 and by `ordinal`; the cell of the last one points at an entry of
    // GameInput's own (at an odd address, as code may be).
    void install_import(GameImage& game, const std::string& module_name = "gameinput.dll",
                        uint16_t ordinal = 1);

    // Scripted behaviour.
    int32_t create_result = 0;
    bool create_gives_null = false;
    int32_t reading_result = 0;
    bool reading_gives_null = false;
    bool state_returns = true;
    // What GetGamepadState hands over (written out in the platform's layout).
    pad::GameInputGamepad state{};

    // What happened.
    uint64_t exported_creates = 0;
    uint64_t imported_creates = 0;
    uint64_t reading_calls = 0;
    uint64_t state_calls = 0;
    uint64_t releases = 0;
    uint32_t last_kind = 0;
    void* last_device = reinterpret_cast<void*>(1);
    // Every call of a method nobody should call here, by name
    // ("IGameInputReading::GetInputKind"), in order.
    std::vector<std::string> stray_calls;
    // Run inside `GameInputCreate`, before it answers.
    void (*during_create)() = nullptr;

    // The table slots, as the platform lays them out.
    static constexpr uint32_t kInputSlots = 8;
    static constexpr uint32_t kReadingSlots = 25;

    // Where each slot's entry points, for tests that check it is unaligned.
    uint64_t input_entry(uint32_t slot) const { return reinterpret_cast<uint64_t>(input_table_[slot]); }
    uint64_t reading_entry(uint32_t slot) const { return reinterpret_cast<uint64_t>(reading_table_[slot]); }
    uint64_t imported_entry() const { return imported_entry_; }
    // A table entry holding any value at all.
    void set_input_entry(uint32_t slot, uint64_t value) { input_table_[slot] = reinterpret_cast<const void*>(value); }
    void set_reading_entry(uint32_t slot, uint64_t value) {
        reading_table_[slot] = reinterpret_cast<const void*>(value);
    }
    // The reading's method-table pointer moved by `bytes`.
    void shift_reading_table(int64_t bytes) {
        reading_.table = reinterpret_cast<const void* const*>(reinterpret_cast<uint64_t>(reading_table_) + bytes);
    }

private:
    struct Object {
        const void* const* table;
    };
    static ORVIX_WINAPI int32_t create_exported(void** out);
    static ORVIX_WINAPI int32_t create_imported(void** out);
    static ORVIX_WINAPI int32_t get_current_reading(void* self, uint32_t kind, void* device, void** reading);
    static ORVIX_WINAPI uint32_t get_input_kind(void* self);
    static ORVIX_WINAPI bool get_gamepad_state(void* self, void* state);
    static ORVIX_WINAPI uint32_t release_reading(void* self);
    template <uint32_t kSlot>
    static ORVIX_WINAPI uint64_t stray_input(void* self);
    template <uint32_t kSlot>
    static ORVIX_WINAPI uint64_t stray_reading(void* self);
    int32_t create(void** out);
    // A 14-byte jump to `target` in the code page, at an odd address.
    const void* entry(const void* target);

#if !defined(_WIN32)
    std::shared_ptr<Image> image_;
#endif
    uint8_t* code_ = nullptr;
    uint32_t code_used_ = 0;
    uint64_t imported_entry_ = 0;
    const void* input_table_[kInputSlots] = {};
    const void* reading_table_[kReadingSlots] = {};
    Object input_{input_table_};
    Object reading_{reading_table_};
};

// The game's controller slot `index` (0..3): in use with this raw button
// word and stick floats, or left out of use.
void set_game_slot(GameImage& game, uint32_t index, uint32_t raw_buttons, float x = 0, float y = 0);
void clear_game_slot(GameImage& game, uint32_t index);

}  // namespace orvix::sim
