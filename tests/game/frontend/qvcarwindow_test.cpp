// The car window's turntable: a tap turns it one whole turn and shows the next car from the half
// turn on; a held direction changes cars every half turn at no more than the top speed.
#include "game/frontend/qvcarwindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr float kTurn = 2.0f * std::numbers::pi_v<float>;
constexpr float kFrame = 1.0f / 60;

TEST(Turntable, ATapTurnsOneWholeTurnEitherWay) {
    for (int32_t direction : {1, -1}) {
        tTurntable t;
        InitTurntable(t);
        UpdateTurntable(t, direction, 0.001f);
        int32_t steps = 0;
        float stepAngle = 0;
        int32_t frames = 0;
        while ((t.speed != 0 || !t.settled) && frames < 600) {
            int32_t s = UpdateTurntable(t, 0, kFrame);
            if (s != 0 && steps == 0) stepAngle = t.angle;
            steps += s;
            frames++;
            ASSERT_LE(std::fabs(t.speed), kTurntableTopSpeed + 1e-3f);
        }
        EXPECT_LT(frames, 600) << "the turntable never settled";
        EXPECT_FLOAT_EQ(t.angle, direction * kTurn);
        EXPECT_EQ(t.speed, 0);
        EXPECT_EQ(steps, direction);
        // The next car shows from the half turn on.
        EXPECT_NEAR(std::fabs(stepAngle), kTurn / 2, 0.2f);
    }
}

TEST(Turntable, HeldItChangesCarsEveryHalfTurnAtTheTopSpeed) {
    tTurntable t;
    InitTurntable(t);
    int32_t steps = 0;
    for (int i = 0; i < 240; i++) steps += UpdateTurntable(t, 1, kFrame);  // 4 s held
    EXPECT_FLOAT_EQ(t.speed, kTurntableTopSpeed);
    // Up to speed in 0.15 s, then 10.472 rad/s: about 6.5 turns, a car at each.
    EXPECT_GE(steps, 6);
    EXPECT_LE(steps, 7);
    EXPECT_EQ(steps, static_cast<int32_t>(std::floor((t.angle - kTurn / 2) / kTurn)) + 1);
    // Let go: it stops on the next whole turn ahead.
    int32_t frames = 0;
    while ((t.speed != 0 || !t.settled) && frames++ < 600) steps += UpdateTurntable(t, 0, kFrame);
    EXPECT_NEAR(std::fmod(t.angle, kTurn), 0, 1e-3f);
    EXPECT_EQ(steps, static_cast<int32_t>(std::lround(t.angle / kTurn)));
}

TEST(CarWindow, DoesNotOpenWithoutCars) {
    tCarWindow w;
    EXPECT_FALSE(OpenCarWindow(w, -1, true));
    EXPECT_FALSE(w.open);
}

}  // namespace
