/*
 * Checks the benchmark from its arithmetic up to whole runs. The first tests feed fixed numbers to
 * the score, text and layout functions; the later ones run scenes through a view that stands in
 * for the screen. Time is a manual clock which the views move on in Present, so the frame counts
 * and rates follow from the chosen frame length and not from the speed of the host. QuorvexConfig
 * is shared with other tests, so the test that changes it puts the defaults back at its end.
 */
#include "game/diag/qvbenchscreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "engine/core/vedebug.h"
#include "engine/core/vemaths.h"
#include "engine/core/veutils.h"
#include "engine/video/vegraph32.h"
#include "game/content/qvgarage.h"
#include "game/shell/qvconfigfile.h"
#include "support/testmachine.h"
#include "tools/racescene.h"

using testing_support::TestMachine;
using testing_support::LogSince;

namespace {


TEST(BenchScore, CarsPerSecondScoresAndLines) {
    const tBenchScene& four = kBenchScenes[0];
    const tBenchScene& sixteen = kBenchScenes[1];
    EXPECT_STREQ(kBenchScenes[2].name, "4 BIG CARS");
    EXPECT_EQ(kBenchScenes[2].scale, 2.0f);

    // With frames but no time set, the car rate is 0, while the frame rate divides by 1e-6 in
    // place of zero and gives 3 million.
    tSceneResult none;
    none.frames = 3;
    EXPECT_EQ(SceneCarsPerSecond(four, none), 0);
    EXPECT_DOUBLE_EQ(SceneFramesPerSecond(none), 3 / 1e-6);
    // 250 frames in 5 s are 50 a second, and 16 cars in each make 800 cars a second. The 18.25
    // prints as 18.2 in the line below.
    tSceneResult r{250, 5.0, 18.25, 22.5};
    EXPECT_DOUBLE_EQ(SceneCarsPerSecond(sixteen, r), 16 * 250 / 5.0);
    EXPECT_EQ(BenchSceneLine(sixteen, r),
              "benchmark: 16 CARS, 250 frames in 5.00s, 50.0 fps, p50 18.2 ms, p95 22.5 ms, 800 cars");
    EXPECT_EQ(BenchDrawLine(four, 1.5, 2.25), "benchmark draw: 4 CARS, p50 1.500 ms, p95 2.250 ms");

    struct tCase {
        double cps[3];
        int32_t score;
        double mean;
    };
    // The score is 200 at a mean of 611 cars a second and grows in proportion, past 200 too: 1222
    // gives 400. The mean is the plain one, as (300 + 600 + 933) / 3 = 611 shows.
    for (const tCase& c : {tCase{{611, 611, 611}, 200, 611}, tCase{{300, 600, 933}, 200, 611},
                           tCase{{0, 0, 0}, 0, 0}, tCase{{1222, 1222, 1222}, 400, 1222}}) {
        // Starts at a value no case expects, so the all-zero case also proves that BenchScore
        // writes the mean.
        double mean = -1;
        EXPECT_EQ(BenchScore(c.cps, mean), c.score) << c.mean;
        EXPECT_DOUBLE_EQ(mean, c.mean);
    }
    // The machine check has a reference of its own, 652 cars a second for 200, because it runs
    // just the four-car scene.
    EXPECT_EQ(MachineCheckScore(652), 200);
    EXPECT_EQ(MachineCheckScore(326), 100);
    EXPECT_EQ(MachineCheckScore(0), 0);
}

TEST(BenchScene, CarsStandInTheirCellsAndTurnOnceOverTheMeasuredTime) {
    // The 16 cars stand in 4 columns and 4 rows: a cell is 320 / 4 = 80 wide and (240 - 16) / 4 =
    // 56 high, below a band of 16 for the text.
    tBenchLayout l = BenchLayout(kBenchScenes[1], 320, 240, 1.0f);
    EXPECT_EQ(l.topBand, 16);
    EXPECT_EQ(l.cellWidth, 80);
    EXPECT_EQ(l.cellHeight, 56);
    EXPECT_EQ(l.carSize, 1.0f);
    // On a page twice as large the band doubles to 32. The car size 12 is the factor 3 times the
    // scene's scale 2 times 2 for the page.
    tBenchLayout big = BenchLayout(kBenchScenes[2], 640, 480, 3.0f);
    EXPECT_EQ(big.topBand, 32);
    EXPECT_EQ(big.carSize, 12.0f);

    struct tCase {
        int32_t i;
        double t;
        int32_t car;
        float x, y;
        double heading;
    };
    const double turn = 2 * kPi;
    // Cell i is column i % 4 and row i / 4, and the column also picks the car. The point is the
    // middle of the cell across and 0.6 of it down: i = 6 is column 2, row 1, so x = 2.5 * 80 =
    // 200 and y = 16 + 1.6 * 56 = 105.6. Times count from the start of the warm-up, which takes
    // the first 0.5 s.
    for (const tCase& c :
         {tCase{0, 0.5, 0, 40, 16 + 0.6f * 56, 0}, tCase{5, 0.5, 1, 120, 16 + 1.6f * 56, 3.5},
          tCase{5, 5.5, 1, 120, 16 + 1.6f * 56, 3.5 - turn},
          tCase{6, 3.0, 2, 200, 16 + 1.6f * 56, 4.2 + turn / 2},
          tCase{15, 0.0, 3, 280, 16 + 3.6f * 56, 10.5 + 0.1 * turn}}) {
        tBenchCarPlace p = BenchCarPlace(kBenchScenes[1], l, c.i, c.t, 5.0);
        EXPECT_EQ(p.car, c.car) << c.i;
        EXPECT_FLOAT_EQ(p.x, c.x) << c.i;
        EXPECT_FLOAT_EQ(p.y, c.y) << c.i;
        EXPECT_NEAR(p.heading, c.heading, 1e-4) << c.i << " at " << c.t;
    }
}

// A view whose every present moves the manual clock on by one frame; it can be told to
// report a key after some frames.
class tClockView : public tBenchView {
public:
    // The machine is kept by reference and must outlive the view. frameNs is the length of one
    // frame in nanoseconds.
    tClockView(TestMachine& tm, uint64_t frameNs) : tm_(tm), frameNs_(frameNs) {}
    int32_t Width() const override { return 320; }
    int32_t Height() const override { return 240; }
    void Clear() override {}
    void DrawCar(const tBenchCarPlace&, float) override { cars++; }
    void Text(const std::string& text, int32_t, int32_t) override { texts.push_back(text); }
    // In this view time moves nowhere else, so drawing itself takes no time at all. A view that
    // did not advance the clock here would leave a scene running without end.
    void Present() override {
        presents++;
        tm_.machine().clock().Advance(frameNs_);
    }
    // keyAfter 0 means no key at all. Otherwise the key stays reported from that present on.
    bool Interrupted() override { return keyAfter > 0 && presents >= keyAfter; }
    int32_t cars = 0, presents = 0, keyAfter = 0;
    std::vector<std::string> texts;

private:
    TestMachine& tm_;
    uint64_t frameNs_;
};

// A machine whose seconds clock starts at 0 and runs at its processor's rate.
struct tBenchMachine : TestMachine {
    tBenchMachine() {
        InitUtils();
        SetClockRate(double(machine().profile().cpu.clockHz));
    }
};

TEST(BenchScene, MeasuresAfterTheWarmUpAndLogsItsLines) {
    tBenchMachine tm;
    tClockView view(tm, 20000000);  // 50 frames a second
    uint32_t mark = LogLineCount();
    tSceneResult r;
    ASSERT_TRUE(RunBenchScene(kBenchScenes[0], 2.0, view, "4 CARS   1 OF 3", r));
    // 2 s at 20 ms a frame are 100 measured frames. The 0.5 s of warm-up adds 25, hence about 125
    // presents below; the tolerance of 1 covers a frame that falls on the border.
    EXPECT_NEAR(r.frames, 100, 1);
    EXPECT_NEAR(r.seconds, r.frames * 0.02, 1e-6);
    EXPECT_NEAR(r.p50Ms, 20, 0.01);
    EXPECT_NEAR(r.p95Ms, 20, 0.01);
    // The warm-up frames draw their cars too, though they are not in r.frames.
    EXPECT_EQ(view.cars, 4 * view.presents);
    EXPECT_NEAR(view.presents, 125, 1);
    EXPECT_EQ(view.texts.front(), "4 CARS   1 OF 3");
    EXPECT_NEAR(SceneCarsPerSecond(kBenchScenes[0], r), 200, 0.01);
    std::string log = LogSince(mark);
    EXPECT_NE(log.find(BenchSceneLine(kBenchScenes[0], r)), std::string::npos) << log;
    // The draw times are zero because the clock stands still between two presents.
    EXPECT_NE(log.find("benchmark draw: 4 CARS, p50 0.000 ms, p95 0.000 ms"), std::string::npos) << log;
}

// The real cars on a page of their own, the clock moved on by each present.
class tPageCarView : public tCarBenchView {
public:
    // The base is built without a page, and gets it in the body once page_ exists. SetPage is
    // given a plain pointer; page_ stays the owner.
    tPageCarView(TestMachine& tm, uint64_t frameNs)
        : tCarBenchView(), page_(tPage::CreateSize(320, 240, true)), tm_(tm), frameNs_(frameNs) {
        SetPage(page_.get());
    }
    void Present() override {
        presents++;
        tm_.machine().clock().Advance(frameNs_);
    }
    int32_t presents = 0;
    std::vector<tRect> rects;  // of the last frame
    std::unique_ptr<tPage> page_;

protected:
    // The list is emptied when the 17th car comes, not at the end of a frame, so after a run it
    // holds the whole last frame. This works just for a scene of 16 cars.
    void Drawn(const tRect& r) override {
        if (rects.size() == 16) rects.clear();
        rects.push_back(r);
    }

private:
    TestMachine& tm_;
    uint64_t frameNs_;
};

// The sample garage under res\, its units started, and the clock of tBenchMachine.
struct tGarageMachine : TestMachine {
    // The res folder is made first because fs::copy creates the target folder but not its parent.
    // The units start after the copies, so the files are in place for them, and the clock rate is
    // set last.
    tGarageMachine() {
        namespace fs = std::filesystem;
        fs::path res(QUORVEX_RES), to(folder.path());
        fs::create_directories(to / "res");
        for (const char* dir : {"data", "cars", "wheels"})
            fs::copy(res / dir, to / "res" / dir, fs::copy_options::recursive);
        fs::copy(res / "data", to / "data", fs::copy_options::recursive);
        tools::StartRaceSceneUnits();
        SetClockRate(double(machine().profile().cpu.clockHz));
    }
    ~tGarageMachine() { ClearGarage(); }
};

TEST(BenchScene, DrawsTheFourStandardCarsTurningInTheirCells) {
    tGarageMachine tm;
    tPageCarView view(tm, 20000000);
    uint32_t mark = LogLineCount();
    tSceneResult r;
    const tBenchScene& sixteen = kBenchScenes[1];
    ASSERT_TRUE(RunBenchScene(sixteen, 1.0, view, "16 CARS   2 OF 3", r));
    EXPECT_NEAR(r.frames, 50, 1);
    std::string log = LogSince(mark);
    EXPECT_NE(log.find(BenchSceneLine(sixteen, r)), std::string::npos) << log;
    EXPECT_NE(log.find("benchmark draw: 16 CARS, p50 "), std::string::npos) << log;

    // Every car of the last frame was drawn, inside the page, around its cell's point.
    ASSERT_EQ(view.rects.size(), 16u);
    tBenchLayout l = BenchLayout(sixteen, 320, 240, kBenchCarSizeFactor);
    const tPage& page = *view.page_;
    for (int32_t i = 0; i < 16; i++) {
        const tRect& rect = view.rects[size_t(i)];
        // 1.5 is the 0.5 s warm-up plus the 1 s measured, the end of the run. The checks use just
        // x and y, which do not change with time.
        tBenchCarPlace p = BenchCarPlace(sixteen, l, i, 1.5, 1.0);
        EXPECT_TRUE(RectContains(rect, int32_t(p.x), int32_t(p.y) - 4)) << i;
        int32_t lit = 0;
        // Counts the pixels that are not black. The mask leaves out the top byte, so a pixel with
        // nothing but that byte set does not count as drawn.
        for (int32_t y = rect.y; y < rect.y + rect.h; y++)
            for (int32_t x = rect.x; x < rect.x + rect.w; x++) lit += (page.Row(y)[x] & 0xFFFFFF) != 0;
        EXPECT_GT(lit, 40) << "car " << i;
    }
    // Car 0 and car 4 are the same car at other headings: their pictures differ.
    auto picture = [&](const tRect& r) {
        std::vector<uint32_t> px;
        for (int32_t y = 0; y < std::min(r.h, view.rects[4].h); y++)
            for (int32_t x = 0; x < std::min(r.w, view.rects[4].w); x++) px.push_back(page.Row(r.y + y)[r.x + x]);
        return px;
    };
    EXPECT_NE(picture(view.rects[0]), picture(view.rects[4]));
}

TEST(BenchResults, ScoresTheThreeScenesAndRestoresTheCaps) {
    tBenchMachine tm;
    // Set by hand before the run so that the checks after it can tell the caps were put back.
    QuorvexConfig.vsync = true;
    QuorvexConfig.fpsCap = 60;
    tClockView view(tm, 20000000);
    uint32_t mark = LogLineCount();
    int32_t score = tBenchResults::Show(false, &view);
    // 4, 16 and 4 cars at 50 frames a second: 200, 800 and 200 cars a second.
    EXPECT_EQ(score, 131);
    // The mean is (200 + 800 + 200) / 3 = 400, and 400 / 611 * 200 = 130.9 rounds to 131. The
    // stored outcome must agree with the returned score.
    EXPECT_EQ(LastBenchOutcome().score, 131);
    EXPECT_NEAR(LastBenchOutcome().meanCarsPerSecond, 400, 5);
    std::string log = LogSince(mark);
    EXPECT_NE(log.find("benchmark score 131 (P200 200), 400 cars/s, "), std::string::npos) << log;
    EXPECT_NE(log.find("benchmark: 4 BIG CARS, "), std::string::npos) << log;
    for (const char* want :
         {"16 CARS   2 OF 3", "BENCHMARK", "SCORE 131", "FPS", "P95 MS", "CARS/S", "50.0", "20.0", "800",
          "(REFERENCE: A REAL P200 MMX GETS A SCORE OF 200)", "[select] CONTINUE"})
        EXPECT_NE(std::find(view.texts.begin(), view.texts.end(), want), view.texts.end()) << want;
    EXPECT_TRUE(QuorvexConfig.vsync);
    EXPECT_EQ(QuorvexConfig.fpsCap, 60);

    // A key in the second scene: no results, score 0, the caps back.
    tClockView stopped(tm, 20000000);
    stopped.keyAfter = 200;
    mark = LogLineCount();
    EXPECT_EQ(tBenchResults::Show(false, &stopped), 0);
    EXPECT_EQ(LogSince(mark).find("benchmark score"), std::string::npos);
    EXPECT_EQ(std::find(stopped.texts.begin(), stopped.texts.end(), "BENCHMARK"), stopped.texts.end());
    EXPECT_TRUE(QuorvexConfig.vsync);
    // The settings are global, so the vsync and cap set above would otherwise stay for later
    // tests.
    QuorvexConfig = tQuorvexConfig();
}

TEST(BenchResults, MachineCheckRunsFourCarsForTwoSeconds) {
    tBenchMachine tm;
    tClockView view(tm, 10000000);  // 100 frames a second: 400 cars a second
    // 400 / 652 * 200 = 122.7, rounded to 123. The 2 s and the 0.5 s warm-up at 10 ms a frame make
    // the 250 presents.
    EXPECT_EQ(RunMachineCheck(&view), 123);
    EXPECT_NEAR(view.presents, 250, 1);
    EXPECT_EQ(view.texts.front(), "CHECKING THIS MACHINE");
    tClockView stopped(tm, 10000000);
    // Ten presents are 0.1 s, still in the warm-up, so nothing has been measured and the check
    // gives 0.
    stopped.keyAfter = 10;
    EXPECT_EQ(RunMachineCheck(&stopped), 0);
}

}  // namespace
