// The game's script cameras as the simulated game keeps them: the camera
// director (a heap object the game returns from a function, with its state at
// 0x258), the camera pool with its lock, the create routine entered inside
// its function, the free and render-switch functions and the camera script
// commands.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "rt/command.h"
#include "sim/commands.h"
#include "sim/game.h"

namespace orvix::sim {

class ScriptCameras {
public:
    static constexpr uint32_t kDirectorOf = 0x4EE7630;
    static constexpr uint32_t kDirectorState = 0x258;
    static constexpr uint32_t kPoolLock = 0xAAD44E0;
    static constexpr uint32_t kEnterLock = 0x4B40;
    static constexpr uint32_t kLeaveLock = 0x4D9DAB0;
    static constexpr uint32_t kCreateEntry = 0x5A734CF;
    static constexpr uint32_t kFreeCamera = 0x57F3240;
    static constexpr uint32_t kRenderScript = 0x5B7EDC0;
    static constexpr uint32_t kRenderGame = 0x18EDFA0;
    static constexpr uint32_t kExists = 0x3CD0250;
    static constexpr uint32_t kSetPosition = 0x3CD6540;
    static constexpr uint32_t kSetRotation = 0x3CD67E0;
    static constexpr uint32_t kSetFov = 0x3CD6640;
    static constexpr uint32_t kSetActive = 0x3CD64A0;
    static constexpr uint32_t kIsRendered = 0x3CD3BA0;
    static constexpr uint32_t kSetPose = 0x3CD6730;
    // The one camera type the model knows.
    static constexpr uint32_t kScriptedType = 0x019286A9;
    // Director states: rendering script cameras, and the game's own camera.
    static constexpr uint32_t kStateScript = 1;
    static constexpr uint32_t kStateGame = 3;
    static constexpr int kSlots = 4;

    struct Camera {
        bool live = false;
        game::Vec3 position{};
        game::Vec3 rotation{};  // pitch, roll, yaw
        uint32_t rotation_order = 0;
        float fov = 0;
        bool active = false;
    };

    ScriptCameras(GameImage& game, CommandTable& commands);
    ~ScriptCameras();
    ScriptCameras(const ScriptCameras&) = delete;
    ScriptCameras& operator=(const ScriptCameras&) = delete;

    // What the director function returns: the director, none (0) or any value.
    void set_director_value(uint64_t value) { director_value_ = value; }
    uint64_t director() const { return reinterpret_cast<uint64_t>(director_.get()); }
    uint32_t state() const;
    void set_state(uint32_t state);

    const Camera& camera(int handle) const { return cameras_[handle]; }
    // Deletes a camera behind the free camera's back (a script reset).
    void kill(int handle) { cameras_[handle] = {}; }
    int live_count() const;

    // Calls seen of the direct functions.
    int creates = 0;
    int frees = 0;
    int last_freed = -2;
    int render_script_calls = 0;
    int render_game_calls = 0;
    int lock_depth = 0;
    // A create or free ran without the pool lock, or a switch function got
    // arguments the game does not pass.
    int misuse = 0;

private:
    static ORVIX_WINAPI uint64_t game_director_of();
    static ORVIX_WINAPI void game_enter_lock(void* lock);
    static ORVIX_WINAPI void game_leave_lock(void* lock);
    static ORVIX_WINAPI int32_t game_create(uint64_t director, uint32_t type);
    static ORVIX_WINAPI void game_free(uint64_t director, int32_t handle);
    static ORVIX_WINAPI void game_render_script(uint64_t director, uint32_t a, uint32_t b);
    static ORVIX_WINAPI void game_render_game(uint64_t director, uint32_t a, uint32_t b);
    Camera* live(uint32_t handle);

    GameImage& game_;
    std::unique_ptr<uint64_t[]> director_;
    uint64_t director_value_ = 0;
    std::array<Camera, kSlots> cameras_{};
};

}  // namespace orvix::sim
