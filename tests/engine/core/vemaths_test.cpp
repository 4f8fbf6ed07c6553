/*
 * Checks the random generator, the angle helpers and the vector, matrix and quaternion code. The
 * generator's state belongs to the caller and moves on with each draw, so the tests can set it,
 * run it backwards to reach a wanted draw, or replay it. The geometry is checked mostly by doing
 * the same turn in two ways and comparing the results, which ties the sign and order conventions
 * of the three forms together.
 */
#include "engine/core/vemaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace {

// The state whose next draw is the largest word.
uint32_t StateBefore(uint32_t next) {
    uint32_t a = 1664525u, inv = a;
    // Finds the inverse of the multiplier modulo 2 to the 32nd. An odd number is its own inverse
    // in the low 3 bits, and each pass doubles the correct bits: 6, 12, 24, then all 32.
    for (int i = 0; i < 5; i++) inv *= 2 - a * inv;
    // Undoes one step of the generator: takes off the addend, then multiplies by the inverse, with
    // unsigned wraparound.
    return (next - 1013904223u) * inv;
}

TEST(Random, DrawsAndShuffle) {
    uint32_t s = 0;
    // From state 0 the product vanishes and only the addend is left; the draw is the new state
    // itself.
    EXPECT_EQ(NextRandom(s), 1013904223u);
    EXPECT_EQ(s, 1013904223u);
    for (int i = 0; i < 1000; i++) {
        EXPECT_EQ(RandomIntBelow(s, 1), 0u);
        uint32_t r = RandomIntBelow(s, 10);
        EXPECT_LT(r, 10u);
        float f = RandomFloat(s);
        EXPECT_GE(f, 0.0f);
        EXPECT_LT(f, 1.0f);
        float g = RandomSigned(s);
        EXPECT_GE(g, -1.0f);
        EXPECT_LT(g, 1.0f);
    }
    // The largest word is the hard case: converted to float it rounds up to 2 to the 32nd, and a
    // plain division would give exactly 1.
    s = StateBefore(0xFFFFFFFFu);
    EXPECT_LT(RandomFloat(s), 1.0f);
    s = StateBefore(0xFFFFFFFFu);
    // The largest word gives the largest result, so the draw is scaled down and not a remainder,
    // which would be 3.
    EXPECT_EQ(RandomIntBelow(s, 7), 6u);

    int32_t one[1] = {5};
    s = 99;
    // The last argument is the last index, not the count: 0 means one item, no step and no draw.
    Shuffle(s, one, 0);
    EXPECT_EQ(s, 99u);
    int32_t items[20];
    std::iota(items, items + 20, 0);
    Shuffle(s, items, 19);
    uint32_t t = 99;
    for (int i = 0; i < 19; i++) NextRandom(t);
    EXPECT_EQ(s, t);  // one draw per step
    // Sorting must bring back 0 to 19, which shows that the shuffle neither lost nor doubled an
    // item.
    std::vector<int32_t> sorted(items, items + 20);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 20; i++) EXPECT_EQ(sorted[static_cast<size_t>(i)], i);
}

TEST(Angles, WrapsAndArcs) {
    // The range includes -pi and excludes pi, so pi itself wraps; the 0 to 2 pi form excludes its
    // upper end in the same way.
    EXPECT_DOUBLE_EQ(WrapAnglePi(kPi), -kPi);
    EXPECT_DOUBLE_EQ(WrapAnglePi(-kPi), -kPi);
    EXPECT_NEAR(WrapAngle2Pi(-0.5f), static_cast<float>(2 * kPi) - 0.5f, 1e-6);
    EXPECT_EQ(WrapAngle2Pi(static_cast<float>(2 * kPi)), 0.0f);
    EXPECT_NEAR(WrapAngleSingle(static_cast<float>(3 * kPi / 2)), static_cast<float>(-kPi / 2), 1e-6);
    EXPECT_NEAR(WrapAngle2PiDouble(7 * kPi), kPi, 1e-12);
    EXPECT_DOUBLE_EQ(ArcTan2(0, -1), kPi);
    EXPECT_DOUBLE_EQ(ArcTan2(0, 0), 0);
    EXPECT_DOUBLE_EQ(ArcTan2(1, 0), kPi / 2);
    EXPECT_DOUBLE_EQ(ArcTan2(-1, 0), -kPi / 2);
    EXPECT_NEAR(ArcTan2(-1, -1), -3 * kPi / 4, 1e-12);
    // Rounding can push a cosine slightly past 1, so the input is clamped to -1..1: 1.5 counts as
    // 1 and gives 0.
    EXPECT_DOUBLE_EQ(ArcCosClamped(1.5f), 0);
    EXPECT_DOUBLE_EQ(ArcCosClamped(-1), kPi);
}

// Compares x, y and z only; tests that care about w check it themselves.
void ExpectNear(const V3D& a, const V3D& b) {
    EXPECT_NEAR(a.x, b.x, 1e-5);
    EXPECT_NEAR(a.y, b.y, 1e-5);
    EXPECT_NEAR(a.z, b.z, 1e-5);
}

TEST(Vectors, MatricesAndQuaternionsAgree) {
    V3D z = MakeV3D(0, 0, 0, 7);
    // A zero vector has no direction, and w must pass through unchanged.
    V3D n = V3DNormalize(z);
    EXPECT_EQ(n.w, 7.0f);
    EXPECT_EQ(V3DToStr(MakeV3D(1, 2.5f, -3), 1), "(1.0, 2.5, -3.0)");
    V3D v = MakeV3D(3, 4, 12);
    EXPECT_FLOAT_EQ(V3DLength(v), 13);
    V3D c = v;
    // The length is 13, so a limit of 6.5 halves each part.
    V3DClampLength(c, 6.5f);
    ExpectNear(c, MakeV3D(1.5f, 2, 6));
    EXPECT_EQ(c.w, 0.0f);

    // Three different angles, one of them negative, so that swapped axes or a wrong sign would
    // show.
    const float a = 0.3f, b = -1.1f, g = 2.0f;
    ExpectNear(V3DRotateEuler(v, a, b, g), M4Apply(M4FromEuler(a, b, g), v));
    ExpectNear(M4Apply(M4RotationX(a), v), V3DRotateEuler(v, a, 0, 0));
    ExpectNear(M4Apply(M4Heading(g), v), V3DRotateEuler(v, 0, 0, g));  // the turn about z
    // M4Mul (p, q) applies p first.
    M4 p = M4RotationX(a), q = M4FromEuler(0, b, 0);
    ExpectNear(M4Apply(M4Mul(p, q), v), M4Apply(q, M4Apply(p, v)));
    M4 t = M4Identity();
    // Element 3 is the x shift, and it is multiplied by w: with w = 1, x becomes 1 + 5 = 6.
    // Transposing moves it to element 12.
    t.m[3] = 5;
    V3D point = M4Apply(t, MakeV3D(1, 1, 1, 1));
    EXPECT_EQ(point.x, 6.0f);
    EXPECT_EQ(M4Transpose(t).m[12], 5.0f);

    V3D axis = V3DNormalize(MakeV3D(1, 2, 2));
    Quat r = QuatFromAxisAngle(axis, 0.7f);
    ExpectNear(QuatRotateV3D(r, v), V3DRotateAxis(v, axis, 0.7f));
    ExpectNear(QuatRotateV3D(r, v), M4Apply(QuatToM4(r), v));
    ExpectNear(QuatRotateV3DInverse(r, QuatRotateV3D(r, v)), v);
    ExpectNear(QuatRotateV3D(QuatFromAngleZ(g), v), V3DRotateEuler(v, 0, 0, g));
    Quat both = QuatMul(QuatFromAngleZ(0.2f), QuatFromAngleZ(0.3f));
    ExpectNear(QuatRotateV3D(both, v), QuatRotateV3D(QuatFromAngleZ(0.5f), v));

    // Spinning about z at 1 rad/s for 120 ticks of 1/120 s turns by about 1 radian, and the
    // quaternion stays of unit length.
    Quat spin = QuatIdentity();
    for (int i = 0; i < 120; i++) spin = QuatIntegrate(spin, MakeV3D(0, 0, 1), 1.0f / 120);
    EXPECT_NEAR(spin.w * spin.w + spin.z * spin.z, 1.0f, 1e-5);
    // A quaternion holds half the angle, so the arctangent is doubled to get the turn.
    EXPECT_NEAR(2 * std::atan2(spin.z, spin.w), 1.0, 1e-4);
}

}  // namespace
