#include "sim/pads.h"

#include <cstdlib>
#include <cstring>

namespace orvix::sim {
namespace {

XInputPads* g_xinput = nullptr;
GameInputSim* g_gameinput = nullptr;

// Where the game's headers and import directory go: the image's first pages,
// which no other part of the simulated game uses.
constexpr uint32_t kPeHeader = 0x80;
constexpr uint32_t kDirectory = 0x3000;
constexpr uint32_t kLookups = 0x3200;
constexpr uint32_t kCells = 0x3300;
constexpr uint32_t kNames = 0x3400;

}  // namespace

// ---- XInput ----

XInputPads::XInputPads() {
    if (g_xinput != nullptr) std::abort();
    g_xinput = this;
}

XInputPads::~XInputPads() { g_xinput = nullptr; }

void XInputPads::connect(uint32_t index, uint16_t buttons, int16_t lx, int16_t ly, uint8_t lt, uint8_t rt) {
    connected_[index] = true;
    states_[index] = pad::XInputState{1, buttons, lt, rt, lx, ly, 0, 0};
}

std::shared_ptr<Image> XInputPads::image(std::string dll_name) {
    return ImageBuilder(std::move(dll_name))
        .function("XInputGetState", reinterpret_cast<const void*>(&XInputPads::get_state))
        .build();
}

ORVIX_WINAPI uint32_t XInputPads::get_state(uint32_t index, pad::XInputState* state) {
    constexpr uint32_t kNotConnected = 1167;
    XInputPads* self = g_xinput;
    if (self == nullptr) return kNotConnected;
    ++self->calls_;
    if (index >= 4 || !self->connected_[index]) return kNotConnected;
    *state = self->states_[index];
    return 0;
}

// ---- GameInput ----

GameInputSim::GameInputSim() {
    if (g_gameinput != nullptr) std::abort();
    g_gameinput = this;
    image_ = ImageBuilder("GameInput.dll")
                 .function("GameInputCreate", reinterpret_cast<const void*>(&GameInputSim::create_exported))
                 .function("ImportedCreate", reinterpret_cast<const void*>(&GameInputSim::create_imported))
                 .function("GetCurrentReading", reinterpret_cast<const void*>(&GameInputSim::get_current_reading))
                 .function("GetGamepadState", reinterpret_cast<const void*>(&GameInputSim::get_gamepad_state))
                 .function("Release", reinterpret_cast<const void*>(&GameInputSim::release))
                 .build();
    // Every entry of the tables calls something: a wrong slot is a wrong answer, not a crash.
    const void* release_stub = reinterpret_cast<const void*>(image_->slot_address("Release"));
    for (auto& entry : input_table_) entry = release_stub;
    for (auto& entry : reading_table_) entry = release_stub;
    input_table_[pad::kGetCurrentReadingSlot] =
        reinterpret_cast<const void*>(image_->slot_address("GetCurrentReading"));
    reading_table_[pad::kGetGamepadStateSlot] =
        reinterpret_cast<const void*>(image_->slot_address("GetGamepadState"));
}

GameInputSim::~GameInputSim() { g_gameinput = nullptr; }

void GameInputSim::add_module() { Process::get().add_module(u"GameInput.dll", image_); }

void GameInputSim::install_import(GameImage& game, const std::string& module_name, uint16_t ordinal) {
    game.put<uint16_t>(0, 0x5A4D);
    game.put<uint32_t>(0x3C, kPeHeader);
    game.put<uint32_t>(kPeHeader, 0x00004550);
    game.put<uint16_t>(kPeHeader + 4, 0x8664);
    uint32_t optional = kPeHeader + 4 + 20;
    game.put<uint16_t>(optional, 0x20B);
    game.put<uint32_t>(optional + 0x38, static_cast<uint32_t>(GameImage::kSize));
    game.put<uint32_t>(optional + 0x6C, 16);
    game.put<uint32_t>(optional + 0x78, kDirectory);
    game.put<uint32_t>(optional + 0x7C, 3 * 20);

    // Another module first, whose ordinal 1 must not be taken.
    const char other[] = "user32.dll";
    game.put_bytes(kNames, other, sizeof(other));
    game.put_bytes(kNames + 0x40, module_name.c_str(), module_name.size() + 1);
    auto descriptor = [&](uint32_t index, uint32_t lookups, uint32_t name, uint32_t cells) {
        uint32_t at = kDirectory + index * 20;
        game.put<uint32_t>(at, lookups);
        game.put<uint32_t>(at + 12, name);
        game.put<uint32_t>(at + 16, cells);
    };
    constexpr uint64_t kByOrdinal = uint64_t{1} << 63;
    const uint64_t other_function = image_->slot_address("GameInputCreate");
    descriptor(0, kLookups, kNames, kCells);
    game.put<uint64_t>(kLookups, kByOrdinal | 1);
    game.put<uint64_t>(kCells, other_function);
    game.put<uint64_t>(kLookups + 8, 0);
    game.put<uint64_t>(kCells + 8, 0);

    descriptor(1, kLookups + 0x20, kNames + 0x40, kCells + 0x20);
    const uint64_t imported = image_->slot_address("ImportedCreate");
    const uint64_t entries[3] = {kNames + 0x80, kByOrdinal | 2, kByOrdinal | ordinal};
    for (uint32_t i = 0; i < 3; ++i) {
        game.put<uint64_t>(kLookups + 0x20 + i * 8, entries[i]);
        game.put<uint64_t>(kCells + 0x20 + i * 8, i == 2 ? imported : other_function);
    }
    game.put<uint64_t>(kLookups + 0x38, 0);
    game.put<uint64_t>(kCells + 0x38, 0);
    descriptor(2, 0, 0, 0);
}

int32_t GameInputSim::create(void** out) {
    if (during_create != nullptr) during_create();
    if (create_result < 0) return create_result;
    *out = create_gives_null ? nullptr : &input_;
    return create_result;
}

ORVIX_WINAPI int32_t GameInputSim::create_exported(void** out) {
    ++g_gameinput->exported_creates;
    return g_gameinput->create(out);
}

ORVIX_WINAPI int32_t GameInputSim::create_imported(void** out) {
    ++g_gameinput->imported_creates;
    return g_gameinput->create(out);
}

ORVIX_WINAPI int32_t GameInputSim::get_current_reading(void* self, uint32_t kind, void* device, void** reading) {
    GameInputSim* sim = g_gameinput;
    if (self != &sim->input_) std::abort();
    ++sim->reading_calls;
    sim->last_kind = kind;
    sim->last_device = device;
    if (sim->reading_result < 0) return sim->reading_result;
    *reading = sim->reading_gives_null ? nullptr : &sim->reading_;
    return sim->reading_result;
}

ORVIX_WINAPI bool GameInputSim::get_gamepad_state(void* self, pad::GameInputGamepad* state) {
    GameInputSim* sim = g_gameinput;
    if (self != &sim->reading_) std::abort();
    ++sim->state_calls;
    if (sim->state_returns) *state = sim->state;
    return sim->state_returns;
}

ORVIX_WINAPI uint32_t GameInputSim::release(void* self) {
    GameInputSim* sim = g_gameinput;
    // Only readings are released; the interface is kept for good.
    if (self != &sim->reading_) std::abort();
    ++sim->releases;
    return 0;
}

// ---- The game's controller slots ----

void set_game_slot(GameImage& game, uint32_t index, uint32_t raw_buttons, float x, float y) {
    uint32_t at = pad::kGameSlots[index];
    game.put<uint64_t>(at - pad::kGameSlotClassBefore, game.base() + pad::kGameSlotClass);
    game.put<uint8_t>(at - pad::kGameSlotActiveBefore, 1);
    game.put<uint32_t>(at, raw_buttons);
    game.put<float>(at - pad::kGameSlotStickXBefore, x);
    game.put<float>(at - pad::kGameSlotStickYBefore, y);
}

void clear_game_slot(GameImage& game, uint32_t index) {
    uint32_t at = pad::kGameSlots[index];
    game.put<uint64_t>(at - pad::kGameSlotClassBefore, 0);
    game.put<uint8_t>(at - pad::kGameSlotActiveBefore, 0);
}

}  // namespace orvix::sim
