// The drive-past: the passes' timing with and without the tow sign, the places of the runners,
// the jump, the order its calls must come in, a field with no finisher, the road's noise and
// tables, and the pictures of the field driving past, towing and jumping (QUORVEX_SCREEN_SHOTS).
#include "game/frontend/qvdrivepast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "game/content/qvgarage.h"
#include "game/frontend/qvtowsign.h"
#include "support/screenrig.h"
#include "support/testmachine.h"
#include "support/uiscreen.h"
#include "tools/racescene.h"

using testing_support::ErrorOf;
using testing_support::UIScreen;
using testing_support::WriteScreenShot;

namespace fs = std::filesystem;

namespace {

// A drive-past of looks-less runners (timing only).
tDrivePast Field(int32_t driving, int32_t parked) {
    tDrivePast d(200, 1, 180, 0);
    for (int32_t i = 0; i < driving; i++) d.Add(tDriveRow{}, true);
    for (int32_t i = 0; i < parked; i++) d.Add(tDriveRow{}, false);
    return d;
}

TEST(DrivePast, RunnersEnterOneAfterAnotherEachSlowerByAPlace) {
    tDrivePast d = Field(3, 1);
    d.Reserve();
    EXPECT_EQ(d.DrivingCount(), 3);
    // Nothing before 0.8 s; then the first car at the entry column.
    d.Advance(0.79);
    EXPECT_FALSE(d.Place(0).shown);
    d.Advance(0.01);
    tRunnerPlace first = d.Place(0);
    EXPECT_TRUE(first.shown);
    EXPECT_NEAR(first.x, 380, 1e-3);
    EXPECT_FALSE(d.Place(1).shown);
    // The second follows 110/120 s later, 6 % slower.
    d.Advance(110.0 / 120 + 0.5);
    EXPECT_NEAR(d.Place(1).x, 380 - 120 * 0.94f * 0.5f, 1e-2);
    EXPECT_NEAR(d.Place(0).x, 380 - 120 * (110.0f / 120 + 0.5f), 1e-2);
    // A pass: the last car's drive, its delay and the pause.
    double pass = 440 / (120 * 0.88) + 2 * 110.0 / 120 + 0.3;
    EXPECT_NEAR(d.PassLength(), pass, 1e-6);
    EXPECT_EQ(d.CurrentPass(0.8 + pass - 1e-3), 0);
    EXPECT_EQ(d.CurrentPass(0.8 + pass + 1e-3), 1);
    EXPECT_NEAR(d.TimeBeforePass(3), 3 * pass, 1e-5);
    // Past the end of its pass a car is not shown; the lanes differ from pass to pass.
    d.Advance(440 / 120.0);
    EXPECT_FALSE(d.Place(0).shown);
    EXPECT_EQ(ErrorOf([&] { d.Place(3); }), "drive-past: no runner in that place");
    EXPECT_EQ(ErrorOf([&] { d.Place(-1); }), "drive-past: no runner in that place");
}

TEST(DrivePast, TowPassesLastLongerAndThePassesAfterThemDoNot) {
    UIScreen ui;
    tDrivePast d = Field(2, 0);
    d.Tow(std::make_unique<tTowSign>("Track unlocked", "Harbour Loop"), 2);
    d.Reserve();
    ASSERT_TRUE(d.Towing());
    double speed = 120 * 0.94;
    double plain = 440 / speed + 110.0 / 120 + 0.3;
    EXPECT_NEAR(d.PassLength(), plain, 1e-6);
    EXPECT_GT(d.TowPassLength(), plain);
    double tow = d.TowPassLength();
    EXPECT_NEAR(d.TimeBeforePass(1), tow, 1e-5);
    EXPECT_NEAR(d.TimeBeforePass(2), 2 * tow, 1e-5);
    EXPECT_NEAR(d.TimeBeforePass(4), 2 * tow + 2 * plain, 1e-5);
    EXPECT_EQ(d.CurrentPass(0.8 + 2 * tow - 1e-3), 1);
    EXPECT_EQ(d.CurrentPass(0.8 + 2 * tow + 1e-3), 2);
    EXPECT_EQ(d.CurrentPass(0.8 + 2 * tow + plain + 1e-3), 3);
    // The towing car drives its longer way; the other does not.
    d.Advance(0.8 + 110.0 / 120 + 440 / speed + 0.01);
    EXPECT_TRUE(d.Place(1).shown);
    EXPECT_FALSE(d.Place(0).shown);

    // A field with no finisher: no tow, nothing drives.
    tDrivePast none = Field(0, 3);
    none.Tow(std::make_unique<tTowSign>("Track unlocked", "Ring"), 2);
    EXPECT_FALSE(none.Towing());
    EXPECT_EQ(none.DrivingCount(), 0);
    none.Reserve();
    auto page = tPage::CreateSize(320, 240, true);
    none.Draw(*page);
}

TEST(DrivePast, TheFirstCarJumpsOnEvenPassesOnlyWhenAsked) {
    tDrivePast d = Field(2, 0);
    d.Reserve();
    double pass = d.PassLength();
    // The middle of the flight: 220 px in, less the crouch and half the flight, then 0.495 s on.
    double mid = 0.8 + 220 / 120.0 - 0.12 - 0.375 + 0.12 + 0.375;
    struct Row {
        int pass;
        bool flag;
        bool jumps;
    } rows[] = {{0, true, true}, {1, true, false}, {2, true, true}, {0, false, false}};
    for (const Row& r : rows) {
        tDrivePast f = Field(2, 0);
        f.jump = r.flag;
        f.Reserve();
        f.Advance(mid + r.pass * pass);
        tRunnerPlace p = f.Place(0);
        ASSERT_TRUE(p.shown);
        EXPECT_EQ(p.lift > 27, r.jumps) << "pass " << r.pass << " flag " << r.flag << " lift " << p.lift;
        EXPECT_EQ(f.Place(1).lift, 0.0f);
    }
    // The pose: a crouch, the flight's top with half the turn, the landing's bounce, then still.
    float lift, dip, flip;
    JumpPose(0.06, lift, dip, flip);
    EXPECT_NEAR(dip, 2 * std::sin(0.25 * kPi), 1e-4);
    JumpPose(0.12 + 0.375, lift, dip, flip);
    EXPECT_NEAR(lift, 28, 1e-3);
    EXPECT_NEAR(flip, 0.5, 1e-4);
    JumpPose(0.12 + 0.75 + 0.05, lift, dip, flip);
    EXPECT_GT(dip, 0);
    JumpPose(1.5, lift, dip, flip);
    EXPECT_EQ(lift + dip + flip, 0.0f);
}

TEST(DrivePast, CallsComeInTheirOrder) {
    tDrivePast d = Field(8, 0);
    EXPECT_EQ(ErrorOf([&] { d.Add(tDriveRow{}, true); }), "a drive-past holds no more cars");
    auto page = tPage::CreateSize(320, 240, true);
    EXPECT_EQ(ErrorOf([&] { d.Draw(*page); }), "drive-past: Reserve comes before Draw");
    d.Reserve();
    EXPECT_EQ(ErrorOf([&] { d.Add(tDriveRow{}, true); }), "drive-past: Add comes before Reserve");
    EXPECT_EQ(ErrorOf([&] { d.Tow(nullptr, 2); }), "drive-past: Tow comes before Reserve");
    tDrivePast big(400, 2, 360, 0);
    big.Add(tDriveRow{}, true);
    EXPECT_EQ(ErrorOf([&] { big.Tow(nullptr, 2); }), "a tow sign is drawn at the 320x240 screen's scale");
}

TEST(DrivePast, TheRoadsNoiseBumpsAndTables) {
    // The noise stays in [0, 1) and is the same number for the same integer.
    for (int32_t n : {-5, 0, 1, 1000, 3002, 2147400000}) {
        float h = DriveNoise(n);
        EXPECT_GE(h, 0.0f) << n;
        EXPECT_LT(h, 1.0f) << n;
        EXPECT_EQ(h, DriveNoise(n)) << n;
    }
    EXPECT_NE(DriveNoise(1), DriveNoise(2));
    // The bumps run smoothly through the 14-pixel knots.
    for (float x = 0; x < 100; x += 0.5f) {
        EXPECT_GE(RoadBump(x), 0.0f);
        EXPECT_LE(RoadBump(x), 1.5f);
        EXPECT_LT(std::abs(RoadBump(x + 0.5f) - RoadBump(x)), 0.2f);
    }
    EXPECT_NEAR(RoadBump(28), 1.5f * DriveNoise(2002), 1e-5);
    // The road table: between entries, held at the ends, the fallback without any.
    std::vector<float> rows = {100, 110, 90};
    struct Row {
        float column, row;
    } cases[] = {{-10, 100}, {0, 100}, {8, 105}, {16, 110}, {24, 100}, {32, 90}, {500, 90}};
    for (const Row& c : cases) EXPECT_NEAR(RoadTableAt(rows, 16, c.column, 7), c.row, 1e-4) << c.column;
    EXPECT_EQ(RoadTableAt({}, 16, 40, 7), 7.0f);
}

// The sample cars over a made-up scenery page: sky, a road with a gentle rise, grass.
struct DriveScene {
    UIScreen ui;
    std::unique_ptr<tools::tRaceScene> scene;
    DriveScene() {
        fs::path res(QUORVEX_RES), to(ui.tm.folder.path());
        for (const char* dir : {"data", "cars", "wheels"})
            fs::copy(res / dir, to / dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::create_directories(to / "tracks");
        for (const auto& e : fs::directory_iterator(res / "tracks"))
            if (e.path().filename().string().rfind("track11", 0) == 0)
                fs::copy_file(e.path(), to / "tracks" / e.path().filename());
        tools::StartRaceSceneUnits();
        scene = std::make_unique<tools::tRaceScene>("track11", 5, 1);
    }
    ~DriveScene() {
        scene.reset();
        ClearGarage();
    }
    static float Road(float column) { return 196 - 6 * std::sin(column / 60); }
    static std::unique_ptr<tPage> Scenery() {
        auto page = tPage::CreateSize(320, 240, true);
        for (int32_t y = 0; y < 240; y++)
            for (int32_t x = 0; x < 320; x++) {
                float road = Road(float(x));
                RGBA c = y < 120 ? MakeRGBA(110 + y / 2, 150 + y / 3, 230)
                         : float(y) < road - 34 ? MakeRGBA(70 + (x * 5 + y * 3) % 20, 130, 60)
                         : float(y) < road + 14 ? MakeRGBA(96 + (x + y) % 3 * 4, 96, 100)
                                                : MakeRGBA(60, 120 + (x * 3 + y) % 16, 50);
                c.a = y < 120 ? 0 : 64;
                page->PutPixel(x, y, c);
            }
        return page;
    }
};

TEST(DrivePast, TheFieldDrivesPastTowsTheSignAndJumps) {
    DriveScene s;
    ASSERT_GE(s.scene->looks.size(), 5u);
    tDrivePast d(196, 1, 176, lmFlat);
    d.SetHooks(DriveScene::Road, [](float) { return 0.0f; });
    for (int32_t i = 0; i < 4; i++) d.Add(tDriveRow{s.scene->looks[size_t(i)].get(), 0}, true);
    d.Add(tDriveRow{s.scene->looks[4].get(), 0}, false);
    d.Tow(std::make_unique<tTowSign>("Track unlocked", "Harbour Loop"), 2);
    d.Reserve();
    std::vector<std::unique_ptr<tPage>> frames;
    // Moments of the first pass (the first car's jump at its middle), then the tow at its end.
    double pass = d.TowPassLength();
    for (double t : {1.9, 2.8, 3.6, pass * 0.8 + 0.8, 0.8 + 2 * pass + 2.3}) {
        d.Advance(t - d.Time());
        auto page = DriveScene::Scenery();
        d.Draw(*page);
        EXPECT_FALSE(RectEmpty(d.Touched())) << t;
        frames.push_back(std::move(page));
    }
    // The cars changed the road, and the parked car smokes above its place.
    auto plain = DriveScene::Scenery();
    int changed = 0, smoke = 0;
    for (int32_t y = 120; y < 240; y++)
        for (int32_t x = 0; x < 320; x++) changed += frames[1]->Row(y)[x] != plain->Row(y)[x];
    for (int32_t y = 100; y < 170; y++)
        for (int32_t x = 50; x < 90; x++) smoke += frames[0]->Row(y)[x] != plain->Row(y)[x];
    EXPECT_GT(changed, 1500);
    EXPECT_GT(smoke, 100);
    // The sign in the tow pass's last moment: its white text is on the page.
    int white = 0;
    for (size_t i = 0; i < frames[3]->PixelCount(); i++)
        white += (frames[3]->pixels[i] & 0xFFFFFF) == 0xEBEBF5u;
    EXPECT_GT(white, 30);
    std::vector<const tPage*> shots;
    for (const auto& f : frames) shots.push_back(f.get());
    WriteScreenShot("drive-past", shots, 2);
}

TEST(TowSign, ItsPictureHoldsBothLinesAndDrawsByDepth) {
    UIScreen ui;
    tTowSign sign("track unlocked", "Harbour Loop");
    const tPage& p = sign.Picture();
    EXPECT_GE(p.width, std::max(sign.Line(0).w, sign.Line(1).w) + 8);
    EXPECT_GT(sign.Line(1).w, sign.Line(0).w / 2);
    EXPECT_LT(sign.Line(0).y + sign.Line(0).h, sign.Line(1).y + 1);
    // Drawn over a page of depth 64 at depth 70 it shows; under depth 90 it does not.
    auto page = tPage::CreateSize(200, 100, true);
    for (size_t i = 0; i < page->PixelCount(); i++) page->pixels[i] = 64u << 24 | 0x304050u;
    for (int32_t y = 0; y < 100; y++)
        for (int32_t x = 100; x < 200; x++) page->Row(y)[x] = 90u << 24 | 0x304050u;
    tDrawContext c = InitDrawContext(*page, dmCopy);
    sign.Draw(c, 10, 90, 70);
    sign.Draw(c, 110, 90, 70);
    int left = 0, right = 0;
    for (int32_t y = 0; y < 100; y++)
        for (int32_t x = 0; x < 200; x++) {
            bool touched = page->Row(y)[x] != (x < 100 ? (64u << 24 | 0x304050u) : (90u << 24 | 0x304050u));
            (x < 100 ? left : right) += touched;
        }
    EXPECT_GT(left, 500);
    EXPECT_EQ(right, 0);
    EXPECT_EQ(ErrorOf([&] { sign.Draw(c, 0, 0, 0); }), "a tow sign is drawn into a context with depth");
}

}  // namespace
