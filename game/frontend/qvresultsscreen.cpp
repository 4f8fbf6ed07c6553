/*
 * Draws the three pages that follow a championship race and ends each on a key press. A scene
 * turns the plain data it is given into its texts at construction, opens scenery and pictures in
 * Load, advances clocks in Update and paints from those in Paint. Text choice and tip picking are
 * free functions that need no scene. The race result page hands its rows to tResultsView, which
 * must be shown the results before it can draw them, while the round-over page keeps its own face,
 * medal and count of revealed codes. Picture files that fail to load leave a plainer page.
 */
#include "game/frontend/qvresultsscreen.h"

#include "engine/core/vedebug.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vescreen.h"
#include "engine/video/vep37.h"
#include "game/content/qvsecrets.h"
#include "game/race/qvraceover.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvprofile.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"

namespace {

// A tip with enabled false keeps its index and text but is passed over by DrawRoundTip.
struct tTip {
    const char* text;
    bool enabled;
};
const tTip kTips[kTipCount] = {
    {"TRY DIFFERENT CARS", true},
    {"MAKE USE OF YOUR SPECIAL", true},
    {"BRAKING BEFORE A CORNER CAN HELP", true},
    {"YOUR SPECIAL REFILLS AS YOU RACE", true},
    {"SPIN IN THE AIR TO FILL YOUR SPECIAL FASTER", false},
    {"YOU CAN RACE TRACKS YOU REACHED IN PRACTICE", true},
    {"A WELL TIMED NOS CAN MAKE OR BREAK A RACE", true},
};

// The colour is written as tags inside the text, so the result must go to a painter that reads
// tags.
std::string Highlight(const std::string& text) { return Format("<rgb(%d,%d,%d)>%s</rgb>", {255, 220, 90, text}); }

// Any first press of a key or a button this frame.
bool AnyPress() {
    bool pressed = false;
    // Runs until the queue is empty instead of stopping at the first press, so a second key of the
    // same frame is not left over for the next page. Repeats do not count, so a key still held
    // from the race does not skip the page.
    while (PollInput())
        if (FrameKeyEvent().key != 0 && !FrameKeyEvent().repeat) pressed = true;
    return pressed;
}

}  // namespace

// try_ is the number of the try just raced, counted from 1, so the attempt line names the one to
// come: after try 1 it reads ATTEMPT 2 OF 3. Only rvAgain fills attempt and finalAttempt; Paint
// takes an empty one as no line.
tResultTexts ResultTexts(tRaceVerdict v, bool last, int32_t try_) {
    tResultTexts t;
    switch (v) {
        case rvWon:
            t.title = "WELL DONE";
            t.line = last ? "YOU WIN THE ROUND." : "YOU PROGRESS TO THE NEXT TRACK.";
            t.prompt = last ? "[select]: CONTINUE" : "[select]: NEXT TRACK";
            break;
        case rvAgain:
            t.title = "NOT THIS TIME";
            t.line = last ? "WIN 1ST PLACE TO WIN THE ROUND." : "WIN 1ST PLACE TO PROGRESS.";
            t.prompt = "[select]: TRY AGAIN";
            t.attempt = "ATTEMPT " + IntToStr(try_ + 1) + " OF " + "3";
            if (try_ + 1 == kRaceTries) t.finalAttempt = "THIS IS YOUR FINAL ATTEMPT";
            break;
        case rvOut:
            t.title = "OUT OF TRIES";
            t.line = "THE ROUND IS LOST.";
            t.prompt = "[select]: CONTINUE";
            break;
    }
    return t;
}

tRaceResultsScene::tRaceResultsScene(const tResultsShown& shown)
    : shown_(shown), texts_(ResultTexts(shown.verdict, shown.lastRace, shown.try_)) {}

int32_t tRaceResultsScene::CelebrationTier() const {
    // Rank 1 gives tier 3, rank 2 tier 2 and rank 3 tier 1. Rank 0 or 4 gives 0, which switches
    // the celebration off in both Load and Draw.
    return shown_.recordRank >= 1 && shown_.recordRank <= 3 ? 4 - shown_.recordRank : 0;
}

bool tRaceResultsScene::Load() {
    // Show raises for a field of the wrong size, so it goes first, before the scenery is opened or
    // a sound is played.
    view_.Show(shown_);
    scenery_.Open(shown_.scenery);
    ResetRaceOver();
    seconds_ = 0;
    if (CelebrationTier() > 0)
        InfoF("results: the race's time is #%d on the track, the page celebrates", {shown_.recordRank});
    // A place among the track's best three: the page celebrates, the best with the record sound.
    if (shown_.recordRank == 1) PlayNamedUISound("record", 0.7f);
    return tBoardScene::Load();
}

void tRaceResultsScene::Leave() {
    // Load and Leave both reset the race-over effects, so confetti and rockets neither carry over
    // from before nor outlast the page.
    ResetRaceOver();
    tBoardScene::Leave();
}

void tRaceResultsScene::HandleInput() {
    if (!AnyPress()) return;
    PlayClick();
    EndPlayDefault(0);
}

void tRaceResultsScene::Update(double seconds) {
    seconds_ += seconds;
    view_.Step(seconds);
    StepSceneryLoad(scenery_, "results page");
    tBoardScene::Update(seconds);
}

void tRaceResultsScene::Paint(tPage& board) {
    PaintSceneryOrBackdrop(board, scenery_, seconds_);
    PaintCentred(board, 6, texts_.title, true, RGBAWhite());
    PaintCentred(board, 34, texts_.line, false, MakeRGBA(255, 230, 150));
    // The optional lines stack from here, 12 pixels each, and a missing one leaves no gap. With a
    // next track and an unlocked track they stand at 48 and 60; before a final attempt with no
    // unlock, the attempt is at 48 and the warning at 60.
    int32_t y = 48;
    if (shown_.verdict == rvWon && !shown_.nextTitle.empty()) {
        PaintCentred(board, y, "NEXT: " + UntaggedText(shown_.nextTitle), false, MakeRGBA(200, 220, 255));
        y += 12;
    }
    if (shown_.trackOpened) {
        PaintCentred(board, y, "TRACK UNLOCKED", false, MakeRGBA(150, 255, 150));
        y += 12;
    }
    if (!texts_.attempt.empty()) {
        PaintCentred(board, y, texts_.attempt, false, MakeRGBA(255, 200, 120));
        y += 12;
    }
    if (!texts_.finalAttempt.empty()) PaintCentred(board, y, texts_.finalAttempt, false, MakeRGBA(255, 120, 100));
    view_.Draw(board, 84);
    if (!shown_.codes.empty())
        PaintCentred(board, 208, "A CODE FOR YOU: " + UpperCase(SecretCode(shown_.codes[0]).banner), false,
                     MakeRGBA(150, 255, 150));
    PaintPromptCentred(board, 224, texts_.prompt, MakeRGBA(220, 220, 220));
}

void tRaceResultsScene::Draw() {
    tBoardScene::Draw();
    // Over the board on the screen, once the board is what the screen shows: confetti, then
    // the rockets and sparks.
    int32_t tier = CelebrationTier();
    // The null test on Screen must come before its background is read. The background differs from
    // this board while another page is showing, and the effects would then land on that page.
    if (tier == 0 || !Screen || Screen->background != board_.get()) return;
    DrawCelebrationBack(tier, seconds_);
    DrawCelebrationFront();
}

// ---- the round over ----

tRoundOverTexts RoundOverTexts(const tRoundOverShown& s) {
    // The order of the tests matters: first place wins over the other flags, and a round lost on
    // tries is told as such even when tied is also set. Only the last case reads the place, for
    // the points line.
    tRoundOverTexts t;
    bool won = s.place == 1;
    if (won) {
        t.title = "VICTORY";
        t.subtitle = Format("ROUND %d CHAMPION", {s.round});
    } else if (s.lostOnTries) {
        t.title = "NOT THIS TIME";
        t.subtitle = UntaggedText(s.trackTitle);
    } else if (s.tied) {
        t.title = "SO CLOSE, BUT NOT THIS TIME";
        t.subtitle = "LEVEL ON POINTS   " + UpperCase(UntaggedText(s.leader)) + " WINS THE ROUND";
    } else {
        t.title = "NOT THIS TIME";
        static const char* const kPlaces[5] = {"", "1ST", "2ND", "3RD", "4TH"};
        // The clamp keeps the index inside the table's named places, so a place of 5 reads as 4TH;
        // the empty entry 0 is never reached.
        t.subtitle = std::string(kPlaces[ClampInt(s.place, 1, 4)]) + " ON POINTS   " + UpperCase(UntaggedText(s.leader)) +
                     " WINS THE ROUND";
    }
    t.progress = Format("YOU MADE IT TO TRACK %d OUT OF %d %s.",
                        {s.reached, s.tracks, Highlight(won ? "AND WON THE ROUND" : "IN THIS ROUND")});
    t.prompt = s.lostOnTries ? "[select]: RESTART ROUND" : "[select]: CONTINUE";
    return t;
}

// An index out of range is clamped to the nearest tip here, whereas RoundTipEnabled answers false
// for it.
const char* RoundTip(int32_t index) { return kTips[ClampInt(index, 0, kTipCount - 1)].text; }
bool RoundTipEnabled(int32_t index) { return index >= 0 && index < kTipCount && kTips[index].enabled; }

int32_t DrawRoundTip() {
    int32_t enabled = 0;
    for (const tTip& t : kTips) enabled += t.enabled ? 1 : 0;
    // The draw is made among the enabled tips only, then walked back to a table index, so each has
    // the same chance. With entry 4 disabled, a pick of 4 counts down over entries 0 to 3, skips 4
    // and returns 5.
    int32_t pick = RandomInt(enabled);
    for (int32_t i = 0; i < kTipCount; i++)
        if (kTips[i].enabled && pick-- == 0) return i;
    return 0;
}

tPoint RoundOverMedalSpot(const tPage& medal) {
    // The face is centred on the 320 wide page with its top at 56, so its right edge is (320 +
    // width) / 2. A face 96 wide ends at 208 and the medal starts at 224. Half the height
    // difference levels the middles, also for a medal taller than the face.
    return tPoint{(320 + FaceWidth(8)) / 2 + 16, 56 + (FaceHeight(8) - medal.height) / 2};
}

tRoundOverScene::tRoundOverScene(const tRoundOverShown& shown) : shown_(shown), texts_(RoundOverTexts(shown)) {
    // Only a won page keeps the codes.
    if (shown_.place != 1) shown_.codes.clear();
}

bool tRoundOverScene::Load() {
    scenery_.Open(shown_.scenery);
    // Seconds until the licence line changes from the old tier to the new one. A promotion won
    // with the round holds the old licence longer, so the change is noticed.
    wait_ = shown_.place == 1 && shown_.newTier > shown_.tier ? 2.8 : 1.0;
    tip_ = DrawRoundTip();
    // A roster of -1 means no driver: face_ stays null, and Update and Paint test for that.
    if (shown_.roster >= 0) {
        face_ = tDriverFace::Create(ResPath("drivers\\drivers.ini"), shown_.roster);
        face_->SetSkillOutfit(shown_.place == 1 ? shown_.newTier : shown_.tier);
        face_->React(shown_.place == 1 ? deChampionshipWon : deChampionshipLost);
    }
    // A place on points earns its medal; a round lost on tries none.
    medal_.reset();
    if (int32_t m = ResultMedal(shown_.place, shown_.lostOnTries)) {
        std::string path = ResPath("gfx\\medal" + IntToStr(m) + ".p37");
        // A medal file that is missing or cannot be read costs only the medal; the page still
        // opens.
        try {
            if (FileExists(path)) medal_ = LoadP37File(path);
        } catch (const Exception& e) {
            Warn("round over: " + e.Message());
        }
    }
    return tBoardScene::Load();
}

void tRoundOverScene::HandleInput() {
    if (!AnyPress()) return;
    PlayClick();
    // Each press reveals one code until all are out, and only the next one leaves. With two codes
    // the third press ends the page; with none the first does.
    if (revealed_ < int32_t(shown_.codes.size())) {
        revealed_++;
        PlayNamedUISound("gotcode", 1.0f);
        return;
    }
    EndPlayDefault(0);
}

void tRoundOverScene::Update(double seconds) {
    seconds_ += seconds;
    if (face_) face_->Advance(seconds);
    StepSceneryLoad(scenery_, "round-over page");
    tBoardScene::Update(seconds);
}

void tRoundOverScene::Paint(tPage& board) {
    PaintSceneryOrBackdrop(board, scenery_, seconds_);
    PaintCentred(board, 10, texts_.title, true, RGBAWhite());
    PaintCentred(board, 40, texts_.subtitle, false, MakeRGBA(255, 230, 150));
    if (face_) face_->DrawFaceScaled(board, (320 - FaceWidth(8)) / 2, 56, 8);
    if (medal_)
        DrawPageAt(CopyDrawContext(InitDrawContext(board, dmCopy), dmBlend), *medal_, RoundOverMedalSpot(*medal_));
    // The tier is chosen afresh at each paint from the page's clock, so the licence text changes
    // in place once wait_ has passed.
    int32_t tier = seconds_ >= wait_ ? shown_.newTier : shown_.tier;
    PaintCentred(board, 136, Format("DRIVER'S LICENSE: %s", {UpperCase(LicenceName(tier))}), false,
                 MakeRGBA(200, 220, 255));
    PaintCentred(board, 150, texts_.progress, false, RGBAWhite());
    for (int32_t i = 0; i < revealed_ && i < int32_t(shown_.codes.size()); i++)
        PaintCentred(board, 164 + 12 * i, "CODE: " + UpperCase(SecretCode(shown_.codes[size_t(i)]).code), false,
                     MakeRGBA(150, 255, 150));
    tDrawContext c = InitDrawContext(board, dmCopy);
    FillRect(c, tRect{20, 196, 280, 18}, MakeRGBA(30, 36, 56));
    PaintCentred(board, 200, RoundTip(tip_), false, MakeRGBA(230, 230, 230));
    PaintPromptCentred(board, 224, texts_.prompt, MakeRGBA(220, 220, 220));
}

// ---- thanks ----

bool tThanksScene::Load() {
    // Any load failure is swallowed, as the backdrop and the words make a complete page without
    // the picture.
    try {
        picture_ = LoadP37File(ResPath("gfx\\thanks.p37"));
    } catch (const Exception&) {
        picture_.reset();
    }
    return tBoardScene::Load();
}

void tThanksScene::HandleInput() {
    // Unlike the two result pages, this one takes only select or back, not any key.
    if (!AnyActionPressed({gaSelect, gaBack})) return;
    PlayClick();
    EndPlayDefault(0);
}

void tThanksScene::Paint(tPage& board) {
    PaintBackdrop(board);
    if (picture_) DrawPageAt(InitDrawContext(board, dmCopy), *picture_, tPoint{0, 0});
    PaintCentred(board, 110, "THANKS FOR PLAYING", true, RGBAWhite());
}
