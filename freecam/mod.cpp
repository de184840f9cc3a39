// Who this mod is, for the runtime that carries it.
#include "runtime/runtime.h"

namespace orvix::runtime {
namespace {

void register_free_camera(Registration&) {
    // The camera registers its Actions, menu page and hooks here as they are
    // built.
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
