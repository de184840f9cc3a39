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

// The last angle given and its sine and cosine. It starts as angle +0, whose
// sine and cosine are exactly 0 and 1, so it never needs a separate "empty".
// Keyed on the angle's bits: -0 and +0, or two NaNs, are not mixed up.
struct SinCosMemo {
    u32 angle_bits = 0;
    float sine = 0.0f;
    float cosine = 1.0f;
};

// `sin_cos` through the memo: the same results, computed only when the
// angle's bits changed since the last call.
void sin_cos(float angle, float& sine, float& cosine, SinCosMemo& memo);

// A stepping camera's angles mostly stay as they were from one step to the
// next (flying straight, or not turning one of them): each angle keeps its
// own memo, and the whole basis is kept for when none of the three moved.
struct BasisMemo {
    SinCosMemo pitch;
    SinCosMemo roll;
    SinCosMemo yaw;
    bool have_basis = false;  // `basis` belongs to the three memos' angles
    Orientation basis;
};

// `orientation_basis` through the memo: exactly its results, kept in the
// memo until its next call.
const Orientation& orientation_basis(float pitch, float roll, float yaw, BasisMemo& memo);

}  // namespace orvix::runtime
