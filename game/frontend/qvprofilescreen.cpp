/*
 * Runs the way into a championship, the choice of a new driver, and the profile page with its
 * codes, rename, restart and delete. PlayChampionship resumes a saved round when it can, otherwise
 * plays the driver scene if needed and then the car scene before the rounds start. The profile
 * page works as layers over one set of buttons: code windows, a text box and a yes/no question,
 * with input going to the open layer first. Its figures are rebuilt from the profile at each
 * paint, so a change shows without a refresh.
 */
#include "game/frontend/qvprofilescreen.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vescreen.h"
#include "game/content/qvdrivers.h"
#include "game/content/qvgarage.h"
#include "game/content/qvpackage.h"
#include "game/content/qvsecrets.h"
#include "game/diag/qvtelemetry.h"
#include "game/frontend/qvplayerscreen.h"
#include "game/frontend/qvracescreen.h"
#include "game/frontend/qvroundsave.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvprofile.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvlayoutwindow.h"
#include "game/ui/qvstage.h"

namespace {

// Compares whole words without regard to case, so a code that is only part of a longer word does
// not match.
bool HasWordOf(const std::string& words, const std::string& word) {
    for (const std::string& w : SplitWords(words))
        if (LowerCase(w) == LowerCase(word)) return true;
    return false;
}

// The codes the profile holds, in table order and upper case.
tStrings HeldCodes() {
    tStrings codes;
    // Either mark is enough: bit i of the given mask, or the code's word among the profile's
    // secrets. Testing both in one condition lists a code once even when it has both marks.
    for (int32_t i = 0; i < kSecretCodeCount; i++)
        if (Profile().given & (1u << i) || HasWordOf(ProfileSecrets(), SecretCode(i).code))
            codes.push_back(UpperCase(SecretCode(i).code));
    return codes;
}

// Must run before FindDriver or an index into Drivers() is used; repeated calls do nothing once
// the drivers are loaded.
void EnsureDrivers() {
    if (!DriversLoaded()) LoadDrivers(ResPath("paints.ini"), ResPath("drivers\\drivers.ini"));
}

}  // namespace

// Drivers and rounds are set up first because the checks below look up drivers and count rounds.
// RunRounds gets true when a saved round is resumed and false for a fresh start. Backing out of
// either scene returns before any round runs.
void PlayChampionship() {
    EnsureDrivers();
    // The package table, unless the start chose it already.
    if (PackageRounds().empty()) SelectPackage();
    // A round number from the configuration passes over the saved round, but the driver and car
    // scenes below still apply.
    if (QuorvexConfig.round > 0) {
        if (QuorvexConfig.round > RoundCount())
            ErrorF("--round=%d: the championship has %d rounds", {QuorvexConfig.round, RoundCount()});
    } else {
        tSavedRound saved;
        if (LoadSavedRound(saved)) {
            // Both names must still resolve to loaded data. If either is unknown, control drops to
            // the new championship below after the warning.
            if (FindDriver(saved.driver) >= 0 && FindCar(saved.car) >= 0) {
                // The car's profile paint is the base, and the saved fields are laid over it. The
                // scheme is held to 0 to 2, so a saved 5 becomes 2.
                tPlayerPaint paint = ProfilePaintFor(saved.car);
                paint.custom = saved.painted;
                paint.scheme = int32_t(ClampInt(saved.scheme, 0, 2));
                paint.main = saved.colours[0];
                paint.second = saved.colours[1];
                paint.trim = saved.colours[2];
                SetPaint(paint);
                RunRounds(true);
                return;
            }
            Warn("championship: profile.ini names a driver or a car this game does not have; a new one starts");
        }
    }
    // The driver scene is passed over when the profile already has a portrait that names a known
    // driver.
    if (!HasProfile() || FindDriver(Profile().portrait) < 0) {
        tNewDriverScene driver;
        if (!driver.Run()) return;
    }
    tPlayerScene player;
    if (!player.Run()) return;
    InfoF("championship: starts in the %s, hard mode %d", {Profile().car, HardMode() ? 1 : 0});
    TelemetryChampionshipStart(Profile().car, HardMode());
    RunRounds(false);
}

// ---- the new driver ----

bool tNewDriverScene::Load() {
    Info("profile: begin");
    EnsureDrivers();
    // drivers_ holds indexes into Drivers(), while the grid's selection is a place in drivers_.
    // Keep the two apart: a selection must go through drivers_ before it reaches the driver table.
    drivers_ = PickableDrivers();
    grid_ = std::make_unique<tDriverGrid>(drivers_);
    grid_->Select(0);
    return tBoardScene::Load();
}

void tNewDriverScene::HandleInput() {
    while (PollInput()) {
        // An input the grid used to move the selection is finished with, so it is not tested for
        // select or back as well.
        if (grid_->MoveSelection()) continue;
        if (ActionPressed(gaSelect) && grid_->Selection() >= 0) {
            PlayClick();
            chosen_ = drivers_[size_t(grid_->Selection())];
            const tDriver& d = Drivers()[size_t(chosen_)];
            if (!HasProfile()) {
                // A name is set only when no profile exists, so changing a lost portrait keeps the
                // player's own name. An empty or "Racer" configured name gives way to the driver's
                // name, and the result is cut to kProfileNameMax.
                std::string name = QuorvexConfig.name.empty() || QuorvexConfig.name == "Racer" ? d.name : QuorvexConfig.name;
                SetPlayerName(name.substr(0, size_t(kProfileNameMax)));
            }
            SetProfilePortrait(d.id);
            EndPlayDefault(1);
            return;
        }
        if (ActionPressed(gaBack)) {
            PlayClick();
            EndPlayDefault(0);
            return;
        }
    }
}

void tNewDriverScene::Update(double seconds) {
    grid_->Step(seconds);
    tBoardScene::Update(seconds);
}

void tNewDriverScene::Paint(tPage& board) {
    PaintBackdrop(board);
    PaintCentred(board, 10, "SELECT DRIVER", true, RGBAWhite());
    std::vector<std::string> names;
    for (int32_t d : drivers_) names.push_back(Drivers()[size_t(d)].name);
    if (grid_) grid_->Draw(board, 16, 44, std::vector<std::string>(drivers_.size()), names);
    PaintPromptCentred(board, 224, "[select]: OK   [back]: BACK", MakeRGBA(220, 220, 220));
}

bool tNewDriverScene::Run() {
    GetQvxStage().Play(this, nullptr, -1);
    // chosen_ is set only on select, so backing out of the scene gives false.
    return chosen_ >= 0;
}

// ---- the profile page ----

tProfileFigures ProfileFigures() {
    const tProfile& p = Profile();
    tProfileFigures f;
    f.name = UpperCase(PlayerName());
    f.licence = LicenceName(ProfileSkillTier());
    f.races = IntToStr(p.races);
    f.wins = IntToStr(p.wins);
    f.championships = IntToStr(p.rounds) + " RUN, " + IntToStr(p.roundwins);
    // The round's first track is the fallback; a saved round with a valid race number replaces it
    // below.
    std::string track = ProfileRoundFirstTrack();
    tSavedRound saved;
    if (ParseSavedRound(ProfileOtherLines(), saved)) {
        const std::vector<std::string>& tracks = RoundTracks(saved.round);
        // Races count from 1 and the list from 0, so race 3 reads tracks[2]. A number outside the
        // list keeps the fallback track.
        if (saved.race >= 1 && saved.race <= int32_t(tracks.size())) track = tracks[size_t(saved.race - 1)];
    }
    f.currentRace = track.empty() ? "NONE" : RoundTrackTitle(track);
    // The races done: every race of the rounds passed, and the races won in the round under way.
    int32_t total = 0, done = 0;
    // With three rounds of 4 races, furthest 1 and a save at round 2 race 3, total is 12 and done
    // is 4 here, then 6 after the saved round is added: 50%.
    for (int32_t r = 1; r <= RoundCount(); r++) {
        total += RoundTrack(r);
        if (r <= p.furthest) done += RoundTrack(r);
    }
    // The race under way is not done yet, hence the minus one. A saved round at or below furthest
    // is left out, as its races were counted in the loop.
    if (!saved.drivers.empty() && saved.round > p.furthest) done += std::max(saved.race - 1, 0);
    // The zero test prevents a division by zero, and min keeps the figure at 100% or less. The
    // product is taken in 64 bits before dividing and the fraction is dropped: 5 of 12 gives 41%.
    f.progress = total == 0 ? "NONE" : IntToStr(int64_t(std::min(done, total)) * 100 / total) + "%";
    for (const tProfileRecord& r : p.records) {
        std::string track, laps;
        // A record key holds track and laps around a slash; a key that does not split is left out
        // of the list.
        if (!SplitAt(r.key, '/', track, laps)) continue;
        f.records += (f.records.empty() ? "" : ", ") + RoundTrackTitle(track) + " " + laps + " LAPS";
    }
    if (f.records.empty()) f.records = "NONE";
    for (const std::string& code : HeldCodes()) f.codes += (f.codes.empty() ? "" : " ") + code;
    if (f.codes.empty()) f.codes = "NONE";
    return f;
}

tProfileScene::tProfileScene() = default;
tProfileScene::~tProfileScene() = default;

namespace {

constexpr const char* kCodeLayout = "ui\\code.ui";
constexpr const char* kCodesLayout = "ui\\codes.ui";
constexpr const char* kTypeCodeLayout = "ui\\typecode.ui";

}  // namespace

bool tProfileScene::Load() {
    Info("profile page: begin");
    // Three ways to type a code, in order: the first layout, the letter-box layout if the first
    // loads without an edit named "code", and the page's own text box if codeLayout_ ends up null.
    // HandleInput picks between window and text box by that pointer alone.
    codeLayout_ = LoadGameLayout(kCodeLayout);
    if (codeLayout_ && !codeLayout_->PartIs("code", lkEdit)) {
        Warn(std::string("layout ") + kCodeLayout + ": no code edit, so the letter boxes take codes");
        codeLayout_ = LoadGameLayout(kTypeCodeLayout);
        if (codeLayout_ && !codeLayout_->PartIs("code", lkEdit)) codeLayout_.reset();
    }
    codesLayout_ = LoadGameLayout(kCodesLayout);
    // Without a usable list the layout is dropped, and back in the entry window then closes it
    // instead of showing the held codes.
    if (codesLayout_ && !codesLayout_->PartIs("codes", lkList)) codesLayout_.reset();
    EnsureDrivers();
    if (PackageRounds().empty()) SelectPackage();
    int32_t driver = FindDriver(Profile().portrait);
    if (driver >= 0) {
        face_ = tDriverFace::Create(ResPath("drivers\\drivers.ini"), driver);
        face_->SetSkillOutfit(ProfileSkillTier());
    }
    return tBoardScene::Load();
}

// The saved round is read before it is cleared, because the log line needs its round and race.
// With no saved round the log gives the profile's current round and race 1.
void tProfileScene::RestartChampionship() {
    tSavedRound saved;
    bool had = ParseSavedRound(ProfileOtherLines(), saved);
    ClearSavedRound();
    ProfileResetRound();
    InfoF("profile page: championship restarted from round %d race %d", {had ? saved.round : ProfileCurrentRound(),
                                                                          had ? saved.race : 1});
}

void tProfileScene::DeleteProfile() { StartOverProfile(); }

// Shared by the code window and the page's text box. Surrounding spaces are trimmed; an unknown
// code returns false with the profile untouched, and the caller shows the refusal.
bool tProfileScene::EnterCode(const std::string& typed) {
    std::string code = Trim(typed);
    if (FindSecretCode(code) < 0) return false;
    ProfileAddSecret(code);
    SaveProfile();
    return true;
}

// The entry window and the list close each other on opening, so at most one is up. Windows are
// made on first use and are handed a raw pointer to a layout this scene owns, so the layout must
// outlive the open window.
void tProfileScene::OpenCodeEntry() {
    if (!codeWindow_) codeWindow_ = std::make_unique<tQvxLayoutWindow>();
    if (codesWindow_ && codesWindow_->IsOpen()) codesWindow_->Close();
    codeWindow_->Open(codeLayout_.get(), "ok", false);
}

void tProfileScene::OpenCodeList() {
    if (!codesWindow_) codesWindow_ = std::make_unique<tQvxLayoutWindow>();
    if (codeWindow_ && codeWindow_->IsOpen()) codeWindow_->Close();
    codesWindow_->Open(codesLayout_.get(), "", false);
    tStrings held = HeldCodes();
    // An empty list would look broken off, so a single NONE row stands in for it.
    codesWindow_->SetListItems("codes", held.empty() ? tStrings{"NONE"} : held);
}

// Call only while one of the two windows is open: past the first block codesWindow_ is used
// without a test.
void tProfileScene::CodeWindowInput() {
    if (codeWindow_ && codeWindow_->IsOpen()) {
        // Back is read before the window handles the input and is tested first, so it wins over
        // whatever the window reports.
        const bool back = ActionPressed(gaBack);
        std::string pressed = codeWindow_->HandleInput();
        if (back) {
            // Back goes to the codes held when there are any, else off the window.
            if (codesLayout_ && !HeldCodes().empty()) OpenCodeList();
            else codeWindow_->Close();
        } else if (pressed == "ok" || pressed == "code") {
            // Both the "ok" part and the "code" edit itself submit the text. A refused code leaves
            // the window open with a flash, a sound and 0.4 seconds in which input is dropped.
            if (EnterCode(codeWindow_->PartText("code"))) {
                codeWindow_->Close();
            } else {
                PlayUISound();
                codeWindow_->Flash("code", now_);
                shakeUntil_ = now_ + 0.4;
            }
        }
        return;
    }
    if (ActionPressed(gaBack)) {
        PlayClick();
        codesWindow_->Close();
    } else if (ActionPressed(gaSelect)) {
        PlayClick();
        OpenCodeEntry();
    } else {
        codesWindow_->HandleInput();
    }
}

// The order of the tests is the order of the layers: code windows, text box, question, then the
// page's buttons. Each open layer ends in continue, so one input never reaches the layer beneath
// it.
void tProfileScene::HandleInput() {
    while (PollInput()) {
        // While a refused code shakes its box, keys are taken and ignored.
        if (now_ < shakeUntil_) continue;
        if ((codeWindow_ && codeWindow_->IsOpen()) || (codesWindow_ && codesWindow_->IsOpen())) {
            CodeWindowInput();
            continue;
        }
        if (editing_ >= 0) {
            if (ActionPressed(gaSelect)) {
                PlayClick();
                if (editing_ == paCode) {
                    // A refused code keeps the box open with its text, so the player can correct
                    // it once the shake ends.
                    if (!EnterCode(box_->text)) {
                        PlayUISound();
                        shakeUntil_ = now_ + 0.4;
                        continue;
                    }
                } else if (!Trim(box_->text).empty()) {
                    // A name of nothing but spaces is not stored; the box still closes and the old
                    // name stays.
                    SetPlayerName(Trim(box_->text));
                    SaveProfile();
                }
                editing_ = -1;
                // Standard controls are switched on when the text box opens, so each way out of
                // editing must switch them off again, Leave included.
                SetStandardControls(false);
            } else if (ActionPressed(gaBack)) {
                PlayClick();
                editing_ = -1;
                SetStandardControls(false);
            } else {
                EditBoxKey(*box_, FrameKeyEvent(), now_);
            }
            continue;
        }
        if (asking_ >= 0) {
            if (ActionPressed(gaYes) || ActionPressed(gaSelect)) {
                PlayClick();
                if (asking_ == paRestart) RestartChampionship();
                else DeleteProfile();
                // asking_ holds the button that raised the question, and -1 means none is open;
                // yes and no both reset it.
                asking_ = -1;
            } else if (ActionPressed(gaNo) || ActionPressed(gaBack)) {
                PlayClick();
                asking_ = -1;
            }
            continue;
        }
        if (ActionRepeated(gaMenuLeft) || ActionRepeated(gaMenuUp)) {
            button_ = WrapIndex(button_, -1, paCount);
            PlayTick();
        } else if (ActionRepeated(gaMenuRight) || ActionRepeated(gaMenuDown)) {
            button_ = WrapIndex(button_, 1, paCount);
            PlayTick();
        } else if (ActionPressed(gaSelect)) {
            PlayClick();
            if (button_ == paCode && codeLayout_) {
                OpenCodeEntry();
            } else if (button_ == paCode || button_ == paRename) {
                editing_ = button_;
                // The box is made anew at each opening, so a code starts empty, with a limit of
                // 16, while a rename starts from the present name.
                box_ = std::make_unique<tEditBox>(button_ == paCode ? 16 : kProfileNameMax, false);
                if (button_ == paRename) box_->text = PlayerName();
                SetStandardControls(true);
            } else if (HasProfile()) {
                // Restart and delete only raise the question here; the work waits for a yes.
                // Without a profile there is nothing to act on, so just a sound plays.
                asking_ = button_;
            } else {
                PlayUISound();
            }
        } else if (ActionPressed(gaBack)) {
            PlayClick();
            EndPlayDefault(0);
            return;
        }
    }
}

void tProfileScene::Update(double seconds) {
    // Shakes, flashes and the caret all measure against this one time, so input and drawing in a
    // frame agree on whether a shake is running.
    now_ = GetSec();
    if (face_) face_->Advance(seconds);
    tBoardScene::Update(seconds);
}

void tProfileScene::Paint(tPage& board) {
    PaintBackdrop(board);
    tProfileFigures f = ProfileFigures();
    // Two contexts on the same page: c copies for solid fills and outlines, t blends for text.
    tDrawContext c = InitDrawContext(board, dmCopy);
    tDrawContext t = CopyDrawContext(c, dmBlend);
    if (face_) face_->DrawFaceScaled(board, 236, 10, 6);
    const std::pair<const char*, std::string> rows[] = {
        {"NAME", UntaggedText(f.name)}, {"DRIVER'S LICENSE", f.licence}, {"RACES", f.races},
        {"RACE WINS", f.wins},          {"CHAMPIONSHIPS", f.championships}, {"CURRENT RACE", f.currentRace},
        {"PROGRESS", f.progress},       {"RECORDS HELD", f.records},        {"CODES", f.codes},
    };
    int32_t y = 12;
    for (const auto& [label, value] : rows) {
        DrawText(t, SmallFont(), MakeRGBA(160, 180, 220), label, 12, y);
        // Values start at x 110 and are cut at 200 wide, so a long list of records or codes stops
        // at 310, inside the 320-wide page.
        DrawText(t, SmallFont(), RGBAWhite(), TruncateToWidth(SmallFont(), value, 200), 110, y);
        y += 16;
    }
    // Captions are looked up by button number, so their order must follow the pa values that
    // HandleInput compares with button_.
    static const char* const kButtons[paCount] = {"ENTER CODE", "RENAME", "RESTART", "DELETE PROFILE"};
    for (int32_t i = 0; i < paCount; i++) {
        // Four buttons of 73 at a step of 77 start at 8, 85, 162 and 239, and the last ends at
        // 312.
        tRect r{8 + i * 77, 168, 73, 18};
        FillRect(c, r, i == button_ ? MakeRGBA(90, 76, 30) : MakeRGBA(30, 36, 56));
        DrawTextCentred(t, SmallFont(), RGBAWhite(), kButtons[i], r.x, r.y + 4, r.w);
    }
    if ((codeWindow_ && codeWindow_->IsOpen()) || (codesWindow_ && codesWindow_->IsOpen())) {
        // The window itself is drawn over the page in Draw; its prompt goes below it.
        bool entry = codeWindow_ && codeWindow_->IsOpen();
        std::string prompt = !entry ? "[menu-up]/[menu-down]: CHOOSE   [select]: ENTER   [back]: BACK"
                             : codesLayout_ && !HeldCodes().empty() ? "[select]: ENTER   [back]: YOUR CODES"
                                                                     : "[select]: ENTER   [back]: BACK";
        PaintPromptCentred(board, 224, prompt, MakeRGBA(255, 230, 150));
        return;
    }
    if (editing_ >= 0) {
        // The text window; a refused code shakes its box.
        int32_t shake = now_ < shakeUntil_ ? (int32_t(now_ * 60) % 2 == 0 ? -3 : 3) : 0;
        FillRect(c, tRect{40, 80, 240, 80}, MakeRGBA(20, 22, 34));
        DrawRectOutline(c, tRect{40, 80, 240, 80}, MakeRGBA(255, 220, 90));
        PaintCentred(board, 88, editing_ == paCode ? "ENTER CODE" : "ENTER YOUR NAME", false, RGBAWhite());
        tRect field{70 + shake, 106, 180, 16};
        FillRect(c, field, MakeRGBA(8, 10, 16));
        // Only an empty code box shows the hint. box_->text itself is not changed, so the hint can
        // never be entered as a code.
        std::string shown = box_->text.empty() && editing_ == paCode ? std::string("TYPE A CODE") : box_->text;
        DrawText(t, SmallFont(), box_->text.empty() ? MakeRGBA(120, 120, 140) : RGBAWhite(),
                 UntaggedText(UpperCase(shown)) + (box_->CaretVisible(now_) ? "_" : ""), field.x + 4, field.y + 3);
        PaintPromptCentred(board, 138, "[select]: ENTER   [back]: BACK", MakeRGBA(255, 230, 150));
        return;
    }
    PaintPromptCentred(board, 224, "[menu-left]/[menu-right]: CHOOSE   [select]: DO IT   [back]: BACK",
                       MakeRGBA(220, 220, 220));
    if (asking_ < 0) return;
    FillRect(c, tRect{30, 70, 260, 96}, MakeRGBA(20, 22, 34));
    DrawRectOutline(c, tRect{30, 70, 260, 96}, MakeRGBA(255, 220, 90));
    static const char* const kRestart[4] = {"RESTART CHAMPIONSHIP?", "THIS WILL RESTART THE CHAMPIONSHIP",
                                            "BACK TO THE FIRST RACE. ANY UNLOCKED", "TRACKS AND AWARDS WILL REMAIN."};
    static const char* const kDelete[4] = {"DELETE PROFILE?", "YOUR NAME, PORTRAIT, FIGURES AND",
                                           "ANY CHAMPIONSHIP UNDER WAY GO.", "YOUR RECORDS STAY."};
    const char* const* lines = asking_ == paRestart ? kRestart : kDelete;
    PaintCentred(board, 78, lines[0], false, RGBAWhite());
    for (int32_t i = 1; i < 4; i++) PaintCentred(board, 96 + 14 * (i - 1), lines[i], false, MakeRGBA(230, 230, 230));
    PaintPromptCentred(board, 148, "[yes]: YES   [no]: NO", MakeRGBA(255, 230, 150));
}

// The windows are drawn after the base scene so they lie on top of the page, and the hint comes
// after its window for the same reason.
void tProfileScene::Draw() {
    tBoardScene::Draw();
    if (codesWindow_ && codesWindow_->IsOpen()) codesWindow_->Draw(now_);
    if (!codeWindow_ || !codeWindow_->IsOpen()) return;
    codeWindow_->Draw(now_);
    // The empty box says what it wants.
    int32_t at = codeLayout_->FindPart("code");
    // The hint shows only while the edit is empty, and needs both a screen and a "code" part to
    // place it.
    if (!Screen || at < 0 || !codeWindow_->PartText("code").empty()) return;
    tRect w = codeWindow_->WindowRect(tPoint{0, 0});
    const tRect& box = codeLayout_->parts[size_t(at)].box;
    tDrawContext c;
    Screen->GetSurface(c, dmBlend);
    // The part's box is relative to the window, so both origins are added. Text is centred as 8
    // high: a box 16 high puts it 4 down.
    DrawText(c, SmallFont(), MakeRGBA(120, 120, 140), "TYPE A CODE", w.x + box.x + 4, w.y + box.y + (box.h - 8) / 2);
}

// Windows are closed and freed before the layouts they were opened with. Standard controls are
// switched off only if the text box was still open, which must be tested before editing_ is reset.
void tProfileScene::Leave() {
    if (codeWindow_ && codeWindow_->IsOpen()) codeWindow_->Close();
    if (codesWindow_ && codesWindow_->IsOpen()) codesWindow_->Close();
    codeWindow_.reset();
    codesWindow_.reset();
    codeLayout_.reset();
    codesLayout_.reset();
    asking_ = -1;
    if (editing_ >= 0) SetStandardControls(false);
    editing_ = -1;
    box_.reset();
    face_.reset();
    tBoardScene::Leave();
}
