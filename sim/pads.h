// Simulated controllers: an XInput module with four scripted controllers, a
// GameInput module whose interface and readings are objects called through
// their method tables, the game executable's import of GameInput by ordinal,
// and the game's four controller slots.
//
// One of each may exist at a time; the Windows-convention functions behind
// the exports answer from the current one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rt/pad.h"
#include "sim/game.h"
#include "sim/process.h"

namespace orvix::sim {

class XInputPads {
public:
    XInputPads();
    ~XInputPads();
    XInputPads(const XInputPads&) = delete;
    XInputPads& operator=(const XInputPads&) = delete;

    // Controller `index` answers with these values from now on.
    void connect(uint32_t index, uint16_t buttons, int16_t lx = 0, int16_t ly = 0, uint8_t lt = 0,
                 uint8_t rt = 0);
    void disconnect(uint32_t index) { connected_[index] = false; }

    // A module of that name exporting `XInputGetState`.
    static std::shared_ptr<Image> image(std::string dll_name);

    uint64_t calls() const { return calls_; }

    static ORVIX_WINAPI uint32_t get_state(uint32_t index, pad::XInputState* state);

private:
    bool connected_[4] = {};
    pad::XInputState states_[4] = {};
    uint64_t calls_ = 0;
};

class GameInputSim {
public:
    GameInputSim();
    ~GameInputSim();
    GameInputSim(const GameInputSim&) = delete;
    GameInputSim& operator=(const GameInputSim&) = delete;

    // "GameInput.dll": `GameInputCreate`, plus the entry the game's import
    // cell points at and the interfaces' methods.
    std::shared_ptr<Image> image() const { return image_; }
    // Loads the module into the process's list.
    void add_module();

    // Writes a PE header into the game image whose import directory names
    // `module_name` after another module, with imports by name, by ordinal
    // 2 and by `ordinal`; the cell of the last one points at the imported
    // entry.
    void install_import(GameImage& game, const std::string& module_name = "gameinput.dll",
                        uint16_t ordinal = 1);

    // Scripted behaviour.
    int32_t create_result = 0;
    bool create_gives_null = false;
    int32_t reading_result = 0;
    bool reading_gives_null = false;
    bool state_returns = true;
    pad::GameInputGamepad state{};

    // What happened.
    uint64_t exported_creates = 0;
    uint64_t imported_creates = 0;
    uint64_t reading_calls = 0;
    uint64_t state_calls = 0;
    uint64_t releases = 0;
    uint32_t last_kind = 0;
    void* last_device = reinterpret_cast<void*>(1);
    // Run inside `GameInputCreate`, before it answers.
    void (*during_create)() = nullptr;

private:
    struct Object {
        const void* const* table;
    };
    static ORVIX_WINAPI int32_t create_exported(void** out);
    static ORVIX_WINAPI int32_t create_imported(void** out);
    static ORVIX_WINAPI int32_t get_current_reading(void* self, uint32_t kind, void* device, void** reading);
    static ORVIX_WINAPI bool get_gamepad_state(void* self, pad::GameInputGamepad* state);
    static ORVIX_WINAPI uint32_t release(void* self);
    int32_t create(void** out);

    std::shared_ptr<Image> image_;
    const void* input_table_[8] = {};
    const void* reading_table_[8] = {};
    Object input_{input_table_};
    Object reading_{reading_table_};
};

// The game's controller slot `index` (0..3): in use with this raw button
// word and stick floats, or left out of use.
void set_game_slot(GameImage& game, uint32_t index, uint32_t raw_buttons, float x = 0, float y = 0);
void clear_game_slot(GameImage& game, uint32_t index);

}  // namespace orvix::sim
