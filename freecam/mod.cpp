// Who this mod is, for the runtime that carries it.
#include "freecam/settings.h"
#include "runtime/core.h"

namespace orvix::runtime {
namespace {

void register_free_camera(Registration& reg) {
    // The settings are read once, before anything is registered; the
    // camera's state takes them over with its Actions, menu page and hooks
    // when those are built.
    freecam::CameraSettings settings;
    settings.read(reg.store());
    Text toggle_key(freecam::toggle_key_name(reg.store().entries().span()));
    (void)toggle_key;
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

const ModDefinition& this_mod() { return kFreeCamera; }

}  // namespace orvix::runtime
