// A camera's rotation as the game's camera commands give it (pitch, roll and
// yaw in radians) turned into the three world vectors it looks along, with
// single-precision sine and cosine that need no maths library.
#pragma once

#include "rt/command.h"

namespace orvix::runtime {

using game::Vec3;

struct Orientation {
    Vec3 right;
    Vec3 forward;
    Vec3 up;
};

Orientation orientation_basis(float pitch, float roll, float yaw);

// Both at once; NaN for an angle that is not finite.
void sin_cos(float angle, float& sine, float& cosine);

}  // namespace orvix::runtime
