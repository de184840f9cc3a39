// Everything of the simulated game that the free camera meets, set up
// together over one game image: script commands, the game's camera, the
// render path, the script camera machinery, the game timer, the player's
// controls, the UI movies, the notification feed, the streaming focus and
// what refuses switching the camera on. The native tests and
// the Wine rig build the same game from it.
#pragma once

#include "rt/command.h"
#include "sim/blocking.h"
#include "sim/commands.h"
#include "sim/controls.h"
#include "sim/focus.h"
#include "sim/game.h"
#include "sim/game_timer.h"
#include "sim/hud.h"
#include "sim/movies.h"
#include "sim/notify.h"
#include "sim/render_path.h"
#include "sim/script_camera.h"

namespace orvix::sim {

// The game's camera as its camera commands report it: two cameras, the one
// in use first.
class GameCamera {
public:
    static constexpr uint32_t kPosition = 0x3CD2F10;
    static constexpr uint32_t kRotation = 0x3CD3090;
    static constexpr uint32_t kFov = 0x3CD2FD0;
    static constexpr uint32_t kPosition2 = 0x3CD1E40;
    static constexpr uint32_t kRotation2 = 0x3CD1FC0;
    static constexpr uint32_t kFov2 = 0x3CD1EA0;

    struct Pose {
        game::Vec3 position;
        game::Vec3 rotation;  // pitch, roll, yaw in the flight model's units
        float fov = 50.0f;
    };

    explicit GameCamera(CommandTable& commands);

    Pose first;
    Pose second;
};

class SmallGame {
public:
    explicit SmallGame(GameImage& game);

    // The game's own work in a frame of `ms`, around its call of the
    // cheat-input handler: before it the game timer moves on (unless the
    // game is paused) and the loaded movies come nearer to ready; after it
    // the controls disabled in the frame are kept as that frame's.
    void begin_frame(int32_t ms, bool timer_runs = true);
    void end_frame();

    CommandTable commands;
    GameCamera camera;
    RenderPath render;
    ScriptCameras script_cameras;
    GameTimer timer;
    PlayerControls controls;
    UiMovies movies;
    MovieSystem movie_system;
    NotificationFeed feed;
    StreamingFocus focus;
    BlockingState blocking;
};

}  // namespace orvix::sim
