#include "game/frontend/qvraceview.h"

#include "engine/core/vedebug.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vescreen.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"

tBoardScene::tBoardScene() : board_(tPage::CreateCleared(320, 240)) {}

tBoardScene::~tBoardScene() {
    if (Screen && Screen->background == board_.get()) Screen->SetBackground(nullptr);
}

bool tBoardScene::Load() {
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
    for (int32_t y = 0; y < board.height; y++)
        HLine(c, tPoint{0, y}, board.width, MakeRGBA(16, 20 + y / 8, 44 + y / 6));
}

void PaintCentred(tPage& board, int32_t y, const std::string& text, bool big, RGBA colour) {
    tDrawContext t = InitDrawContext(board, dmBlend);
    DrawTextCentred(t, big ? MenuFont() : SmallFont(), colour, text, 0, y, board.width);
}

std::string RaceTitle(int32_t race, int32_t races) {
    if (races <= 1) return "";
    return race >= races ? "FINAL" : "RACE " + IntToStr(race);
}

void tRaceView::Show(const tRaceShown& shown) {
    if (shown.race < 1 || shown.race > shown.races) Error("the race screen: no such race");
    shown_ = shown;
    grid_ = std::make_unique<tDriverGrid>(shown.roster);
    grid_->Select(0);
}

void tRaceView::ChangeCar(int32_t i, const std::string& car) {
    if (i < 0 || i >= int32_t(shown_.cars.size())) Error("the race screen: no such car to change");
    shown_.cars[size_t(i)] = car;
}

void tRaceView::Step(double seconds) {
    if (grid_) grid_->Step(seconds);
}

void tRaceView::Draw(tPage& board) {
    if (!grid_) Error("the race screen: Show comes before it goes on the screen");
    PaintBackdrop(board);
    PaintCentred(board, 8, "ROUND " + IntToStr(shown_.round), false, MakeRGBA(200, 210, 255));
    std::string title = RaceTitle(shown_.race, shown_.races);
    PaintCentred(board, 22, title.empty() ? shown_.trackTitle : title, true, RGBAWhite());
    PaintCentred(board, 52, UntaggedText(shown_.trackTitle) + "   " + IntToStr(shown_.laps) + " LAPS", false,
                 MakeRGBA(255, 230, 150));
    if (shown_.try_ >= shown_.tries) PaintCentred(board, 66, "FINAL TRY", false, MakeRGBA(255, 120, 100));
    else if (shown_.try_ > 1)
        PaintCentred(board, 66, "TRY " + IntToStr(shown_.try_) + " OF " + IntToStr(shown_.tries), false,
                     MakeRGBA(255, 200, 120));
    std::vector<std::string> places(shown_.names.size());
    grid_->Draw(board, 16, 84, places, shown_.names);
    tDrawContext t = InitDrawContext(board, dmBlend);
    for (size_t i = 0; i < shown_.cars.size(); i++) {
        tRect r = tDriverGrid::CardRect(16, 84, int32_t(i));
        DrawTextCentred(t, SmallFont(), MakeRGBA(180, 200, 230), UpperCase(shown_.cars[i]), r.x, r.y + r.h + 4, r.w);
    }
    PaintCentred(board, 222, ExpandPrompt("[select]: RACE   [back]: BACK   [special]: CAR"), false, MakeRGBA(220, 220, 220));
}
