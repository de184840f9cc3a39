#include "sim/pads.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <cstdlib>
#include <cstring>
#include <utility>

namespace orvix::sim {
namespace {

#if !defined(_WIN32)
XInputPads* g_xinput = nullptr;
#endif
GameInputSim* g_gameinput = nullptr;

// Where the game's headers and import directory go: the image's first pages,
// which no other part of the simulated game uses.
constexpr uint32_t kPeHeader = 0x80;
constexpr uint32_t kDirectory = 0x3000;
constexpr uint32_t kLookups = 0x3200;
constexpr uint32_t kCells = 0x3300;
constexpr uint32_t kNames = 0x3400;

// The gamepad input kind of GameInputKind.
constexpr uint32_t kGamepadKind = 0x00040000;

// IGameInput's methods after IUnknown's, as far as they matter here.
constexpr const char* kInputMethods[GameInputSim::kInputSlots] = {
    "QueryInterface", "AddRef", "Release", "GetCurrentTimestamp", "GetCurrentReading",
    "slot 5", "slot 6", "slot 7",
};
// IGameInputReading's whole table.
constexpr const char* kReadingMethods[GameInputSim::kReadingSlots] = {
    "QueryInterface",           // 0
    "AddRef",                   // 1
    "Release",                  // 2
    "GetInputKind",             // 3
    "GetSequenceNumber",        // 4
    "GetTimestamp",             // 5
    "GetDevice",                // 6
    "GetRawReport",             // 7
    "GetControllerAxisCount",   // 8
    "GetControllerAxisState",   // 9
    "GetControllerButtonCount", // 10
    "GetControllerButtonState", // 11
    "GetControllerSwitchCount", // 12
    "GetControllerSwitchState", // 13
    "GetKeyCount",              // 14
    "GetKeyState",              // 15
    "GetMouseState",            // 16
    "GetTouchCount",            // 17
    "GetTouchState",            // 18
    "GetMotionState",           // 19
    "GetArcadeStickState",      // 20
    "GetFlightStickState",      // 21
    "GetGamepadState",          // 22
    "GetRacingWheelState",      // 23
    "GetUiNavigationState",     // 24
};

// Entry points of GameInput's code: 14-byte absolute jumps, 24 bytes apart,
// each starting 1, 3, 5 or 7 bytes into its place. Code may begin at any
// byte (an incremental linker's thunks do), so nothing may ask more of a code
// address than that it lies in the address range.
constexpr uint32_t kCodeBytes = 4096;
constexpr uint32_t kEntrySpacing = 24;

// GameInput's code: a page written while the entries are laid in, then
// execute-read.
uint8_t* code_page() {
#if defined(_WIN32)
    void* code = VirtualAlloc(nullptr, kCodeBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (code == nullptr) std::abort();
#else
    void* code = ::mmap(nullptr, kCodeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (code == MAP_FAILED) std::abort();
#endif
    return static_cast<uint8_t*>(code);
}

void seal(uint8_t* code) {
#if defined(_WIN32)
    DWORD old = 0;
    if (VirtualProtect(code, kCodeBytes, PAGE_EXECUTE_READ, &old) == 0) std::abort();
#else
    if (::mprotect(code, kCodeBytes, PROT_READ | PROT_EXEC) != 0) std::abort();
#endif
}

void release(uint8_t* code) {
#if defined(_WIN32)
    VirtualFree(code, 0, MEM_RELEASE);
#else
    ::munmap(code, kCodeBytes);
#endif
}

}  // namespace

// ---- XInput ----

#if !defined(_WIN32)
XInputPads::XInputPads() {
    if (g_xinput != nullptr) std::abort();
    g_xinput = this;
}

XInputPads::~XInputPads() { g_xinput = nullptr; }

void XInputPads::connect(uint32_t index, uint16_t buttons, int16_t lx, int16_t ly, uint8_t lt, uint8_t rt) {
    State next{states_[index].packet, buttons, lt, rt, lx, ly, 0, 0};
    bool same = connected_[index] && std::memcmp(&next, &states_[index], sizeof(State)) == 0;
    if (!same) next.packet = ++packets_;
    connected_[index] = true;
    states_[index] = next;
}

std::shared_ptr<Image> XInputPads::image(std::string dll_name) {
    return ImageBuilder(std::move(dll_name))
        .function("XInputGetState", reinterpret_cast<const void*>(&XInputPads::get_state))
        .build();
}

ORVIX_WINAPI uint32_t XInputPads::get_state(uint32_t index, void* state) {
    constexpr uint32_t kNotConnected = 1167;
    constexpr uint32_t kBadArguments = 160;
    XInputPads* self = g_xinput;
    if (self == nullptr) return kNotConnected;
    ++self->calls_;
    if (index >= 4) return kBadArguments;
    ++self->slot_calls_[index];
    if (!self->connected_[index]) {
        ++self->empty_calls_;
        return kNotConnected;
    }
    // XINPUT_STATE: the packet number, then XINPUT_GAMEPAD (buttons, both
    // triggers, both sticks).
    const State& s = self->states_[index];
    auto* out = static_cast<uint8_t*>(state);
    std::memcpy(out + 0, &s.packet, 4);
    std::memcpy(out + 4, &s.buttons, 2);
    std::memcpy(out + 6, &s.lt, 1);
    std::memcpy(out + 7, &s.rt, 1);
    std::memcpy(out + 8, &s.lx, 2);
    std::memcpy(out + 10, &s.ly, 2);
    std::memcpy(out + 12, &s.rx, 2);
    std::memcpy(out + 14, &s.ry, 2);
    return 0;
}
#endif

// ---- GameInput ----

GameInputSim::GameInputSim() {
    if (g_gameinput != nullptr) std::abort();
    g_gameinput = this;
#if !defined(_WIN32)
    image_ = ImageBuilder("GameInput.dll")
                 .function("GameInputCreate", reinterpret_cast<const void*>(&GameInputSim::create_exported))
                 .build();
#endif
    code_ = code_page();

    // Every slot leads somewhere: a call through a wrong slot lands in a
    // method that answers harmlessly and is written down in `stray_calls`.
    [&]<uint32_t... kSlot>(std::integer_sequence<uint32_t, kSlot...>) {
        ((input_table_[kSlot] = entry(reinterpret_cast<const void*>(&stray_input<kSlot>))), ...);
    }(std::make_integer_sequence<uint32_t, kInputSlots>{});
    [&]<uint32_t... kSlot>(std::integer_sequence<uint32_t, kSlot...>) {
        ((reading_table_[kSlot] = entry(reinterpret_cast<const void*>(&stray_reading<kSlot>))), ...);
    }(std::make_integer_sequence<uint32_t, kReadingSlots>{});
    // IGameInput::GetCurrentReading.
    input_table_[4] = entry(reinterpret_cast<const void*>(&GameInputSim::get_current_reading));
    // IGameInputReading: Release, GetInputKind and GetGamepadState.
    reading_table_[2] = entry(reinterpret_cast<const void*>(&GameInputSim::release_reading));
    reading_table_[3] = entry(reinterpret_cast<const void*>(&GameInputSim::get_input_kind));
    reading_table_[22] = entry(reinterpret_cast<const void*>(&GameInputSim::get_gamepad_state));
    imported_entry_ = reinterpret_cast<uint64_t>(entry(reinterpret_cast<const void*>(&GameInputSim::create_imported)));
    seal(code_);
}

GameInputSim::~GameInputSim() {
    release(code_);
    g_gameinput = nullptr;
}

const void* GameInputSim::entry(const void* target) {
    uint32_t index = code_used_++;
    uint32_t at = index * kEntrySpacing + 1 + 2 * (index % 4);
    if (at + 14 > kCodeBytes) std::abort();
    uint8_t jump[14] = {0xFF, 0x25, 0, 0, 0, 0};
    uint64_t address = reinterpret_cast<uint64_t>(target);
    std::memcpy(jump + 6, &address, 8);
    std::memcpy(code_ + at, jump, sizeof(jump));
    return code_ + at;
}

#if !defined(_WIN32)
void GameInputSim::add_module() { Process::get().add_module(u"GameInput.dll", image_); }
#endif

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
#if defined(_WIN32)
    // No module of GameInput's own here: any entry of its code will do.
    const uint64_t other_function = reinterpret_cast<uint64_t>(input_table_[0]);
#else
    const uint64_t other_function = image_->slot_address("GameInputCreate");
#endif
    descriptor(0, kLookups, kNames, kCells);
    game.put<uint64_t>(kLookups, kByOrdinal | 1);
    game.put<uint64_t>(kCells, other_function);
    game.put<uint64_t>(kLookups + 8, 0);
    game.put<uint64_t>(kCells + 8, 0);

    descriptor(1, kLookups + 0x20, kNames + 0x40, kCells + 0x20);
    const uint64_t entries[3] = {kNames + 0x80, kByOrdinal | 2, kByOrdinal | ordinal};
    for (uint32_t i = 0; i < 3; ++i) {
        game.put<uint64_t>(kLookups + 0x20 + i * 8, entries[i]);
        game.put<uint64_t>(kCells + 0x20 + i * 8, i == 2 ? imported_entry_ : other_function);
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
    // A reading of another kind than asked for holds no gamepad state.
    *reading = sim->reading_gives_null || kind != kGamepadKind ? nullptr : &sim->reading_;
    return sim->reading_result;
}

ORVIX_WINAPI uint32_t GameInputSim::get_input_kind(void* self) {
    GameInputSim* sim = g_gameinput;
    if (self != &sim->reading_) std::abort();
    sim->stray_calls.push_back("IGameInputReading::GetInputKind");
    return kGamepadKind;
}

ORVIX_WINAPI bool GameInputSim::get_gamepad_state(void* self, void* state) {
    GameInputSim* sim = g_gameinput;
    if (self != &sim->reading_) std::abort();
    ++sim->state_calls;
    if (!sim->state_returns) return false;
    // GameInputGamepadState: the button flags, then the triggers (left,
    // right) and the sticks (left X, Y, right X, Y) as floats.
    const pad::GameInputGamepad& s = sim->state;
    auto* out = static_cast<uint8_t*>(state);
    std::memcpy(out + 0, &s.buttons, 4);
    std::memcpy(out + 4, &s.lt, 4);
    std::memcpy(out + 8, &s.rt, 4);
    std::memcpy(out + 12, &s.lx, 4);
    std::memcpy(out + 16, &s.ly, 4);
    std::memcpy(out + 20, &s.rx, 4);
    std::memcpy(out + 24, &s.ry, 4);
    return true;
}

ORVIX_WINAPI uint32_t GameInputSim::release_reading(void* self) {
    GameInputSim* sim = g_gameinput;
    if (self != &sim->reading_) std::abort();
    ++sim->releases;
    return 0;
}

// Answers 0 (false, none, nothing written) and writes the call down. The
// interface itself is kept for good: even its Release is a stray call.
template <uint32_t kSlot>
ORVIX_WINAPI uint64_t GameInputSim::stray_input(void*) {
    g_gameinput->stray_calls.push_back(std::string("IGameInput::") + kInputMethods[kSlot]);
    return 0;
}

template <uint32_t kSlot>
ORVIX_WINAPI uint64_t GameInputSim::stray_reading(void*) {
    g_gameinput->stray_calls.push_back(std::string("IGameInputReading::") + kReadingMethods[kSlot]);
    return 0;
}

// ---- The game's controller slots ----

namespace {

// The measured build's four controller slots: each reference point's raw
// button word, and what lies before it.
constexpr uint32_t kSlotReference[4] = {0x9AB2188, 0x9AB2638, 0x9AB2AE8, 0x9AB2F98};
constexpr uint32_t kPadClass = 0x65F1CC0;  // what an in-use slot's class pointer names
constexpr uint32_t kClassBefore = 0x4A8;
constexpr uint32_t kActiveBefore = 0x480;
constexpr uint32_t kStickXBefore = 0x10;
constexpr uint32_t kStickYBefore = 0x0C;

}  // namespace

void set_game_slot(GameImage& game, uint32_t index, uint32_t raw_buttons, float x, float y) {
    uint32_t at = kSlotReference[index];
    game.put<uint64_t>(at - kClassBefore, game.base() + kPadClass);
    game.put<uint8_t>(at - kActiveBefore, 1);
    game.put<uint32_t>(at, raw_buttons);
    game.put<float>(at - kStickXBefore, x);
    game.put<float>(at - kStickYBefore, y);
}

void clear_game_slot(GameImage& game, uint32_t index) {
    uint32_t at = kSlotReference[index];
    game.put<uint64_t>(at - kClassBefore, 0);
    game.put<uint8_t>(at - kActiveBefore, 0);
}

}  // namespace orvix::sim
