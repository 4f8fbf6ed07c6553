// Car drawing: the quality settings, the edge pass, water, shadow masks, and five sample cars
// drawn over the sample track's picture at every quality level.
#include "game/render/qvcardraw.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "platform/host/pngfile.h"
#include "support/testmachine.h"
#include "support/trackfiles.h"
#include "game/track/qvracetrack.h"
#include "tools/racescene.h"

using testing_support::ErrorOf;
using testing_support::SceneMachine;
using testing_support::TestMachine;

namespace {

struct Quality {
    const char* name;
    tCarDrawSettings settings;
};
const Quality kQualities[] = {
    {"low", {false, lmOff, shOff, wqLow}},
    {"medium", {false, lmFlat, shLow, wqMedium}},
    {"high", {true, lmSmooth, shSoft, wqHigh}},
    {"ao", {true, lmAO, shSoft, wqMedium}},
};

}  // namespace

// QUORVEX_CAR_SHOTS=DIR writes each picture as DIR/cars-<quality>.png (the README's pictures).
TEST(CarDrawing, RaceCarsOverTheSampleTrack) {
    SceneMachine tm;
    tools::tRaceScene scene;
    ASSERT_EQ(scene.roster.CarCount(), 5);
    const char* shots = std::getenv("QUORVEX_CAR_SHOTS");
    for (const Quality& q : kQualities) {
        scene.SetDrawing(q.settings);
        std::vector<tRect> rects = scene.DrawFrame();
        ASSERT_EQ(rects.size(), 5u);
        for (const tRect& r : rects) EXPECT_FALSE(RectEmpty(r)) << q.name;
        if (shots) {
            // At twice its size, as the screen shows it.
            std::vector<uint32_t> rgb(size_t(640) * 480);
            for (int32_t y = 0; y < 480; y++)
                for (int32_t x = 0; x < 640; x++) rgb[size_t(y) * 640 + size_t(x)] = scene.canvas->Row(y / 2)[x / 2] | 0xFF000000u;
            std::string error;
            EXPECT_TRUE(host::WritePng(std::string(shots) + "/cars-" + q.name + ".png", rgb.data(), 640, 480, error)) << error;
        }
    }
}

TEST(CarDrawing, SettingsTakeTheirNamesAndAliases) {
    struct Case {
        const char* text;
        int32_t light, shadow, wheels;  // -1: refused
    } cases[] = {
        {"off", lmOff, shOff, -1},      {"none", lmOff, -1, -1},       {"ao", lmAO, -1, -1},
        {"flat", lmFlat, -1, -1},       {"FACE", lmFlat, -1, -1},      {"smooth", lmSmooth, -1, wqHigh},
        {"sun", lmSmooth, -1, -1},      {"low", -1, shLow, wqLow},     {"high", -1, shLow, wqHigh},
        {"soft", -1, shSoft, -1},       {"medium", -1, -1, wqMedium},  {"auto", -1, -1, wqMedium},
        {"cached", -1, -1, wqLow},      {"baked", -1, -1, wqLow},      {"bright", -1, -1, -1},
    };
    for (const Case& c : cases) {
        uint8_t v = 99;
        std::string error;
        EXPECT_EQ(ParseLightMode(c.text, v, error), c.light >= 0) << c.text;
        if (c.light >= 0) EXPECT_EQ(v, c.light) << c.text;
        else EXPECT_EQ(error, "--light must be off, ao, flat or smooth");
        EXPECT_EQ(ParseShadowMode(c.text, v, error), c.shadow >= 0) << c.text;
        if (c.shadow >= 0) EXPECT_EQ(v, c.shadow) << c.text;
        else EXPECT_EQ(error, "--shadow must be off, low or soft");
        EXPECT_EQ(ParseWheelQuality(c.text, v, error), c.wheels >= 0) << c.text;
        if (c.wheels >= 0) EXPECT_EQ(v, c.wheels) << c.text;
        else EXPECT_EQ(error, "--wheels must be low, medium or high");
    }
    bool on = false;
    std::string error;
    EXPECT_TRUE(ParseEdgeAA("Edge", on, error));
    EXPECT_TRUE(on);
    EXPECT_FALSE(ParseEdgeAA("on", on, error));
    EXPECT_EQ(error, "--aa must be off or edge");
    EXPECT_EQ(LightModeName(lmFlat), "flat");
    EXPECT_EQ(ShadowModeName(shSoft), "soft");
    EXPECT_EQ(WheelQualityName(wqLow), "low");
}

namespace {

std::unique_ptr<tPage> AlphaPage(int32_t w, int32_t h, uint8_t alpha, uint32_t colour = 0x808080) {
    auto p = tPage::CreateSize(w, h, true);
    for (size_t i = 0; i < p->PixelCount(); i++) p->pixels[i] = colour | (uint32_t(alpha) << 24);
    return p;
}

}  // namespace

TEST(CarDrawing, EdgePassSmoothsSilhouettesOnce) {
    // An alpha step between columns 3 and 4: a difference of 2 is no edge, of 3 is.
    for (int32_t step : {2, 3}) {
        auto page = AlphaPage(8, 4, 100, 0x000000);
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 4; x < 8; x++) page->Row(y)[x] = 0xF0F0F0u | uint32_t(100 + step) << 24;
        EdgeAAPass(*page, {tRect{0, 0, 8, 4}});
        uint32_t left = page->Row(1)[3], right = page->Row(1)[4];
        if (step == 2) {
            EXPECT_EQ(left & 0xFFFFFF, 0u);
            EXPECT_EQ(right & 0xFFFFFF, 0xF0F0F0u);
        } else {
            // (6 x 0 + 240 + 0) / 8 on the dark side, (6 x 240 + 0 + 240) / 8 on the light side
            EXPECT_EQ(left, 0x1E1E1Eu | 100u << 24);
            EXPECT_EQ(right, 0xD2D2D2u | 103u << 24);
        }
    }
    // Two overlapping rectangles: the overlap is smoothed once, as one rectangle would do it.
    auto once = AlphaPage(24, 24, 50), twice = AlphaPage(24, 24, 50);
    for (tPage* p : {once.get(), twice.get()})
        for (int32_t y = 6; y < 18; y++)
            for (int32_t x = 6; x < 18; x++) p->Row(y)[x] = 0xFF2040u | (uint32_t(120 + x) << 24);
    EdgeAAPass(*once, {tRect{0, 0, 24, 24}});
    EdgeAAPass(*twice, {tRect{0, 0, 16, 24}, tRect{4, 0, 20, 24}});
    std::vector<uint32_t> a(once->pixels, once->pixels + once->PixelCount()), b(twice->pixels, twice->pixels + twice->PixelCount());
    // The cut between the two pieces sees its neighbours across the cut as edge values repeated,
    // so only the columns at the seam (15 and 16) may differ.
    for (int32_t y = 0; y < 24; y++)
        for (int32_t x = 0; x < 24; x++)
            if (x != 15 && x != 16) {
                EXPECT_EQ(a[size_t(y * 24 + x)], b[size_t(y * 24 + x)]) << x << "," << y;
            }
}

TEST(CarDrawing, UnderWaterTheCarFadesIntoTheWater) {
    uint32_t car = 0xFF0000, water = 0x0000FF;
    EXPECT_EQ(UnderWater(car, water, 1), ((255u * 82) >> 8) << 16 | ((255u * 174) >> 8));
    EXPECT_EQ(UnderWater(car, water, 9), water);   // nine levels deep: only the water
    EXPECT_EQ(UnderWater(car, water, 40), water);

    // A track of water: the pixels set aside under a car come back, or are blended where the
    // car drew below the surface.
    TestMachine tm;
    testing_support::LoadSampleTerrains(tm);
    testing_support::tTinyTrack t;
    t.name = "pond";
    t.width = t.height = 32;
    t.terrain.assign(32 * 32, uint8_t(terWater));
    testing_support::WriteTinyTrack(tm, t);
    tRaceTrack track("tracks\\pond", nullptr, 0, false);
    ASSERT_TRUE(track.Load(kUnlimitedBudget));
    auto canvas = track.Picture()->Clone();
    uint32_t before = canvas->Row(5)[5];
    tCarCamera camera{0, 0, &track};
    SetWaterRoom(64 * 64);
    WaterRect(*canvas, track, tRect{4, 4, 8, 8}, camera);
    EXPECT_EQ(canvas->Row(5)[5] >> 24, 0u);
    canvas->Row(6)[6] = 0x00FF00u | 55u << 24;  // nine levels under the surface of 64
    canvas->Row(7)[7] = 0x00FF00u | 63u << 24;  // one level under
    canvas->Row(8)[8] = 0x00FF00u | 70u << 24;  // above the water
    EXPECT_EQ(WaterScan(*canvas), 2);
    EXPECT_EQ(canvas->Row(5)[5], before);
    EXPECT_EQ(canvas->Row(6)[6], (before & 0xFFFFFF) | 64u << 24);
    EXPECT_EQ(canvas->Row(7)[7], UnderWater(0x00FF00, before, 1) | 64u << 24);
    EXPECT_EQ(canvas->Row(8)[8], 0x00FF00u | 70u << 24);
}

// A car in the air (dropped onto the grid, over a jump) throws its shadow on the ground below
// it, outside the rectangle of its body: what the drawing darkened is reported beside that
// rectangle, so that the race restores it with the car's cells once the car moves on.
TEST(CarDrawing, EveryPixelTheCarChangesIsReported) {
    SceneMachine tm;
    tools::tRaceScene scene;
    for (uint8_t shadow : {shLow, shSoft}) {
        scene.SetDrawing(tCarDrawSettings{false, lmFlat, shadow, wqMedium});
        for (float lift : {0.0f, 20.0f}) {
            SCOPED_TRACE(std::string(shadow == shLow ? "hard" : "soft") + " shadow, lifted " + std::to_string(lift));
            tCar& car = scene.roster.Car(2);
            V3D resting = car.position;
            car.position.z -= lift;
            scene.RestoreBackground();
            std::vector<uint32_t> before(scene.canvas->pixels, scene.canvas->pixels + scene.canvas->PixelCount());
            tCarLook& look = *scene.looks[2];
            tRect body = DrawRaceCar(look, car, *scene.canvas, scene.camera);
            car.position = resting;
            ASSERT_FALSE(RectEmpty(body));
            ASSERT_FALSE(RectEmpty(look.lastShadow));
            int32_t changed = 0, outsideBody = 0, unreported = 0;
            for (int32_t y = 0; y < scene.canvas->height; y++)
                for (int32_t x = 0; x < scene.canvas->width; x++) {
                    if (scene.canvas->Row(y)[x] == before[size_t(y) * size_t(scene.canvas->width) + size_t(x)]) continue;
                    changed++;
                    bool inBody = RectContains(body, x, y);
                    if (!inBody) outsideBody++;
                    if (!inBody && !RectContains(look.lastShadow, x, y)) unreported++;
                }
            EXPECT_GT(changed, 0);
            EXPECT_EQ(unreported, 0);
            // Lifted, the shadow falls below the body's rectangle.
            if (lift > 0) {
                EXPECT_GT(outsideBody, 0);
            }
        }
    }
}

TEST(CarDrawing, ShadowMasksOfFootprints) {
    TestMachine tm;
    tSplatVolume body;
    body.materials.resize(1);
    body.Resize(10, 6, 3, 1);
    for (int32_t x = 0; x < 10; x++)
        for (int32_t y = 1; y < 5; y++) body.At(0, x, y, 2) = 0;
    tShadowMask m = MakeShadowMask(body);
    EXPECT_EQ(m.cellScale, 2);
    EXPECT_EQ(m.width, (10 + 1) * 2 + 4);
    EXPECT_EQ(m.height, (4 + 1) * 2 + 4);
    int32_t hard = 0;
    for (int32_t y = 0; y < m.height; y++)
        for (int32_t x = 0; x < m.width; x++) hard += m.Hard(x, y);
    EXPECT_EQ(hard, 10 * 4 * 4);  // two mask pixels a voxel each way
    // Inside the footprint the soft mask is full (1), at its rim lighter, outside it empty.
    EXPECT_EQ(m.Soft(10, 7), 1);
    int32_t rim = 0;
    for (int32_t x = 0; x < m.width; x++) rim = std::max<int32_t>(rim, m.Soft(x, 2));
    EXPECT_GT(rim, 1);
    EXPECT_EQ(m.Soft(0, 0), 0);

    // A long footprint takes one mask pixel a voxel; too long for that is refused.
    body.Resize(100, 4, 1, 1);
    for (int32_t x = 0; x < 100; x++) body.At(0, x, 1, 0) = 0;
    EXPECT_EQ(MakeShadowMask(body).cellScale, 1);
    body.Resize(130, 4, 1, 1);
    for (int32_t x = 0; x < 130; x++) body.At(0, x, 1, 0) = 0;
    EXPECT_EQ(ErrorOf([&] { MakeShadowMask(body); }), "shadow: a 130x1 voxel footprint is too big for its mask");
}

// The quality settings each change the picture, shadows darken the ground under the cars and
// the edge pass touches only the cars' rectangles.
TEST(CarDrawing, EveryQualitySettingDrawsItsOwnPicture) {
    SceneMachine tm;
    tools::tRaceScene scene;
    auto frame = [&](tCarDrawSettings s) {
        scene.SetDrawing(s);
        scene.DrawFrame();
        return std::vector<uint32_t>(scene.canvas->pixels, scene.canvas->pixels + scene.canvas->PixelCount());
    };
    tCarDrawSettings base{false, lmOff, shOff, wqMedium};
    std::vector<uint32_t> plain = frame(base);
    scene.RestoreBackground();
    std::vector<uint32_t> ground(scene.canvas->pixels, scene.canvas->pixels + scene.canvas->PixelCount());
    EXPECT_NE(plain, ground);
    for (uint8_t light : {lmAO, lmFlat, lmSmooth}) {
        tCarDrawSettings s = base;
        s.light = light;
        EXPECT_NE(frame(s), plain) << LightModeName(light);
    }
    for (uint8_t shadow : {shLow, shSoft}) {
        tCarDrawSettings s = base;
        s.shadow = shadow;
        std::vector<uint32_t> shaded = frame(s);
        int32_t darker = 0, lighter = 0;
        for (size_t i = 0; i < shaded.size(); i++) {
            if (shaded[i] == plain[i]) continue;
            ((shaded[i] & 0xFF) < (plain[i] & 0xFF) ? darker : lighter)++;
        }
        EXPECT_GT(darker, 50) << ShadowModeName(shadow);
        EXPECT_EQ(lighter, 0) << ShadowModeName(shadow);
    }
    tCarDrawSettings cached = base;
    cached.wheels = wqLow;
    ASSERT_TRUE(scene.looks[0]->wheelViews && scene.looks[0]->wheelViews->Usable());
    EXPECT_NE(frame(cached), plain);
    tCarDrawSettings high = base;
    high.wheels = wqHigh;
    EXPECT_NE(frame(high), plain);  // high: the player's tyres, its own voxels at twice the detail
    tCarDrawSettings edge = base;
    edge.edgeAA = true;
    std::vector<uint32_t> smoothed = frame(edge);
    std::vector<tRect> rects = scene.DrawFrame();
    int32_t changed = 0;
    for (int32_t y = 0; y < 240; y++)
        for (int32_t x = 0; x < 320; x++) {
            size_t i = size_t(y) * 320 + size_t(x);
            if (smoothed[i] == plain[i]) continue;
            changed++;
            bool inside = false;
            for (const tRect& r : rects) inside |= RectContains(r, x, y);
            EXPECT_TRUE(inside) << x << "," << y;
        }
    EXPECT_GT(changed, 100);
    EXPECT_EQ(CarDrawStatsText().rfind("cars drawn: draws=", 0), 0u);
}

TEST(CarDrawing, ARaceKeepsTheOldBodyWhenANewOneCannotBeDrawn) {
    SceneMachine tm;
    tools::tRaceScene scene("track11", 2, 1);
    tCarLook& look = *scene.looks[0];
    const tSplatModel* body = look.plain.get();
    // A body of another size: refused, logged in a race, and the old body is kept.
    tV3DModel other;
    other.width = look.volume.sizeX / 2;
    other.height = look.volume.sizeY;
    other.depth = look.volume.sizeZ;
    other.sheet = tPage::CreateSize(other.width, other.height * other.depth, true);
    tBuiltCar smaller;
    smaller.car = scene.built[0]->car;
    smaller.paint = scene.built[0]->paint;
    smaller.model = &other;
    EXPECT_EQ(ErrorOf([&] { RepaintCar(look, smaller); }), "car repainted with a body of another size");
    uint32_t lines = LogLineCount();
    EXPECT_FALSE(RepaintRaceCar(look, smaller));
    bool logged = false;
    for (uint32_t i = lines; i < LogLineCount(); i++) logged |= LogRingText(i).find("car repainted with a body of another size") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(look.plain.get(), body);
    // No model: refused the same way.
    tBuiltCar none;
    none.car = scene.built[0]->car;
    EXPECT_EQ(ErrorOf([&] { RepaintCar(look, none); }), "car body: no model for the splat");
    EXPECT_FALSE(RepaintRaceCar(look, none));
    EXPECT_EQ(look.plain.get(), body);
    // The same paint again is taken.
    EXPECT_TRUE(RepaintRaceCar(look, *scene.built[0]));
    EXPECT_NE(look.plain.get(), nullptr);
}

TEST(CarDrawing, PreviewsOfACar) {
    SceneMachine tm;
    tools::tRaceScene scene("track11", 1, 1);
    tCarLook& look = *scene.looks[0];
    look.settings = {true, lmSmooth, shSoft, wqHigh};
    ReserveCarPreview(3);
    auto page = tPage::CreateSize(160, 120, true);
    page->Clear(RGBA{0, 0, 0, 0});
    tRect r = DrawCarPreview(*page, look, 3, 0.8f);
    ASSERT_FALSE(RectEmpty(r));
    EXPECT_TRUE(RectContains(r, 80, 60));
    int32_t opaque = 0, other = 0;
    for (size_t i = 0; i < page->PixelCount(); i++) {
        uint32_t a = page->pixels[i] >> 24;
        (a == 255 ? opaque : other) += a != 0;
    }
    EXPECT_GT(opaque, 2000);  // a car 96 units long at three pixels a unit
    EXPECT_EQ(other, 0);
    // On plain ground: the car stands on its shadow, which darkens the ground around it.
    auto scenePage = tPage::CreateSize(160, 120, true);
    scenePage->Clear(MakeRGBA(120, 160, 90));
    DrawCarScene(*scenePage, look, 3, 0.8f);
    int32_t shaded = 0;
    for (size_t i = 0; i < scenePage->PixelCount(); i++)
        if ((scenePage->pixels[i] >> 24) == 64 && (scenePage->pixels[i] & 0xFFFFFF) != (RGBAToLongWord(MakeRGBA(120, 160, 90)) & 0xFFFFFF))
            shaded++;
    EXPECT_GT(shaded, 100);
}

// A car driven into the ford of the sample track sinks: pixels drawn below the water's surface
// are blended with the water, the rest of the water around it comes back.
TEST(CarDrawing, ACarInTheFordSinks) {
    SceneMachine tm;
    tools::tRaceScene scene("track11", 1, 1);
    const tTrackRoute& route = scene.track->Route();
    tRoutePos start;
    ASSERT_TRUE(route.Locate(route.NodePos(0).position, start));
    // The ford lies about three quarters round the lap: the deepest water point near there.
    V3D best;
    float deepest = 0;
    for (float d = 0.6f * route.Length(); d < 0.85f * route.Length(); d += 2) {
        tRoutePoint q;
        ASSERT_TRUE(route.Advance(start, d, q));
        float surface;
        if (!scene.track->InWaterAt(q.position, surface)) continue;
        float depth = scene.track->HeightAtWorld(q.position) - surface;
        if (depth > deepest) {
            deepest = depth;
            best = q.position;
        }
    }
    ASSERT_GT(deepest, 1.0f);
    tCar& car = scene.roster.Car(0);
    car.position = MakeV3D(best.x, best.y, scene.track->HeightAtWorld(best) - kRideHeight / 2);
    car.heading = 0.4f;
    V3D p = ViewProject(car.position);
    scene.camera.x = int32_t(p.x) - 160;
    scene.camera.y = int32_t(p.y) - 120;
    scene.RestoreBackground();
    std::vector<uint32_t> before(scene.canvas->pixels, scene.canvas->pixels + scene.canvas->PixelCount());
    scene.SetDrawing({true, lmSmooth, shSoft, wqHigh});
    tCarDrawStats stats = CarDrawStats();
    tRect r = scene.DrawFrame()[0];
    EXPECT_EQ(CarDrawStats().wet, stats.wet + 1);
    EXPECT_GT(CarDrawStats().sunk, stats.sunk + 20);
    // No water pixel is left with its alpha cleared.
    for (int32_t y = r.y; y < r.y + r.h; y++)
        for (int32_t x = r.x; x < r.x + r.w; x++)
            if (before[size_t(y) * 320 + size_t(x)] >> 24) {
                EXPECT_NE(scene.canvas->Row(y)[x] >> 24, 0u) << x << "," << y;
            }
    if (const char* shots = std::getenv("QUORVEX_CAR_SHOTS")) {
        std::vector<uint32_t> rgb(size_t(640) * 480);
        for (int32_t y = 0; y < 480; y++)
            for (int32_t x = 0; x < 640; x++) rgb[size_t(y) * 640 + size_t(x)] = scene.canvas->Row(y / 2)[x / 2] | 0xFF000000u;
        std::string error;
        EXPECT_TRUE(host::WritePng(std::string(shots) + "/cars-ford.png", rgb.data(), 640, 480, error)) << error;
    }
}

// The race cars wear tyres of their wheel's shared shape; splatted wheels show their dirt,
// cached views do not, and without the tyre option the cars have none.
TEST(CarDrawing, RaceCarsWearTheirOwnTyres) {
    SceneMachine tm;
    {
        tools::tRaceScene scene;
        // Only the player's car wears its own tyres.
        for (int32_t i = 0; i < scene.roster.CarCount(); i++) {
            EXPECT_EQ(scene.roster.Car(i).HasTyres(), i == scene.roster.PlayerCar()) << i;
            ASSERT_TRUE(scene.looks[size_t(i)]->tyreShape);
            if (scene.built[size_t(i)]->wheelModel == scene.built[0]->wheelModel) {
                EXPECT_EQ(scene.looks[size_t(i)]->tyreShape, scene.looks[0]->tyreShape);
            }
        }
        auto frame = [&](uint8_t wheels) {
            scene.SetDrawing(tCarDrawSettings{false, lmFlat, shOff, wheels});
            scene.DrawFrame();
            return std::vector<uint32_t>(scene.canvas->pixels, scene.canvas->pixels + scene.canvas->PixelCount());
        };
        std::vector<uint32_t> clean = frame(wqHigh), medium = frame(wqMedium), cached = frame(wqLow);
        const tCar& car = scene.roster.Car(scene.roster.PlayerCar());
        for (int32_t w = 0; w < 4; w++) car.Tyre(w)->Roll(0, car.TyreAngle(w));
        EXPECT_NE(frame(wqHigh), clean);
        EXPECT_EQ(frame(wqMedium), medium);
        EXPECT_EQ(frame(wqLow), cached);
        for (int32_t w = 0; w < 4; w++) car.Tyre(w)->RepaintStains(false);
        EXPECT_EQ(frame(wqHigh), clean);
    }
    tCarDrawSettings noTyres;
    noTyres.tyres = false;
    tools::tRaceScene plain("track11", 5, 90, noTyres);
    EXPECT_FALSE(plain.roster.Car(0).HasTyres());
    EXPECT_FALSE(plain.looks[0]->tyreShape);
}
