#include "game/sim/qvtyres.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "engine/core/vedebug.h"
#include "game/sim/qvcar.h"
#include "game/sim/qvsimclock.h"
#include "support/simworld.h"
#include "support/testmachine.h"

namespace {

using testing_support::Disc;

int32_t Dot(const tTreadRun& r, float angle) {
    const tRotationEntry& e = RotationAt(angle);
    return r.x * e.s + r.y * e.c;
}

class TyreTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitTyres();
        SplatResetMaterials();  // the tyre models take their materials from a fresh table
    }
};

TEST_F(TyreTest, RollDirtiesTheContactZoneAndCleaningFlingsTheTopOff) {
    tTyreShape shape(Disc(true));
    ASSERT_GT(shape.MainRuns(), 0);
    EXPECT_EQ(shape.Grid().palette.size(), 3u + 8u);
    tTyre tyre(shape, TyreSeed(1, 2));
    tyre.Roll(0, 0);
    EXPECT_GT(tyre.dirtyRuns, 0);
    EXPECT_GT(tyre.mudCount, 0);
    EXPECT_TRUE(tyre.modelChanged);
    for (int32_t r = 0; r < shape.MainRuns(); r++) {
        const tTreadRun& run = shape.Runs()[size_t(r)];
        uint8_t now = tyre.Voxels()[shape.RunVoxels()[run.first]];
        if (Dot(run, 0) >= shape.contact) {
            EXPECT_EQ(now, shape.RampBase(0) + run.level);
        } else {
            EXPECT_EQ(now, run.clean);
        }
    }
    // No turn, nothing cleaned.
    int32_t dirty = tyre.dirtyRuns;
    uint32_t state = tyre.random;
    tyre.Clean(0, 0);
    EXPECT_EQ(tyre.dirtyRuns, dirty);
    // A turn of the top arc cleans every dirty run in the top zone at once, and leaves the
    // random sequence as it was.
    tyre.Clean(shape.topArc, 0);
    EXPECT_EQ(tyre.random, state);
    int32_t left = 0;
    for (int32_t r = 0; r < shape.MainRuns(); r++) {
        const tTreadRun& run = shape.Runs()[size_t(r)];
        bool isDirty = tyre.Voxels()[shape.RunVoxels()[run.first]] != run.clean;
        if (Dot(run, 0) >= shape.top) {
            EXPECT_FALSE(isDirty);
        }
        left += isDirty;
    }
    EXPECT_EQ(tyre.dirtyRuns, left);
    EXPECT_GT(left, 0);  // the contact zone reaches lower than the top zone
    tyre.RepaintStains(false);
    EXPECT_EQ(tyre.dirtyRuns, 0);
    EXPECT_EQ(tyre.mudCount, 0);
    EXPECT_EQ(tyre.Voxels(), shape.Grid().voxels);
}

TEST_F(TyreTest, ShapesWithoutRubberAndShapesThatDoNotFit) {
    tTyreShape plain(Disc(false));
    EXPECT_EQ(plain.MainRuns(), int32_t(plain.Runs().size()));
    tTyreShape ringed(Disc(true));
    EXPECT_GT(int32_t(ringed.Runs().size()), ringed.MainRuns());
    testing_support::TestMachine machine;
    try {
        tTyreShape full(Disc(true, 250));
        FAIL() << "a full palette was taken";
    } catch (const tGeneralError& e) {
        EXPECT_STREQ(e.what(), "tyre: a wheel of 253 keys has no room for its stains");
    }
}

TEST_F(TyreTest, SeedsShakeAndRumble) {
    tTyreShape shape(Disc(true));
    EXPECT_EQ(tTyre(shape, 0).random, 1u);
    EXPECT_EQ(TyreSeed(0, 0), 0x9E3779B1u);
    EXPECT_EQ(TyreSeed(1, 3), 8u * 0x9E3779B1u);
    tShake s;
    s.Add(3);
    EXPECT_EQ(s.value, 1.0f);
    s.Fade(0.08f);
    EXPECT_NEAR(s.value, 0.5f, 1e-5);
    s.Add(0.2f);
    EXPECT_NEAR(s.value, 0.5f, 1e-5);
    for (int32_t i = 0; i < 100; i++) s.Fade(1 / 120.0f);
    EXPECT_EQ(s.value, 0.0f);
}

TEST_F(TyreTest, RumbleByTerrain) {
    testing_support::TestMachine machine;
    testing_support::LoadSimTables();
    // The test table's roughness is 0.1 x (id mod 3), grain 8.
    tRumble r = Rumble(100, terTarmac, terGrass);  // 0.2 and 0.2
    EXPECT_NEAR(r.amplitude, 0.25f * 0.5f * 0.4f, 1e-6);
    EXPECT_NEAR(r.frequency, 100.0f / 8, 1e-4);
    EXPECT_EQ(Rumble(0, terTarmac, terGrass).frequency, 0.0f);
    EXPECT_EQ(Rumble(400, terMud, terMud).amplitude, 0.0f);  // mud: id 9, not rough
}

// Tyres on a car: mud stains the tread and piles on the face, oil stains it without mud, speed
// on clean tarmac flings it all off again; dirt is drawn, never felt, and a headless run makes
// none.
TEST_F(TyreTest, ACarsTyresCollectWhatTheyRollThroughAndFlingItOff) {
    testing_support::TestMachine machine;
    testing_support::LoadSimTables();
    tTyreShape shape(Disc(true));
    struct Totals {
        int32_t dirty = 0, mud = 0;
    };
    auto totals = [](const tCar& car) {
        Totals t;
        for (int32_t w = 0; w < 4; w++) {
            t.dirty += car.Tyre(w)->dirtyRuns;
            t.mud += car.Tyre(w)->mudCount;
        }
        return t;
    };
    struct Case {
        int32_t terrain;
        bool headless;
        bool mud;  // mud piles on the face
    } cases[] = {{terMud, false, true}, {terOil, false, false}, {terMud, true, false}};
    for (const Case& c : cases) {
        testing_support::TestGround ground(8000, 400);
        ground.Add({300, 0, 420, 400, c.terrain});
        tCar car(tCarChassis{}, ground), plain(tCarChassis{}, ground);
        car.AttachTyres(shape, 2);
        EXPECT_EQ(car.Tyre(3)->random, TyreSeed(2, 3));
        Simulating = c.headless;
        SimTick = 0;
        for (tCar* k : {&car, &plain}) {
            k->heading = float(kPi);
            k->position = MakeV3D(200, 200, -4.27f);
            k->velocity = MakeV3D(60, 0, 0);
        }
        Totals after{}, peak{};
        for (int32_t t = 0; t < 120 * 8; t++) {
            for (tCar* k : {&car, &plain}) {
                k->controls = tCarControls{};
                k->controls.accelerate = k->HorizontalSpeed() < (k->position.x < 500 ? 60.0f : 250.0f) ? 1.0f : 0.0f;
                k->Step();
            }
            SimTick++;
            Totals now = totals(car);
            if (car.position.x < 500) after = now;
            peak.dirty = std::max(peak.dirty, now.dirty);
            peak.mud = std::max(peak.mud, now.mud);
        }
        Simulating = false;
        tCarState a, b;
        car.GetCarState(a);
        plain.GetCarState(b);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << TerrainName(c.terrain);
        Totals end = totals(car);
        if (c.headless) {
            EXPECT_EQ(peak.dirty + peak.mud, 0);
            continue;
        }
        EXPECT_GT(after.dirty, 4 * 3) << TerrainName(c.terrain);
        EXPECT_EQ(after.mud > 0, c.mud) << TerrainName(c.terrain);
        EXPECT_LT(end.dirty, after.dirty / 4) << TerrainName(c.terrain);
        EXPECT_EQ(end.mud, 0) << TerrainName(c.terrain);
        for (int32_t w = 0; w < 4; w++) EXPECT_GT(car.TyreAngle(w), 0.0f);
    }
}

// ---- shapes of wheel models, and drawing ----

// A wheel model in memory: a disc of radius 4.6 voxels across x and z, `depth` voxels along the
// axle (y), of material 1 ("rim" or "rubber" beyond radius 3) with a hub of material 2.
std::unique_ptr<tV3DModel> DiscModel(bool rubber, int32_t depth = 3) {
    auto m = std::make_unique<tV3DModel>();
    m->width = 16;
    m->height = depth;
    m->depth = 16;
    m->frames = 1;
    m->shades = 16;
    for (const char* name : {rubber ? "rubber" : "rim", "hub"}) {
        tV3DMaterial mat;
        mat.name = name;
        for (int32_t k = 0; k < 16; k++) mat.colours[size_t(k)] = MakeRGBA(10 + k * 12, 10 + k * 12, 12 + k * 12);
        m->materials.push_back(mat);
    }
    m->sheet = tPage::CreateSize(16, 16 * depth, true);
    for (int32_t z = 0; z < 16; z++)
        for (int32_t y = 0; y < depth; y++)
            for (int32_t x = 0; x < 16; x++) {
                float dx = float(x) + 0.5f - 8, dz = float(z) + 0.5f - 8, r = std::sqrt(dx * dx + dz * dz);
                if (r > 4.6f) continue;
                uint32_t material = r > 3 ? 1 : 2, shade = r > 3 ? 3 : 9;
                m->sheet->Row(z * depth + y)[x] = 0xFF000000u | material << 16 | shade << 8;
            }
    return m;
}

float RunRadius(const tTreadRun& r) { return std::sqrt(float(r.x) * r.x + float(r.y) * r.y); }

TEST_F(TyreTest, SampleWheelsBuildTheirShapes) {
    testing_support::TestMachine machine;
    std::filesystem::copy(std::filesystem::path(QUORVEX_RES) / "wheels", std::filesystem::path(machine.folder.path()) / "wheels");
    for (const char* name : {"std", "chunky"}) {
        SCOPED_TRACE(name);
        tV3DModel wheel;
        wheel.LoadFromFile(std::string("wheels\\") + name + ".v3d");
        tTyreShape shape(wheel);
        EXPECT_EQ(shape.modelSize[0], wheel.width);
        EXPECT_EQ(shape.modelSize[1], wheel.height);
        EXPECT_EQ(shape.modelSize[2], wheel.depth);
        // Twice the detail and a margin of 4; the axle stays the model's y.
        const tSplatModel& model = shape.Model();
        EXPECT_EQ(model.sizeX, 2 * wheel.width + 4);
        EXPECT_EQ(model.sizeY, 2 * wheel.height + 4);
        EXPECT_EQ(model.sizeZ, 2 * wheel.depth + 4);
        // The tread: rubber only, at 0.68 of the largest radius or more.
        ASSERT_GT(shape.MainRuns(), 8);
        int32_t rubber = wheel.FindMaterial("rubber");
        float largest = 0;
        for (const tTreadRun& r : shape.Runs()) largest = std::max(largest, RunRadius(r));
        for (int32_t i = 0; i < shape.MainRuns(); i++) {
            const tTreadRun& r = shape.Runs()[size_t(i)];
            EXPECT_GE(RunRadius(r), 0.68f * largest - 1e-4f);
            EXPECT_EQ(r.level, std::min((shape.Grid().palette[r.clean].r + shape.Grid().palette[r.clean].g +
                                         shape.Grid().palette[r.clean].b) / 96, 3));
            for (int32_t k = 0; k < r.count; k++) EXPECT_NE(shape.Grid().rubber[shape.RunVoxels()[size_t(r.first + k)]], 0);
        }
        EXPECT_GT(rubber, 0);
        EXPECT_FALSE(shape.Mud().empty());
        EXPECT_FALSE(shape.RunFaces().empty());
        EXPECT_EQ(shape.contact, std::lround(256 * 0.58 * largest));
        // Every stain colour has a key; the mud has its six one-face layers.
        for (int32_t k = 0; k < 2; k++)
            for (int32_t i = 0; i < 4; i++) {
                int16_t key = shape.KeyOf(uint8_t(shape.RampBase(k) + i));
                ASSERT_GE(key, 0);
                EXPECT_EQ(model.keys[size_t(key)] / 16, int32_t(wheel.materials.size()) + k);
            }
        ASSERT_EQ(model.layers.size(), 6u);
        for (int32_t f = 0; f < 6; f++) EXPECT_EQ(model.layers[size_t(f)].faces, 1 << f);
    }
}

TEST_F(TyreTest, AWheelWithoutRubberTakesItsOuterRingAsTread) {
    auto plainModel = DiscModel(false);
    tTyreShape plain(*plainModel);
    ASSERT_GT(plain.MainRuns(), 0);
    EXPECT_EQ(plain.MainRuns(), int32_t(plain.Runs().size()));  // no extra runs
    // Every outer column of the disc at 0.68 R or more, hub material or not.
    float largest = 0;
    for (const tTreadRun& r : plain.Runs()) largest = std::max(largest, RunRadius(r));
    const tWheelGrid& g = plain.Grid();
    int32_t outer = 0;
    for (int32_t y = 0; y < g.height; y++)
        for (int32_t x = 0; x < g.width; x++) {
            float cx = float(2 * x + 1 - g.width), cy = float(2 * y + 1 - g.height);
            auto solid = [&](int32_t u, int32_t v) { return g.voxels[size_t(g.Index(u, v, 1))] != 0; };
            if (!solid(x, y) || std::sqrt(cx * cx + cy * cy) < 0.68f * largest) continue;
            outer += !solid(x - 1, y) || !solid(x + 1, y) || !solid(x, y - 1) || !solid(x, y + 1);
        }
    EXPECT_EQ(int32_t(plain.Runs().size()), outer);
    auto ringed = DiscModel(true);
    EXPECT_GE(tTyreShape(*ringed).MainRuns(), 1);
}

TEST_F(TyreTest, ShapeErrors) {
    testing_support::TestMachine machine;
    // 249 colours and the 8 of the stains pass 256 entries.
    auto many = DiscModel(true);
    many->materials.resize(16, many->materials[0]);
    for (uint32_t n = 0; n < 249; n++)
        many->sheet->pixels[n] = 0xFF000000u | (1 + n / 16) << 16 | (n % 16) << 8;
    EXPECT_EQ(testing_support::ErrorOf([&] { tTyreShape s(*many); }), "tyre: a wheel of 250 keys has no room for its stains");
    // A rubber grid whose every voxel stands alone: eight faces for each of its 16384 voxels.
    tWheelGrid g;
    g.width = g.height = 64;
    g.depth = 8;
    g.palette = {MakeRGBA(0, 0, 0), MakeRGBA(30, 30, 30)};
    g.hasRubber = true;
    g.voxels.assign(size_t(64 * 64 * 8), 0);
    g.rubber.assign(g.voxels.size(), 1);
    for (int32_t z = 0; z < 8; z++)
        for (int32_t y = 0; y < 64; y++)
            for (int32_t x = 0; x < 64; x++) g.voxels[size_t(g.Index(x, y, z))] = uint8_t((x + y + z) & 1);
    EXPECT_EQ(testing_support::ErrorOf([&] { tTyreShape s(g); }), "tyre: 65536 faces will not fit a slot");
}

// The pixels of a tyre drawn side-on and from below its axle, unlit, into a clear page.
std::vector<uint32_t> DrawnTyre(tTyre& tyre, float angle) {
    auto page = tPage::CreateSize(96, 96, true);
    M4 view = M4FromEuler(0.5f, 0.3f, 0.2f);
    view.m[3] = 48;
    view.m[7] = 48;
    view.m[11] = 0;
    SplatReserve(96);
    SplatBegin(tSplatTarget{page.get(), 0, 0, tRect{0, 0, 96, 96}, false}, view, tSplatPlane{});
    tyre.Draw(view, angle, 3, false);
    SplatEnd();
    return std::vector<uint32_t>(page->pixels, page->pixels + page->PixelCount());
}

TEST_F(TyreTest, ADirtyTyreDrawsItsDirtAndCleaningTakesItOff) {
    testing_support::TestMachine machine;
    InitSplat();
    auto model = DiscModel(true);
    tTyreShape shape(*model);
    tTyre tyre(shape, 7);
    std::vector<uint32_t> clean = DrawnTyre(tyre, 1.0f);
    size_t drawn = 0;
    for (uint32_t p : clean) drawn += p != 0;
    ASSERT_GT(drawn, 200u);
    // Mud: the tread at the ground darkens and mud piles on; the model is refreshed once.
    tyre.Roll(0, 1.0f);
    ASSERT_GT(tyre.mudCount, 0);
    std::vector<uint32_t> muddy = DrawnTyre(tyre, 1.0f);
    EXPECT_FALSE(tyre.modelChanged);
    size_t changed = 0;
    for (size_t i = 0; i < clean.size(); i++) changed += muddy[i] != clean[i];
    EXPECT_GT(changed, 20u);
    // Cleaning restores every pixel.
    tyre.RepaintStains(false);
    EXPECT_EQ(DrawnTyre(tyre, 1.0f), clean);
    // Oil stains the tread without mud; flung off by a full top arc at the top.
    tyre.Roll(1, 1.0f);
    EXPECT_EQ(tyre.mudCount, 0);
    EXPECT_NE(DrawnTyre(tyre, 1.0f), clean);
    for (int32_t i = 0; i < 8 && tyre.dirtyRuns > 0; i++) tyre.Clean(shape.topArc, 1.0f + float(kPi) * i / 4);
    EXPECT_EQ(tyre.dirtyRuns, 0);
    EXPECT_EQ(DrawnTyre(tyre, 1.0f), clean);
}

// One oily wheel fills the coat to full grip loss (64) in about a second; a full coat dries in
// exactly four.
TEST(CoatStep, FillsAndDriesOnTheTick) {
    int32_t a = 0, t = 0;
    for (; a < 64; t += 2) a = CoatStep(a, 1, t, 2);
    EXPECT_NEAR(t / 120.0, 1.0, 0.05);
    a = 255;
    for (t = 0; a > 0; t += 2) a = CoatStep(a, 0, t, 2);
    EXPECT_EQ(t, 480);
    EXPECT_EQ(CoatStep(250, 4, 7, 2), 255);
    EXPECT_EQ(CoatStep(1, 0, 0, 2), 0);
}

}  // namespace
