/*
 * Draws grids of turning cars for a set time, measures the frames and turns cars per second into a
 * score against a reference rate. RunBenchScene is the loop both entry points share: it takes each
 * car's place from BenchCarPlace, draws through a tBenchView and asks for an interruption after
 * each frame is presented. tBenchResults::Show runs all the scenes, records the outcome and may
 * show a results page, while RunMachineCheck runs the first scene with a frame limit. Both hold a
 * tUncapped, so that vsync and the frame cap do not set the measured speed.
 */
#include "game/diag/qvbenchscreen.h"
#include "game/diag/qvtelemetry.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/veinfo.h"
#include "engine/core/vestats.h"
#include "engine/core/veutils.h"
#include "engine/resources/veresources.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/ui/vekeytime.h"
#include "engine/video/vescreen.h"
#include "game/content/qvgarage.h"
#include "game/render/qvcardraw.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvinputs.h"
#include "platform/pc/runtime.h"

const tBenchScene kBenchScenes[kBenchSceneCount] = {
    {"4 CARS", 2, 2, 1.0f},
    {"16 CARS", 4, 4, 1.0f},
    {"4 BIG CARS", 2, 2, 2.0f},
};

namespace {

constexpr int32_t kSampleCapacity = 1024;
constexpr double kBenchCarsPerSecond = 611;  // the three scenes' mean on the reference machine
constexpr double kCheckCarsPerSecond = 652;  // "4 CARS" alone on the reference machine

// Replaced only by a completed Show; an interrupted run leaves the previous outcome in place.
tBenchOutcome gOutcome;

// A first press of select (select only) or of select or back (either).
bool MenuKeyTaken(bool selectOnly) {
    bool taken = false;
    // The loop goes on after a hit until the input is used up, so a second press in the same frame
    // is not left for the next call.
    while (PollInput())
        if (ActionPressed(gaSelect) || (!selectOnly && ActionPressed(gaBack))) taken = true;
    return taken;
}

// The screen's canvas, flipped once a frame, with the menu's keys read after each flip.
class tScreenBenchView : public tCarBenchView {
public:
    tScreenBenchView() : tCarBenchView(Screen ? Screen->canvas.get() : nullptr) {}
    void Clear() override {
        // The canvas is fetched again at each clear, so a changed canvas or a missing screen is
        // noticed. Without a screen the page is null and DrawCar does nothing.
        SetPage(Screen ? Screen->canvas.get() : nullptr);
        if (Screen) Screen->Clear();
    }
    void Present() override {
        if (Screen) Screen->Flip();
        KeyTimeBeginFrame();
    }
    // A key of the menu's, or the host asking the game to quit (its window closed).
    bool Interrupted() override { return MenuKeyTaken(false) || pc::QuitRequested(); }
    void WaitForSelect() override {
        // Drops the presses made before the page was shown, which would otherwise dismiss it at
        // once.
        ClearKeyEvents();
        // Presents at least once and goes on presenting while it waits; back does not end the
        // wait.
        do Present();
        while (!MenuKeyTaken(true));
    }

protected:
    // Cars are drawn straight into the canvas, so the screen has to be told which rectangle
    // changed.
    void Drawn(const tRect& r) override {
        if (Screen) Screen->MarkDirty(r, csUpload | csDrawn);
    }
};

// Vsync and the frame cap are off while the benchmark runs.
class tUncapped {
public:
    // The old values are saved before they are overwritten, and the destructor puts them back on
    // every way out of the scope, an interrupted run's early return included.
    tUncapped() : vsync_(QuorvexConfig.vsync), cap_(QuorvexConfig.fpsCap) {
        QuorvexConfig.vsync = false;
        QuorvexConfig.fpsCap = 0;
    }
    ~tUncapped() {
        QuorvexConfig.vsync = vsync_;
        QuorvexConfig.fpsCap = cap_;
    }
    // A copy would restore the settings a second time, perhaps after they had been changed again.
    tUncapped(const tUncapped&) = delete;
    tUncapped& operator=(const tUncapped&) = delete;

private:
    bool vsync_;
    int32_t cap_;
};

// Whole microseconds held within 0 to 2147483647: 0.0165 s gives 16500, and a negative time gives
// 0. The upper bound is tested before rounding, because a larger value would not fit the result.
int32_t Micros(double seconds) {
    double us = seconds * 1e6;
    return us >= 2147483647.0 ? 2147483647 : int32_t(std::lround(us < 0 ? 0 : us));
}

}  // namespace

// ---- the cars drawn ----

tCarBenchView::tCarBenchView(tPage* page) : page_(page), view_(CarPreviewMatrix(kBenchYaw, kBenchPitch)) {}

// Defined here because the header only declares tResourceSet and tCarLook, and the unique pointers
// need the full types to delete them.
tCarBenchView::~tCarBenchView() = default;

// Without a page the size is taken as 320 by 240, at which BenchLayout's scale is 1.
int32_t tCarBenchView::Width() const { return page_ ? page_->width : 320; }

int32_t tCarBenchView::Height() const { return page_ ? page_->height : 240; }

void tCarBenchView::PrepareCars() {
    // Each scene calls this, but the cars are built only the first time. With an empty garage
    // there are no looks, and DrawCar then draws nothing.
    if (!looks_.empty() || GarageCars().empty()) return;
    // Kept as a member so that the built cars stay held while the looks made from them are in use.
    set_ = std::make_unique<tResourceSet>("benchmark");
    std::vector<tResEntry*> entries;
    int32_t count = int32_t(GarageCars().size());
    // A garage of fewer than four cars is gone round again: three cars give 0, 1, 2, 0.
    for (int32_t i = 0; i < kBenchCars; i++)
        entries.push_back(set_->Require0(rkCar, i % count, CarPaintKey(0, -1)));
    set_->LoadNow(0);
    for (tResEntry* e : entries) {
        looks_.push_back(std::make_unique<tCarLook>());
        SetupCarDrawing(*looks_.back(), *e->UseAs<tBuiltCar>(), HandedSettings.display.cars);
    }
}

void tCarBenchView::Clear() {
    if (page_) std::fill(page_->pixels, page_->pixels + page_->PixelCount(), 0u);
}

void tCarBenchView::DrawCar(const tBenchCarPlace& p, float size) {
    if (!page_ || looks_.empty()) return;
    // The remainder keeps the index inside looks_, whatever car number the place carries.
    tCarLook& look = *looks_[size_t(p.car) % looks_.size()];
    tRect r = DrawCarUnderView(*page_, look, view_, p.x, p.y, p.heading, size);
    if (!RectEmpty(r)) Drawn(r);
}

// ---- the scenes ----

tBenchLayout BenchLayout(const tBenchScene& scene, int32_t w, int32_t h, float carSizeFactor) {
    tBenchLayout l;
    // Sizes follow the width alone, with 320 as scale 1. At 640 by 480 the scale is 2 and the top
    // band 32, so a 4 by 4 scene has cells 160 wide and 112 high.
    float s = float(w) / 320;
    l.carSize = carSizeFactor * scene.scale * s;
    l.topBand = int32_t(std::lround(16 * s));
    l.cellWidth = float(w) / float(scene.columns);
    l.cellHeight = float(h - l.topBand) / float(scene.rows);
    return l;
}

tBenchCarPlace BenchCarPlace(const tBenchScene& scene, const tBenchLayout& l, int32_t i, double t,
                             double duration) {
    tBenchCarPlace p;
    p.car = i % 4;
    // Cars fill the grid row by row, each centred across its cell and a little below its middle.
    // In that 640 by 480 layout car 5 is in column 1 of row 1, at x 240 and y 211.2.
    p.x = (float(i % scene.columns) + 0.5f) * l.cellWidth;
    p.y = float(l.topBand) + (float(i / scene.columns) + 0.6f) * l.cellHeight;
    double d = (i % 2 == 0) ? 1 : -1;
    // Each car makes one full turn in duration seconds, even ones one way and odd ones the other.
    // The 0.7 step gives neighbours different headings, and car i stands at 0.7 * i when the
    // warm-up time is over.
    p.heading = float(0.7 * i + (t - kBenchWarmUp) * 2 * kPi * d / duration);
    return p;
}

double SceneCarsPerSecond(const tBenchScene& scene, const tSceneResult& r) {
    // A scene with no measured time scores 0. Otherwise 300 frames of 16 cars in 5 s make 960 cars
    // per second.
    if (r.seconds <= 0) return 0;
    return double(scene.columns) * scene.rows * r.frames / r.seconds;
}

// The floor under the seconds avoids a division by zero; no frames still gives 0.
double SceneFramesPerSecond(const tSceneResult& r) { return r.frames / std::max(r.seconds, 1e-6); }

int32_t BenchScore(const double cps[kBenchSceneCount], double& mean) {
    // The mean is an output and is reset here, so its old value does not matter. Rates of 500, 600
    // and 733 average 611 and score 200; twice that mean scores 400.
    mean = 0;
    for (int32_t k = 0; k < kBenchSceneCount; k++) mean += cps[k];
    mean /= kBenchSceneCount;
    return int32_t(std::lround(mean * kBenchReferenceScore / kBenchCarsPerSecond));
}

// The check has its own reference rate because it runs one scene, not three: 652 cars per second
// score 200 and 326 score 100.
int32_t MachineCheckScore(double cps) {
    return int32_t(std::lround(cps * kBenchReferenceScore / kCheckCarsPerSecond));
}

std::string BenchSceneLine(const tBenchScene& scene, const tSceneResult& r) {
    return Format("benchmark: %s, %d frames in %.2fs, %.1f fps, p50 %.1f ms, p95 %.1f ms, %.0f cars",
                  {scene.name, r.frames, r.seconds, SceneFramesPerSecond(r), r.p50Ms, r.p95Ms,
                   SceneCarsPerSecond(scene, r)});
}

std::string BenchDrawLine(const tBenchScene& scene, double p50Ms, double p95Ms) {
    return Format("benchmark draw: %s, p50 %.3f ms, p95 %.3f ms", {scene.name, p50Ms, p95Ms});
}

bool RunBenchScene(const tBenchScene& scene, double duration, tBenchView& view, const std::string& title,
                   tSceneResult& result, int32_t maxFrames) {
    result = tSceneResult();
    int32_t warmFrames = 0;
    // Done before the clock starts, so building the cars is not counted in the scene's time.
    view.PrepareCars();
    tBenchLayout layout = BenchLayout(scene, view.Width(), view.Height(), kBenchCarSizeFactor);
    tSampleSet frameTimes, drawTimes;
    frameTimes.Init(kSampleCapacity);
    drawTimes.Init(kSampleCapacity);
    int32_t cars = scene.columns * scene.rows;
    double start = GetSec(), last = start;
    for (;;) {
        double now = GetSec();
        // The time since the previous pass began, so a measured pass books the frame before it; on
        // the first pass it is about 0.
        double t = now - start, frameTime = now - last;
        last = now;
        if (t >= duration + kBenchWarmUp) break;
        if (maxFrames > 0 && result.frames >= maxFrames) break;
        // With maxFrames at 240 the warm-up ends after 30 frames or half a second, whichever comes
        // first. Without a limit only the time counts.
        bool warmedUp = t >= kBenchWarmUp || (maxFrames > 0 && warmFrames >= maxFrames / 8);
        // A limit below 8 makes the eighth 0 and ends the warm-up at once; the second test still
        // keeps out passes made before the clock has moved.
        bool measured = warmedUp && now > start;
        if (!measured) warmFrames++;
        if (measured) {
            result.frames += 1;
            result.seconds += frameTime;
            frameTimes.Add(Micros(frameTime));
        }
        view.Clear();
        double drawStart = GetSec();
        for (int32_t i = 0; i < cars; i++)
            view.DrawCar(BenchCarPlace(scene, layout, i, t, duration), layout.carSize);
        // Covers the cars alone: clearing, text and presenting fall outside it but are part of the
        // frame time.
        if (measured) drawTimes.Add(Micros(GetSec() - drawStart));
        view.Text(title, 4, 2);
        view.Text(IntToStr(result.frames), view.Width() - 40, 2);
        view.Present();
        // An interrupted scene logs nothing and leaves the percentiles at 0, so its result should
        // not be used.
        if (view.Interrupted()) return false;
    }
    // The samples are in microseconds, hence the division to get milliseconds.
    result.p50Ms = frameTimes.Percentile(50) / 1000.0;
    result.p95Ms = frameTimes.Percentile(95) / 1000.0;
    Info(BenchSceneLine(scene, result));
    Info(BenchDrawLine(scene, drawTimes.Percentile(50) / 1000.0, drawTimes.Percentile(95) / 1000.0));
    return true;
}

std::vector<std::string> BenchResultTexts(int32_t score, const tSceneResult results[kBenchSceneCount]) {
    // Show finds these by position: five leading texts, then three for each scene, then two
    // closing ones, 16 in all. A change of order here has to be made there too.
    std::vector<std::string> texts = {"BENCHMARK", Format("SCORE %d", {score}), "FPS", "P95 MS", "CARS/S"};
    for (int32_t k = 0; k < kBenchSceneCount; k++) {
        texts.push_back(Format("%.1f", {SceneFramesPerSecond(results[k])}));
        texts.push_back(Format("%.1f", {results[k].p95Ms}));
        texts.push_back(Format("%.0f", {SceneCarsPerSecond(kBenchScenes[k], results[k])}));
    }
    texts.push_back(Format("(REFERENCE: A REAL P200 MMX GETS A SCORE OF %d)", {kBenchReferenceScore}));
    texts.push_back("[select] CONTINUE");
    return texts;
}

const tBenchOutcome& LastBenchOutcome() { return gOutcome; }

int32_t tBenchResults::Show(bool quiet, tBenchView* given) {
    tScreenBenchView screenView;
    tBenchView& view = given ? *given : screenView;
    tSceneResult results[kBenchSceneCount];
    double cps[kBenchSceneCount];
    {
        // The inner scope ends before the results page, which is therefore shown with the user's
        // own vsync and frame cap.
        tUncapped uncapped;
        view.Clear();
        for (int32_t k = 0; k < kBenchSceneCount; k++) {
            std::string title = Format("%s   %d OF %d", {kBenchScenes[k].name, k + 1, kBenchSceneCount});
            if (!RunBenchScene(kBenchScenes[k], kBenchSceneSeconds, view, title, results[k])) return 0;
            cps[k] = SceneCarsPerSecond(kBenchScenes[k], results[k]);
        }
    }
    tBenchOutcome o;
    o.score = BenchScore(cps, o.meanCarsPerSecond);
    o.scoreLine = Format("benchmark score %d (P200 %d), %.0f cars/s, %.0f MHz",
                         {o.score, kBenchReferenceScore, o.meanCarsPerSecond, MachineInfo.clock});
    for (int32_t k = 0; k < kBenchSceneCount; k++) o.scenes[k] = results[k];
    Info(o.scoreLine);
    gOutcome = o;
    TelemetryBenchmark(o.score, o.meanCarsPerSecond);
    // Quiet leaves out only the page; the log line, the stored outcome and the telemetry have
    // already been dealt with.
    if (!quiet) {
        view.Clear();
        std::vector<std::string> texts = BenchResultTexts(o.score, results);
        // Heads at x = 30, 123 and 260 of the panel, one row per scene under them.
        const int32_t columns[3] = {30, 123, 260};
        view.Text(texts[0], 30, 20);
        view.Text(texts[1], 30, 40);
        for (int32_t c = 0; c < 3; c++) view.Text(texts[size_t(2 + c)], columns[c], 64);
        // Scene k's row starts at text 5 + 3 * k, so the P95 of the third scene is text 12; the
        // rows stand at y 80, 96 and 112.
        for (int32_t k = 0; k < kBenchSceneCount; k++)
            for (int32_t c = 0; c < 3; c++) view.Text(texts[size_t(5 + 3 * k + c)], columns[c], 80 + 16 * k);
        view.Text(texts[texts.size() - 2], 30, 140);
        view.Text(texts.back(), 30, 160);
        view.Present();
        view.WaitForSelect();
    }
    return o.score;
}

int32_t RunMachineCheck(tBenchView* given) {
    tScreenBenchView screenView;
    tBenchView& view = given ? *given : screenView;
    tUncapped uncapped;
    view.Clear();
    view.Text("CHECKING THIS MACHINE", 4, 2);
    tSceneResult r;
    if (!RunBenchScene(kBenchScenes[0], kMachineCheckSeconds, view, "CHECKING THIS MACHINE", r, kMachineCheckFrames))
        return 0;
    // Only the score is returned; LastBenchOutcome is not touched by the check.
    return MachineCheckScore(SceneCarsPerSecond(kBenchScenes[0], r));
}
