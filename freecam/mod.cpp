// Who this mod is, for the runtime that carries it.
#include "freecam/camera.h"
#include "freecam/page.h"
#include "freecam/path_page.h"
#include "runtime/core.h"

namespace orvix::runtime {
namespace {

void register_free_camera(Registration& reg) {
    freecam::StateRef camera = freecam::register_camera(reg);
    reg.add_menu(freecam::kPageTitle, freecam::camera_page(camera));
    // Beyond the four Actions and the one page that peers and Hosts know:
    // the camera path's menu and Actions, whose openers and names follow
    // theirs.
    reg.add_menu(freecam::kPathPageTitle, freecam::path_page(camera));
    freecam::register_path_actions(reg, camera);
}

constexpr ModDefinition kFreeCamera{
    {
        "orvix-free-camera",
        "0.1.1",
        "the Orvix free camera team",
        "Zero-conflict standalone 60-240 Hz Free Camera with DualSense/Xbox & KB/M controls",
        "https://orvix.invalid/free-camera",
    },
    &register_free_camera,
};

}  // namespace

// The reference points to a constant with static storage, so callers may keep it.
const ModDefinition& this_mod() { return kFreeCamera; }

}  // namespace orvix::runtime
