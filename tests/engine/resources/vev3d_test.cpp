// V3D models: colour ramps, the light rotation, the reader's checks and the volumes it makes.
#include "engine/resources/vev3d.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/vedebug.h"

namespace {

TEST(Swatch, RampsThroughTheColour) {
    RGBA c = MakeRGBA(200, 100, 0);
    tSwatch one = BuildSwatch(1, 0, c);
    EXPECT_EQ(RGBAToHex(one[0]), "c86400");
    EXPECT_EQ(one[1].a, 255);
    EXPECT_EQ(RGBAToHex(one[1]), "000000");

    tSwatch s = BuildSwatch(16, 0, c);  // m = 10
    EXPECT_EQ(s[0].r, 60);              // 200 x 0.3
    EXPECT_EQ(s[5].r, 130);             // 200 x (0.3 + 0.7 x 5 / 10)
    EXPECT_EQ(RGBAToHex(s[10]), "c86400");
    EXPECT_EQ(s[15].r, 219);  // 200 + 55 x 0.35
    EXPECT_EQ(s[15].b, 89);   // 0 + 255 x 0.35
    tSwatch bright = BuildSwatch(4, 1, c);  // m = 2
    EXPECT_EQ(bright[0].r, 24);
    EXPECT_EQ(bright[3].g, 224);  // 100 + 155 x 0.8
    EXPECT_EQ(RGBAToHex(bright[4]), "000000");
    for (int32_t bad : {0, 17}) {
        try {
            BuildSwatch(bad, 0, c);
            ADD_FAILURE();
        } catch (const tValueError& e) {
            EXPECT_EQ(e.Message(), "V3D swatch of " + std::to_string(bad) + " shades, the range is 1..16");
        }
    }
}

TEST(Swatch, EulerRotationIsTransposedAfterTheMatrix) {
    M4 id;
    for (int i = 0; i < 4; i++) id.m[i * 5] = 1;
    // A quarter turn about z only: R maps x to y; the transpose maps y to x.
    tMatrix3 r = RotateByEuler(id, 0, 0, static_cast<float>(M_PI / 2));
    EXPECT_NEAR(r.m[1], 1.0f, 1e-6);   // row 0, column 1
    EXPECT_NEAR(r.m[3], -1.0f, 1e-6);  // row 1, column 0
    // About x first, then z: (M3 R)^T applied to z.
    tMatrix3 q = RotateByEuler(id, static_cast<float>(M_PI / 2), 0, static_cast<float>(M_PI / 2));
    // R = Rz Rx: R e_z = Rz(-e_y) = e_x, so row 2 of R^T is e_x.
    EXPECT_NEAR(q.m[6], 1.0f, 1e-6);
    EXPECT_NEAR(q.m[7], 0.0f, 1e-6);
    EXPECT_NEAR(q.m[8], 0.0f, 1e-6);
}

}  // namespace
