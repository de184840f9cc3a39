#include "runtime/game/orientation.h"

#include <bit>

namespace orvix::runtime {
namespace {

Orientation from_sines(float sp, float cp, float sr, float cr, float sy, float cy) {
    Orientation o;
    o.right = {cy * cr - sp * sy * sr, sy * cr + sp * cy * sr, -cp * sr};
    o.forward = {-sy * cp, cp * cy, sp};
    o.up = {sp * sy * cr + cy * sr, -cy * sp * cr + sy * sr, cp * cr};
    return o;
}

// True when the memo already held this angle's bits; otherwise it holds them
// now, with their sine and cosine.
bool remembered(SinCosMemo& memo, float angle) {
    u32 bits = std::bit_cast<u32>(angle);
    if (bits == memo.angle_bits) return true;
    memo.angle_bits = bits;
    sin_cos(angle, memo.sine, memo.cosine);
    return false;
}

}  // namespace

void sin_cos(float a, float& s, float& c) {
    if (!__builtin_isfinite(a)) {
        s = c = a - a;
        return;
    }
    // Reduced to within pi/4 of a multiple of pi/2 in double precision, with
    // pi/2 in two parts. Angles far beyond a few turns are no camera's; they
    // are taken as they come rather than reduced exactly.
    double x = a;
    double q = x * 0.63661977236758134308;
    if (q > 1.0e15 || q < -1.0e15) q = 0;
    i64 k = static_cast<i64>(q < 0 ? q - 0.5 : q + 0.5);
    double kd = static_cast<double>(k);
    double y = (x - kd * 1.57079632673412561417) - kd * 6.07710050650619224932e-11;
    double y2 = y * y;
    double sy =
        y * (1 + y2 * (-1.0 / 6 + y2 * (1.0 / 120 + y2 * (-1.0 / 5040 + y2 * (1.0 / 362880 +
                                                                                 y2 * (-1.0 / 39916800))))));
    double cy = 1 + y2 * (-0.5 + y2 * (1.0 / 24 + y2 * (-1.0 / 720 + y2 * (1.0 / 40320 +
                                                                          y2 * (-1.0 / 3628800)))));
    switch (k & 3) {
    case 0: s = static_cast<float>(sy); c = static_cast<float>(cy); break;
    case 1: s = static_cast<float>(cy); c = static_cast<float>(-sy); break;
    case 2: s = static_cast<float>(-sy); c = static_cast<float>(-cy); break;
    default: s = static_cast<float>(-cy); c = static_cast<float>(sy); break;
    }
}

void sin_cos(float angle, float& sine, float& cosine, SinCosMemo& memo) {
    remembered(memo, angle);
    sine = memo.sine;
    cosine = memo.cosine;
}

Orientation orientation_basis(float pitch, float roll, float yaw) {
    float sp, cp, sr, cr, sy, cy;
    sin_cos(pitch, sp, cp);
    sin_cos(roll, sr, cr);
    sin_cos(yaw, sy, cy);
    return from_sines(sp, cp, sr, cr, sy, cy);
}

const Orientation& orientation_basis(float pitch, float roll, float yaw, BasisMemo& memo) {
    // All three asked, so that every memo is up to date whatever the first said.
    bool same = remembered(memo.pitch, pitch);
    same = remembered(memo.roll, roll) && same;
    same = remembered(memo.yaw, yaw) && same;
    if (!(same && memo.have_basis)) {
        memo.basis = from_sines(memo.pitch.sine, memo.pitch.cosine, memo.roll.sine, memo.roll.cosine,
                                memo.yaw.sine, memo.yaw.cosine);
        memo.have_basis = true;
    }
    return memo.basis;
}

}  // namespace orvix::runtime
