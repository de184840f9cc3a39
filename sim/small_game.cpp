/*
 * Answers the camera commands from two poses and builds the simulated game's parts over one image,
 * with steps to run at the start and end of a frame.
 */
#include "sim/small_game.h"

namespace orvix::sim {

GameCamera::GameCamera(CommandTable& commands) {
    auto pose_commands = [&](Pose& pose, uint32_t position, uint32_t rotation, uint32_t fov) {
        // The handler refers to the member pose itself, so a changed pose shows in the next read
        // and the camera must not move in memory while commands can run.
        commands.on(position, [&pose](CommandCall& c) { c.result_vector(pose.position); });
        // The rotation order asked for must be the one the poses are kept in.
        commands.on(rotation, [&pose](CommandCall& c) {
            c.result_vector(c.arg_count() == 1 && c.u32(0) == 2 ? pose.rotation : game::Vec3{});
        });
        commands.on(fov, [&pose](CommandCall& c) { c.result_f32(pose.fov); });
    };
    pose_commands(first, kPosition, kRotation, kFov);
    pose_commands(second, kPosition2, kRotation2, kFov2);
}

// Declaration order matters: commands is built before the parts that register with it, movies
// before movie_system.
SmallGame::SmallGame(GameImage& game)
    : commands(game),
      camera(commands),
      render(game),
      script_cameras(game, commands),
      timer(commands),
      controls(game, commands),
      movies(game),
      movie_system(game, movies),
      feed(game),
      focus(game),
      blocking(game) {}

void SmallGame::begin_frame(int32_t ms, bool timer_runs) {
    if (timer_runs) timer.advance(ms);
    movie_system.advance_frame();
}

void SmallGame::end_frame() { controls.end_frame(); }

}  // namespace orvix::sim
