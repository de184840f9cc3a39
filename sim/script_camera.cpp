/*
 * Plays the game's script camera pool: stubs in the game image create and free cameras and switch
 * rendering, while command handlers pose them. A handle is an index into cameras_, handed out by
 * game_create and good until game_free clears the slot. The stubs get no object argument and reach
 * the current one through g_cameras. Calls that break the locking or argument rules are carried
 * out all the same but counted in misuse, for a test to check afterwards.
 */
#include "sim/script_camera.h"

#include <cstring>

#include "sim/game_calls.h"

namespace orvix::sim {
namespace {

// The stubs use this without a null check, so a ScriptCameras must be alive whenever one runs. The
// latest one constructed takes over.
ScriptCameras* g_cameras = nullptr;

}  // namespace

ScriptCameras::ScriptCameras(GameImage& game, CommandTable& commands)
    : game_(game), director_(new uint64_t[0x100]()) {
    g_cameras = this;
    director_value_ = director();
    set_state(kStateGame);
    game.place_stub(kDirectorOf, reinterpret_cast<const void*>(&game_director_of));
    game.place_stub(kEnterLock, reinterpret_cast<const void*>(&game_enter_lock));
    game.place_stub(kLeaveLock, reinterpret_cast<const void*>(&game_leave_lock));
    game.place_stub(kFreeCamera, reinterpret_cast<const void*>(&game_free));
    game.place_stub(kRenderScript, reinterpret_cast<const void*>(&game_render_script));
    game.place_stub(kRenderGame, reinterpret_cast<const void*>(&game_render_game));
    // The rest of the game's create function from the entry: it calls the
    // pool's allocator with the two arguments, then leaves by the epilogue of
    // a function that began "push rbx; push rdi; sub rsp, 0x28".
    uint8_t code[] = {
        0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0,  // mov rax, imm64
        0xBB, 0x11, 0x11, 0x00, 0x00,        // mov ebx, 0x1111
        0xFF, 0xD0,                          // call rax
        0x48, 0x83, 0xC4, 0x28,              // add rsp, 0x28
        0x5F,                                // pop rdi
        0x5B,                                // pop rbx
        0xC3,                                // ret
    };
    // The address goes into the eight zero bytes behind the two opcode bytes of mov rax.
    uint64_t target = reinterpret_cast<uint64_t>(&game_create);
    std::memcpy(code + 2, &target, 8);
    // Whoever jumps here must already have run that prologue, or ret takes the wrong stack slot.
    // The return address, two pushes and 0x28 make 8 + 16 + 40 = 64 bytes, which keeps the stack
    // 16-byte aligned at the call. The pop also restores the rbx overwritten with 0x1111.
    game.put_bytes(kCreateEntry, code, sizeof code);

    // The handlers hold this, so the object must outlive any use of these commands.
    commands.on(kExists, [this](CommandCall& c) { c.result_u32(live(c.u32(0)) ? 1 : 0); });
    commands.on(kSetPosition, [this](CommandCall& c) {
        if (Camera* cam = live(c.u32(0))) cam->position = c.vector(1);
    });
    commands.on(kSetRotation, [this](CommandCall& c) {
        if (Camera* cam = live(c.u32(0))) {
            cam->rotation = c.vector(1);
            cam->rotation_order = c.u32(3);
        }
        c.result_u32(0);
    });
    commands.on(kSetFov, [this](CommandCall& c) {
        if (Camera* cam = live(c.u32(0))) cam->fov = c.f32(1);
    });
    commands.on(kSetActive, [this](CommandCall& c) {
        Camera* cam = live(c.u32(0));
        if (!cam) return;
        // Only one camera is active at a time. Passing 0 for a live camera also switches off the
        // others, while a dead handle changes nothing.
        for (Camera& other : cameras_) other.active = false;
        cam->active = c.u32(1) != 0;
    });
    commands.on(kIsRendered, [this](CommandCall& c) {
        Camera* cam = live(c.u32(0));
        c.result_u32(cam && cam->active && state() < 2 ? 1 : 0);
    });
    commands.on(kSetPose, [this](CommandCall& c) {
        // Any other argument count is ignored. The indexes step 1, 3, 5 because each vector takes
        // up two arguments.
        if (c.arg_count() != 12) return;
        if (Camera* cam = live(c.u32(0))) {
            cam->position = c.vector(1);
            cam->rotation = c.vector(3);
            cam->fov = c.f32(5);
            cam->rotation_order = c.u32(9);
        }
    });
}

ScriptCameras::~ScriptCameras() {
    // If a newer object has taken over, its pointer stays.
    if (g_cameras == this) g_cameras = nullptr;
}

uint32_t ScriptCameras::state() const {
    uint32_t s;
    std::memcpy(&s, reinterpret_cast<const uint8_t*>(director_.get()) + kDirectorState, 4);
    return s;
}

void ScriptCameras::set_state(uint32_t state) {
    std::memcpy(reinterpret_cast<uint8_t*>(director_.get()) + kDirectorState, &state, 4);
}

int ScriptCameras::live_count() const {
    int n = 0;
    for (const Camera& c : cameras_) n += c.live ? 1 : 0;
    return n;
}

ScriptCameras::Camera* ScriptCameras::live(uint32_t handle) {
    // The handle is unsigned, so the -1 of a failed create arrives as 0xFFFFFFFF and fails the
    // range check.
    if (handle >= static_cast<uint32_t>(kSlots) || !cameras_[handle].live) return nullptr;
    return &cameras_[handle];
}

uint64_t ScriptCameras::game_director_of() { return g_cameras->director_value_; }

void ScriptCameras::game_enter_lock(void* lock) {
    if (lock != g_cameras->game_.at(kPoolLock)) ++g_cameras->misuse;
    // Only a counter, which never blocks. Create and free expect exactly 1, so a nested lock at
    // depth 2 counts as misuse there.
    ++g_cameras->lock_depth;
}

void ScriptCameras::game_leave_lock(void* lock) {
    if (lock != g_cameras->game_.at(kPoolLock)) ++g_cameras->misuse;
    --g_cameras->lock_depth;
}

int32_t ScriptCameras::game_create(uint64_t director, uint32_t type) {
    note_game_call("create script camera");
    ScriptCameras& self = *g_cameras;
    ++self.creates;
    if (self.lock_depth != 1 || director != self.director()) ++self.misuse;
    if (type != kScriptedType) return -1;
    // The lowest free slot wins: with 0 and 2 live, the next handle is 1. A full pool returns -1,
    // as a wrong type does.
    for (int i = 0; i < kSlots; ++i) {
        if (!self.cameras_[i].live) {
            // Wipes the slot first, so a new camera never starts with an earlier one's pose.
            self.cameras_[i] = {};
            self.cameras_[i].live = true;
            return i;
        }
    }
    return -1;
}

void ScriptCameras::game_free(uint64_t director, int32_t handle) {
    note_game_call("free script camera");
    ScriptCameras& self = *g_cameras;
    ++self.frees;
    self.last_freed = handle;
    if (self.lock_depth != 1 || director != self.director()) ++self.misuse;
    // An out-of-range handle clears nothing, though frees and last_freed have already recorded it.
    if (handle >= 0 && handle < kSlots) self.cameras_[handle] = {};
}

void ScriptCameras::game_render_script(uint64_t director, uint32_t a, uint32_t b) {
    ScriptCameras& self = *g_cameras;
    ++self.render_script_calls;
    if (director != self.director() || a != 0 || b != 1) ++self.misuse;
    // The state lives in the director's own memory, so code that reads it there sees the switch
    // too.
    self.set_state(kStateScript);
}

void ScriptCameras::game_render_game(uint64_t director, uint32_t a, uint32_t b) {
    ScriptCameras& self = *g_cameras;
    ++self.render_game_calls;
    if (director != self.director() || a != 0 || b != 1) ++self.misuse;
    self.set_state(kStateGame);
}

}  // namespace orvix::sim
