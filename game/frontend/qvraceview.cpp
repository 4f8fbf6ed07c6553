/*
 * Supplies the scene base for pages painted on a board of their own, and the race page with its
 * falling cars and dust. A board scene paints its page in Load, makes it the screen's canvas,
 * paints it again in each Update and detaches it in Leave. For the race page, Show fills the state
 * and sets its clock to zero; Step then advances scenery, grid, clock, landings and dust, and Draw
 * paints what they have reached. Show has to come before Draw, and again after Release, since both
 * drop or make the grid that Draw needs.
 */
#include "game/frontend/qvraceview.h"

#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vescreen.h"
#include "game/shell/qvconfigfile.h"
#include "game/track/qvscenery.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"

tBoardScene::tBoardScene() : board_(tPage::CreateCleared(320, 240)) {}

tBoardScene::~tBoardScene() {
    // The screen holds a plain pointer to the board, so it must let go before board_ is freed. The
    // comparison leaves the background alone when another page has already taken over.
    if (Screen && Screen->background == board_.get()) Screen->SetBackground(nullptr);
}

bool tBoardScene::Load() {
    // Painting before the board becomes the canvas gives the first frame a finished picture. Paint
    // is virtual, so a derived scene must have its state ready by the time it calls this Load.
    Paint(*board_);
    SetScreenCanvas(board_.get());
    if (Screen) Screen->SetViewOrigin(0, 0);
    return true;
}

void tBoardScene::Enter() { ClearKeyEvents(); }

void tBoardScene::Update(double seconds) {
    NoteFrameTime(seconds);
    Paint(*board_);
}

void tBoardScene::Draw() {
    if (Screen) Screen->RestoreAll();
}

void tBoardScene::Leave() {
    if (Screen && Screen->background == board_.get()) Screen->SetBackground(nullptr);
}

void PaintBackdrop(tPage& board) {
    tDrawContext c = InitDrawContext(board, dmCopy);
    // The shade deepens down the page in whole steps: row 0 is (16, 20, 44) and row 239 is (16,
    // 49, 83).
    for (int32_t y = 0; y < board.height; y++)
        HLine(c, tPoint{0, y}, board.width, MakeRGBA(16, 20 + y / 8, 44 + y / 6));
}

void PaintCentred(tPage& board, int32_t y, const std::string& text, bool big, RGBA colour) {
    tDrawContext t = InitDrawContext(board, dmBlend);
    DrawTextCentred(t, big ? MenuFont() : SmallFont(), colour, text, 0, y, board.width);
}

void PaintPromptCentred(tPage& board, int32_t y, const std::string& prompt, RGBA colour) {
    tDrawContext t = InitDrawContext(board, dmBlend);
    DrawHintTextAcross(t, SmallFont(), prompt, 0, board.width, y, colour, false);
}

// ---- the dust ----

float tDustSpray::Draw01() {
    // The unsigned product wraps at 32 bits, which the generator relies on. The top 24 bits over
    // 2^24 give a value from 0 up to but not including 1, exact in a float; from state 0 the first
    // draw is about 0.236.
    state_ = state_ * 1664525u + 1013904223u;
    return float(state_ >> 8) / 16777216.0f;
}

void tDustSpray::Burst(float cx, float cy) {
    for (int32_t s : {-1, 1})
        for (int32_t n = 1; n <= kDustPerSide; n++) {
            // A full pool ends the whole burst, not just one side. With 112 specks live, the left
            // side gets its 14 and the right side gets 2.
            if (int32_t(specks_.size()) >= kDustPool) return;
            tDustSpeck k;
            float side = float(s);
            k.x = cx + side * (16 + 14 * Draw01());
            k.y = cy + 4 * Draw01();
            // Specks leave sideways at 27 to 90 pixels a second and rise at 24 to 80, as y grows
            // downwards. The order of the draws fixes the pattern, so adding or moving one changes
            // every later speck.
            k.vx = side * 90 * (0.3f + 0.7f * Draw01());
            k.vy = -80 * (0.3f + 0.7f * Draw01());
            k.life = 0.5f;
            k.floor = (cy + 3) + 6 * Draw01();
            k.colour = n % 2 ? MakeRGBA(196, 170, 140) : MakeRGBA(226, 208, 184);
            specks_.push_back(k);
        }
}

void tDustSpray::Step(double seconds) {
    float dt = float(seconds);
    for (size_t i = 0; i < specks_.size();) {
        tDustSpeck& k = specks_[i];
        // Speed changes before position, so the pull already counts in this step. A speck rising
        // at 80 turns after about 0.19 seconds.
        k.vy += 420 * dt;
        k.x += k.vx * dt;
        k.y += k.vy * dt;
        k.life -= dt;
        if (k.life <= 0 || k.y >= k.floor) {
            // The last speck fills the gap and i stays put, so the speck moved here still gets its
            // own step. The order of the pool carries no meaning.
            specks_[i] = specks_.back();
            specks_.pop_back();
            continue;
        }
        i++;
    }
}

void tDustSpray::Draw(tPage& page) const {
    for (const tDustSpeck& k : specks_) {
        // Rounding down sends -0.5 to -1, which the bounds test rejects; plain truncation would
        // draw it in column 0.
        int32_t x = int32_t(std::floor(k.x)), y = int32_t(std::floor(k.y));
        if (x >= 0 && y >= 0 && x < page.width && y < page.height) page.PutPixel(x, y, k.colour);
    }
}

// ---- the race page ----

namespace {

constexpr int32_t kGridTop = 76;
constexpr int32_t kRoadTop = 168, kRoadHeight = 36, kCarRow = 196;
// In seconds: car i starts falling at 0.4 + 0.35 * i and lands 0.3 later, so cars 0, 1 and 2 touch
// down at 0.7, 1.05 and 1.4. Step and CarDrop both work from these, which keeps sound and picture
// together.
constexpr double kFirstDrop = 0.4, kDropGap = 0.35, kDropTime = 0.3;
constexpr float kDropHeight = 60;

// A car of the field as the page draws it: a low body in its main colour, the cabin in its
// second, a stripe of trim, two wheels; (x, y) is the middle of its wheels' bottom.
void PaintFieldCar(tPage& board, int32_t x, int32_t y, const std::array<RGBA, 3>& paint) {
    tDrawContext c = InitDrawContext(board, dmCopy);
    FillRect(c, tRect{x - 22, y - 13, 44, 8}, paint[0]);
    FillRect(c, tRect{x - 10, y - 19, 20, 6}, paint[1]);
    FillRect(c, tRect{x - 6, y - 18, 12, 3}, MakeRGBA(150, 190, 220));
    FillRect(c, tRect{x - 22, y - 10, 44, 2}, paint[2]);
    for (int32_t wx : {x - 13, x + 13}) {
        FillDisc(c, tPoint{wx, y - 4}, 4, MakeRGBA(24, 24, 28));
        FillDisc(c, tPoint{wx, y - 4}, 1, MakeRGBA(170, 170, 180));
    }
}

}  // namespace

std::string RaceTitle(int32_t race, int32_t races) {
    if (races <= 1) return "";
    return race >= races ? "FINAL" : "RACE " + IntToStr(race);
}

void tRaceView::Show(const tRaceShown& shown) {
    if (shown.race < 1 || shown.race > shown.races) Error("the race screen: no such race");
    shown_ = shown;
    // Brings paints to one per car, filling gaps with grey and dropping extras, so Draw and
    // Repaint can index it by car.
    shown_.paints.resize(shown_.cars.size(), {MakeRGBA(150, 150, 160), MakeRGBA(90, 90, 100), MakeRGBA(220, 220, 220)});
    grid_ = std::make_unique<tDriverGrid>(shown.roster);
    grid_->Select(0);
    // Every showing drops the field afresh, with the page's generator from its start.
    dust_ = tDustSpray();
    seconds_ = 0;
    landed_ = 0;
    // A round whose scenery is not here stands on the plain backdrop; the scenery loads in steps
    // while the page is up, and the same scenery again is kept.
    scenery_.Open(shown.scenery);
}

void tRaceView::ChangeCar(int32_t i, const std::string& car) {
    if (i < 0 || i >= int32_t(shown_.cars.size())) Error("the race screen: no such car to change");
    shown_.cars[size_t(i)] = car;
}

void tRaceView::Repaint(int32_t i, const std::array<RGBA, 3>& paint) {
    if (i < 0 || i >= int32_t(shown_.paints.size())) Error("the race screen: no such car to repaint");
    shown_.paints[size_t(i)] = paint;
}

tPoint tRaceView::CarSpot(int32_t i) const {
    tRect r = tDriverGrid::CardRect(16, kGridTop, i);
    return tPoint{r.x + r.w / 2, kCarRow};
}

float tRaceView::CarDrop(int32_t i) const {
    // t is the share of the fall done. Car 1 starts at 0.75, so at 0.9 seconds t is 0.5 and it
    // hangs 60 * (1 - 0.25) = 45 pixels up; squaring t makes it speed up as it falls.
    double t = (seconds_ - (kFirstDrop + kDropGap * i)) / kDropTime;
    if (t >= 1) return 0;
    if (t < 0) return -1;  // not dropped yet
    return kDropHeight * float(1 - t * t);
}

void StepSceneryLoad(tSceneryView& scenery, const char* page) {
    // The size is looked at on a call where LoadStep reports true, before the picture is relied on
    // to cover the board from its top left corner.
    if (!scenery.Loading() || !scenery.LoadStep(page)) return;
    const tPage& picture = scenery.Scenery()->Picture();
    if (picture.width != 320 || picture.height != 240)
        ErrorF("the race screen is laid out for a 320x240 scenery on a 320x240 screen; %s is %dx%d",
               {"scenery\\" + scenery.Name(), picture.width, picture.height});
}

void PaintSceneryOrBackdrop(tPage& board, tSceneryView& scenery, double seconds) {
    if (const tPage* picture = scenery.Compose(seconds)) DrawPageAt(InitDrawContext(board, dmCopy), *picture, tPoint{0, 0});
    else PaintBackdrop(board);
}

void tRaceView::Step(double seconds) {
    StepSceneryLoad(scenery_, "race page");
    if (grid_) grid_->Step(seconds);
    seconds_ += seconds;
    // Each car that touches down lands with a thud and, with particles on, a spray of dust.
    while (landed_ < int32_t(shown_.cars.size()) && seconds_ >= kFirstDrop + kDropGap * landed_ + kDropTime) {
        tPoint at = CarSpot(landed_);
        PlayNamedUISound("land", 0.6f);
        if (QuorvexConfig.particles) dust_.Burst(float(at.x), float(at.y));
        // Counting up here gives each car one thud per showing. One long frame can land several: a
        // clock going from 0 to 1.1 lands cars 0 and 1 in the same call.
        landed_++;
    }
    // Stepped after the landings, so a new burst already moves in the frame that made it.
    dust_.Step(seconds);
}

void tRaceView::Draw(tPage& board) {
    if (!grid_) Error("the race screen: Show comes before it goes on the screen");
    PaintSceneryOrBackdrop(board, scenery_, seconds_);
    PaintCentred(board, 8, "ROUND " + IntToStr(shown_.round), false, MakeRGBA(200, 210, 255));
    std::string title = RaceTitle(shown_.race, shown_.races);
    // A round of one race has an empty title, so the track's name takes the big line instead.
    PaintCentred(board, 22, title.empty() ? shown_.trackTitle : title, true, RGBAWhite());
    PaintCentred(board, 52, UntaggedText(shown_.trackTitle) + "   " + IntToStr(shown_.laps) + " LAPS", false,
                 MakeRGBA(255, 230, 150));
    // Tested first so the last try wins over the count. With three tries, try 1 shows nothing, try
    // 2 shows TRY 2 OF 3 and try 3 shows FINAL TRY; a single try is final at once.
    if (shown_.try_ >= shown_.tries) PaintCentred(board, 66, "FINAL TRY", false, MakeRGBA(255, 120, 100));
    else if (shown_.try_ > 1)
        PaintCentred(board, 66, "TRY " + IntToStr(shown_.try_) + " OF " + IntToStr(shown_.tries), false,
                     MakeRGBA(255, 200, 120));
    // The race is still to come, so the grid gets an empty place for each name.
    std::vector<std::string> places(shown_.names.size());
    grid_->Draw(board, 16, kGridTop, places, shown_.names);
    tDrawContext t = InitDrawContext(board, dmBlend);
    for (size_t i = 0; i < shown_.cars.size(); i++) {
        tRect r = tDriverGrid::CardRect(16, kGridTop, int32_t(i));
        DrawTextCentred(t, SmallFont(), MakeRGBA(180, 200, 230), UpperCase(shown_.cars[i]), r.x, r.y + r.h + 3, r.w);
    }
    // The road strip the field is dropped onto.
    FillRect(t, tRect{0, kRoadTop, 320, kRoadHeight}, MakeRGBA(40, 40, 48, 200));
    for (int32_t x = 4; x < 320; x += 24) FillRect(t, tRect{x, kRoadTop + kRoadHeight / 2, 12, 1}, MakeRGBA(230, 230, 200, 200));
    for (int32_t i = 0; i < int32_t(shown_.cars.size()); i++) {
        float drop = CarDrop(i);
        // A negative drop means the car's turn has not come, so it stays off the page; 0 means it
        // stands on the road.
        if (drop < 0) continue;
        tPoint at = CarSpot(i);
        PaintFieldCar(board, at.x, at.y - int32_t(drop), shown_.paints[size_t(i)]);
    }
    // Drawn after all the cars, so the specks pass in front of them.
    dust_.Draw(board);
    PaintPromptCentred(board, 222, "[select]: RACE   [back]: BACK   [special]: CAR", MakeRGBA(220, 220, 220));
}
