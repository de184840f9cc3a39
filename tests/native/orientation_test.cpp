// The rotation basis through its memo of the last angles: whatever was asked
// before, the memo gives exactly what the plain computation gives.
#include "runtime/game/orientation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace orvix::runtime {
namespace {

bool same_bits(const Orientation& a, const Orientation& b) { return std::memcmp(&a, &b, sizeof(Orientation)) == 0; }

TEST(OrientationMemo, GivesExactlyThePlainBasisWhicheverAngleChanged) {
    struct Angles {
        float pitch, roll, yaw;
    };
    // In order, through one memo: its starting angle, repeats, each angle
    // changing alone, signed zeros, angles past a turn, and not finite ones.
    const Angles sequence[] = {
        {0.0f, 0.0f, 0.0f},      {0.0f, 0.0f, 0.0f},       {0.3f, 0.0f, 0.0f},     {0.3f, 0.0f, 0.0f},
        {0.3f, -0.7f, 0.0f},     {0.3f, -0.7f, 2.5f},      {0.3f, -0.7f, 2.5f},    {-1.2f, -0.7f, 2.5f},
        {-1.2f, 0.4f, 2.5f},     {-1.2f, 0.4f, -3.1f},     {-0.0f, 0.4f, -3.1f},   {0.0f, 0.4f, -3.1f},
        {0.0f, -0.0f, -0.0f},    {0.0f, 0.0f, 0.0f},       {7.5f, -40.0f, 100.0f}, {NAN, -40.0f, 100.0f},
        {NAN, -40.0f, 100.0f},   {0.2f, INFINITY, 100.0f}, {0.2f, 0.1f, 0.0f},
    };
    BasisMemo memo;
    for (const Angles& a : sequence) {
        Orientation plain = orientation_basis(a.pitch, a.roll, a.yaw);
        const Orientation& remembered = orientation_basis(a.pitch, a.roll, a.yaw, memo);
        EXPECT_TRUE(same_bits(remembered, plain)) << a.pitch << " " << a.roll << " " << a.yaw;
    }
}

TEST(OrientationMemo, SineAndCosineOfEachAngleAsThePlainOnes) {
    const float angles[] = {0.0f, 0.0f, -0.0f, 1.0f, 1.0f, -2.0f, 1.0f, 0.0f, NAN, NAN, 3.0e9f, -INFINITY};
    SinCosMemo memo;
    for (float a : angles) {
        float s0, c0, s1, c1;
        sin_cos(a, s0, c0);
        sin_cos(a, s1, c1, memo);
        EXPECT_EQ(std::bit_cast<u32>(s1), std::bit_cast<u32>(s0)) << a;
        EXPECT_EQ(std::bit_cast<u32>(c1), std::bit_cast<u32>(c0)) << a;
    }
}

}  // namespace
}  // namespace orvix::runtime
