/*
 * Runs the championship's rounds, alternating between the race page and the races themselves.
 * RunRounds plays one tRoundScene, whose LoadRound carries on the saved round or starts a new one
 * in state_; when the page ends with 1, RaceAndScore builds the field, runs the race, scores the
 * try, saves and shows the results. CloseWonRound, RoundWon and RoundLost then end the round or
 * open the next. All of them share state_, where drivers keep a fixed index while standings orders
 * those indices. The podium preview scores a copy of the state instead.
 */
#include "game/frontend/qvracescreen.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/core/vedebug.h"
#include "engine/core/veiotrace.h"
#include "engine/core/vesavefile.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vescreen.h"
#include "game/content/qvdrivers.h"
#include "game/content/qvgarage.h"
#include "game/content/qvsecrets.h"
#include "game/diag/qvtelemetry.h"
#include "game/frontend/qvfrontend.h"
#include "game/frontend/qvresultsscreen.h"
#include "game/race/qvraceload.h"
#include "game/race/qvraceloop.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvprofile.h"
#include "game/sim/qvcar.h"
#include "game/track/qvlevel.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvstage.h"

namespace {

// Saves made while it lives are held and written together when it goes, so that a round's end
// reaches the disk as one file: the result counted and the saved round gone at once.
class tHeldSaves {
public:
    // The earlier test is kept so that it can be put back when the object goes.
    tHeldSaves() : before_(SaveFiles().diskShy) {
        SaveFiles().diskShy = [] { return true; };
    }
    ~tHeldSaves() {
        // Put back before the flush, so that the held saves are written under the earlier test and
        // not under the one that says yes to everything.
        SaveFiles().diskShy = before_;
        SaveFiles().FlushDeferred();
    }
    // A copy would restore the test and flush a second time, possibly while saves are still meant
    // to be held.
    tHeldSaves(const tHeldSaves&) = delete;
    tHeldSaves& operator=(const tHeldSaves&) = delete;

private:
    std::function<bool()> before_;
};

// A page that tells one thing until select or back.
class tNoticeScene : public tBoardScene {
public:
    tNoticeScene(std::string title, std::string line) : title_(std::move(title)), line_(std::move(line)) {}
    const char* ClassName() const override { return "tNoticeScene"; }
    void HandleInput() override {
        if (!AnyActionPressed({gaSelect, gaBack})) return;
        PlayClick();
        EndPlayDefault(0);
    }
    void Paint(tPage& board) override {
        PaintBackdrop(board);
        PaintCentred(board, 90, title_, true, RGBAWhite());
        PaintCentred(board, 124, line_, false, MakeRGBA(255, 230, 150));
        PaintPromptCentred(board, 224, "[select]: CONTINUE", MakeRGBA(220, 220, 220));
    }

private:
    std::string title_, line_;
};

void PlayPage(tScene& page) { GetQvxStage().Play(&page, nullptr, -1); }

// The grid text of a slot: the car and its paint code (0..2 the car's own, 3 and up a driver's).
std::string GridEntry(const std::string& car, int32_t paint) { return car + ":" + IntToStr(paint); }

// Writes the garage's grid as car:paint:wheel entries parted by commas, the text RaceAndScore
// gives back to ApplyGridSwitch after the race.
std::string GridText(const std::vector<tGridSlot>& grid) {
    std::string text;
    for (const tGridSlot& s : grid) text += (text.empty() ? "" : ",") + s.car + ":" + IntToStr(s.paint) + ":" + s.wheel;
    return text;
}

// RoundHintFor picks these by position, so the order matters. The names are the words kept in the
// profile's list of hints seen; a changed name would make its hint appear again.
const tRoundHint kRoundHints[] = {
    {"champtries", {"EVERY RACE GIVES YOU THREE TRIES.", "WIN IT TO GO ON TO THE NEXT ONE."}},
    {"champpoints", {"PLACES GIVE POINTS: 3, 2 AND 1.", "THE MOST POINTS WIN THE ROUND."}},
    {"champfinal", {"THIS IS YOUR LAST TRY AT THIS RACE.", "LOSE IT AND THE ROUND IS LOST."}},
};

}  // namespace

const tRoundHint* RoundHintFor(int32_t race, int32_t tries, bool hintsOn, bool profile, const std::string& seen) {
    if (!hintsOn || !profile) return nullptr;
    const tRoundHint* hint = nullptr;
    // tries counts the tries already used, so kRaceTries - 1 means the coming one is the last.
    // This comes first and holds for any race, while the other two hints belong to the first try
    // of races 1 and 2.
    if (tries >= kRaceTries - 1) hint = &kRoundHints[2];
    else if (tries == 0 && race == 1) hint = &kRoundHints[0];
    else if (tries == 0 && race == 2) hint = &kRoundHints[1];
    return hint && !HasWord(seen, hint->name) ? hint : nullptr;
}

std::string RoundTrackTitle(const std::string& track) {
    // A level that cannot be read, or has no display name, must not stop the page: the title falls
    // back to the track's own name in capitals.
    try {
        if (std::unique_ptr<tLevel> level = LoadLevel(ResPath("tracks\\" + track + ".lvl")))
            if (!level->displayName.empty()) return UpperCase(level->displayName);
    } catch (const Exception&) {
    }
    return UpperCase(track);
}

tRoundScene::tRoundScene(bool carryOn) : carryOn_(carryOn) {}

bool tRoundScene::Load() {
    // The same scene is played again after a race, and the state has moved on by then; the flag
    // keeps a later Load from starting over from the saved round.
    if (!roundLoaded_) LoadRound();
    return tBoardScene::Load();
}

void tRoundScene::Enter() {
    SetScreenCanvas(board_.get());
    tBoardScene::Enter();
}

void tRoundScene::ChooseDrivers() {
    // The player's driver, then the first three others the player could pick.
    int32_t me = FindDriver(Profile().portrait);
    tInt32s pickable = PickableDrivers();
    // A portrait that names no known driver falls back to the first one that can be picked.
    if (me < 0 && !pickable.empty()) me = pickable[0];
    std::vector<int32_t> rivals;
    for (int32_t d : pickable)
        if (d != me && rivals.size() < size_t(kRoundDrivers - 1)) rivals.push_back(d);
    // The list below reads rivals[0] to rivals[2] outright, so a short roster has to be caught
    // here.
    if (rivals.size() < size_t(kRoundDrivers - 1))
        ErrorF("the race page needs %d rivals, and drivers.ini has %d", {kRoundDrivers - 1, int32_t(rivals.size())});
    state_.drivers.clear();
    state_.player = 0;
    for (int32_t d : std::vector<int32_t>{me, rivals[0], rivals[1], rivals[2]}) {
        tRoundDriver rd;
        rd.roster = d;
        // The id is kept rather than the display name because a saved round finds its drivers
        // again through FindDriver.
        rd.name = Drivers()[size_t(d)].id;
        int32_t paint = Drivers()[size_t(d)].paint;
        if (paint >= 0 && paint < int32_t(Paints().size()))
            std::copy(std::begin(Paints()[size_t(paint)].colours), std::end(Paints()[size_t(paint)].colours), rd.colours);
        state_.drivers.push_back(rd);
    }
}

// Sets up the state and writes it before the first race, so a player who leaves from the race page
// can carry the round on. It does not refresh the page; the caller does that.
void tRoundScene::StartNewRound(int32_t round) {
    NewRound(state_, round, GetRound(round), HardMode());
    // The podium preview keeps nothing.
    if (QuorvexConfig.podium > 0) return;
    SaveState();
    ProfileRoundPlayed();
    if (!state_.def.tracks.empty()) ProfileOpenRound(state_.def.tracks[0]);
}

// The order matters: drivers are loaded before anything looks one up, the car is settled before
// the round is saved with it, and the page is built last from the finished state.
void tRoundScene::LoadRound() {
    roundLoaded_ = true;
    IOTraceMark("round: begin");
    if (!DriversLoaded()) LoadDrivers(ResPath("paints.ini"), ResPath("drivers\\drivers.ini"));
    car_ = Profile().car;
    // With no usable car in the profile the first choice is taken; car_ stays empty if there is no
    // choice at all.
    if (car_.empty() || FindCar(car_) < 0) {
        std::vector<int32_t> cars = CarChoices();
        car_ = cars.empty() ? std::string() : GarageCars()[size_t(cars[0])].name;
    }
    bool carried = false;
    tSavedRound saved;
    if (carryOn_ && LoadSavedRound(saved)) {
        StandDown(saved, kRoundDrivers);
        // A saved round is taken up only when it has exactly kRoundDrivers drivers and all of
        // their names are in the roster. A single unknown name means a new round.
        bool known = int32_t(saved.drivers.size()) == kRoundDrivers;
        for (const tSavedDriver& d : saved.drivers) known = known && FindDriver(d.name) >= 0;
        if (known) {
            StateFromSaved(saved, state_);
            state_.def = GetRound(saved.round);
            // Roster positions are looked up by name again, since a driver's place in the roster
            // may differ from when the round was saved.
            for (tRoundDriver& d : state_.drivers) d.roster = FindDriver(d.name);
            // The round's own car goes before the profile's, provided the garage still has it.
            if (!saved.car.empty() && FindCar(saved.car) >= 0) car_ = saved.car;
            InfoF("round: carried on from %s, round %d race %d", {"profile.ini", state_.round, state_.race});
            carried = true;
        } else {
            Warn("round: profile.ini could not be carried on; a new round");
        }
    }
    if (!carried) {
        ChooseDrivers();
        // A round set in the configuration overrides the one the profile stands at.
        int32_t round = QuorvexConfig.round > 0 ? QuorvexConfig.round : ProfileCurrentRound();
        StartNewRound(round);
    }
    // A rival dressed like the player changes into another paint.
    const tRoundDriver& me = state_.drivers[size_t(state_.player)];
    // Only a match in both the first and second colour counts as a clash; sharing one of them is
    // allowed, and the third is not compared. The rival takes the first paint that differs from
    // the player's in at least one of the two.
    for (tRoundDriver& d : state_.drivers) {
        if (&d == &me || !RGBAEqual(d.colours[0], me.colours[0]) || !RGBAEqual(d.colours[1], me.colours[1])) continue;
        for (const tPaint& p : Paints()) {
            if (RGBAEqual(p.colours[0], me.colours[0]) && RGBAEqual(p.colours[1], me.colours[1])) continue;
            std::copy(std::begin(p.colours), std::end(p.colours), d.colours);
            InfoF("round: %s wore the player's paint, now %s", {d.name, p.id});
            break;
        }
    }
    IOTraceMark("round: faces");
    ShowRacePage();
    IOTraceMark("round: pages");
}

// Rebuilds the whole page from state_, so it has to be called after a change to the race, tries or
// round. The player is put first and the rivals follow in standing order, as in BuildField; the
// car change in HandleInput relies on the player being entry 0.
void tRoundScene::ShowRacePage() {
    tRaceShown shown;
    shown.round = state_.round;
    // Kept within the round, so that a state past its end, say race 6 of 5, is shown as 5.
    shown.race = std::max(1, std::min(state_.race, state_.RaceCount()));
    shown.races = state_.RaceCount();
    // tries counts those used, so the page names the coming one: 0 used shows as try 1.
    shown.try_ = state_.tries + 1;
    shown.tries = kRaceTries;
    std::vector<int32_t> order = {state_.player};
    for (int32_t g = 0; g < kRoundDrivers; g++)
        if (state_.standings[g] != state_.player) order.push_back(state_.standings[g]);
    for (int32_t i : order) {
        const tRoundDriver& d = state_.drivers[size_t(i)];
        shown.roster.push_back(d.roster);
        shown.names.push_back(d.roster >= 0 ? Drivers()[size_t(d.roster)].name : d.name);
        shown.cars.push_back(i == state_.player ? car_ : DriverCarAt(d.roster, 1));
        tPlayerPaint paint = ProfilePaintFor(car_);
        // Only the player's car can wear a custom paint; the others keep the colours in the state.
        if (i == state_.player && paint.custom) {
            shown.paints.push_back({paint.main, paint.second, paint.trim});
        } else {
            shown.paints.push_back({d.colours[0], d.colours[1], d.colours[2]});
        }
    }
    shown.scenery = state_.def.scenery;
    shown.trackTitle = RoundTrackTitle(state_.Track());
    if (std::unique_ptr<tLevel> level = LoadLevel(ResPath("tracks\\" + state_.Track() + ".lvl")))
        shown.laps = level->laps;
    view_.Show(shown);
    OfferHint();
}

// A hint already on the page stays. A new one is marked as seen when it is offered, not when it is
// closed, so leaving the page with the hint open still uses it up.
void tRoundScene::OfferHint() {
    if (hint_ || QuorvexConfig.podium > 0) return;
    hint_ = RoundHintFor(state_.race, state_.tries, QuorvexConfig.hints, HasProfile(), Profile().hintsseen);
    if (hint_) ProfileHintSeen(hint_->name);
}

void tRoundScene::PaintHint(tPage& board) const {
    const tRect box{34, 78, 252, 84};
    tDrawContext c = InitDrawContext(board, dmBlend);
    FillRect(c, box, MakeRGBA(14, 16, 30, 235));
    DrawRectOutline(c, box, MakeRGBA(255, 220, 90));
    PaintCentred(board, box.y + 6, "HINT", true, MakeRGBA(255, 220, 90));
    for (int32_t i = 0; i < 2; i++) PaintCentred(board, box.y + 36 + 12 * i, hint_->lines[i], false, RGBAWhite());
    PaintPromptCentred(board, box.y + box.h - 14, "[select]: OK   [back]: NO MORE HINTS",
                       MakeRGBA(255, 230, 150));
}

// Takes the waiting input one event at a time. Select ends the page with 1, which RunRounds takes
// as the sign to race, while back ends the championship loop.
void tRoundScene::HandleInput() {
    while (PollInput()) {
        if (hint_) {
            // The hint window takes the keys: select closes it, back turns hints off for good.
            if (ActionPressed(gaBack)) {
                PlayClick();
                // Set in memory for this run and written to the settings for later ones.
                QuorvexConfig.hints = false;
                SaveSetting("hints", "0");
                hint_ = nullptr;
            } else if (ActionPressed(gaSelect)) {
                PlayClick();
                hint_ = nullptr;
            }
            // The event that closed the hint must go no further, or the same select would also
            // start the race.
            continue;
        }
        if (ActionPressed(gaSelect)) {
            PlayClick();
            EndPlay(1, -1);
            return;
        }
        if (ActionPressed(gaBack)) {
            PlayClick();
            EndPlayDefault(0);
            return;
        }
        if (ActionPressed(gaSpecial)) {
            // The next car the player may choose, for the races to come.
            std::vector<int32_t> cars = CarChoices();
            if (cars.empty()) continue;
            auto at = std::find(cars.begin(), cars.end(), FindCar(car_));
            // A current car that is not among the choices leads to the first of them.
            int32_t next = at == cars.end() ? 0 : WrapIndex(int32_t(at - cars.begin()), 1, int32_t(cars.size()));
            car_ = GarageCars()[size_t(cars[size_t(next)])].name;
            SetProfileCar(car_);
            PlayTick();
            view_.ChangeCar(0, car_);
        }
    }
}

void tRoundScene::Update(double seconds) {
    view_.Step(seconds);
    tBoardScene::Update(seconds);
}

void tRoundScene::Paint(tPage& board) {
    if (view_.Showing()) view_.Draw(board);
    // Painted last so that the hint lies over the page.
    if (hint_) PaintHint(board);
}

void tRoundScene::Leave() { tBoardScene::Leave(); }

// Saves the state with the current car. A failure is told to the player when there is a screen,
// but it does not stop the round: the callers here go on with the state in memory.
bool tRoundScene::SaveState() {
    if (SaveRound(SavedFromState(state_, car_))) return true;
    Warn("round: the championship could not be saved; the race can be run again");
    tNoticeScene notice("NOT SAVED", "THE CHAMPIONSHIP COULD NOT BE SAVED");
    if (Screen) PlayPage(notice);
    return false;
}

// Turns the standings into a race field. Car 0 is the player, the rest follow in standing order,
// and carDrivers leads back from car to driver index. With player 0 and standings 2, 0, 3, 1,
// carDrivers is 0, 2, 3, 1 and the grid places are 1, 0, 2, 3.
void tRoundScene::BuildField(tChampRace& request, std::vector<int32_t>& carDrivers, std::string& grid) const {
    request = tChampRace();
    carDrivers = {state_.player};
    for (int32_t g = 0; g < kRoundDrivers; g++)
        if (state_.standings[g] != state_.player) carDrivers.push_back(state_.standings[g]);
    grid.clear();
    for (int32_t i : carDrivers) {
        const tRoundDriver& d = state_.drivers[size_t(i)];
        bool player = i == state_.player;
        std::string car = player ? car_ : DriverCarAt(d.roster, 1);
        int32_t c = FindCar(car);
        // Checked before the index is used to fetch the chassis.
        if (c < 0)
            Error("drivers: " + d.name + " races in \"" + car + "\", which cars.dat does not have");
        // The player's scheme is held to codes 0 to 2. A rival's code is his roster position plus
        // 3, so position 4 gives 7; past kPaintCodeMax he gets 0.
        int32_t paint = player ? int32_t(ClampInt(ProfilePaintFor(car).scheme, 0, 2))
                               : (d.roster + 3 <= kPaintCodeMax ? d.roster + 3 : 0);
        grid += (grid.empty() ? "" : ",") + GridEntry(car, paint);
        request.cars.push_back(GarageChassis(c, -1));
        int32_t standing = 0;
        for (int32_t g = 0; g < kRoundDrivers; g++)
            if (state_.standings[g] == i) standing = g;
        request.grid.push_back(standing);
        request.names.push_back(d.roster >= 0 ? Drivers()[size_t(d.roster)].name : d.name);
        float skill = 0;
        // Hard mode gives the rivals one fixed skill. Otherwise it depends on the number of the
        // coming try, the driver and the track with that car.
        if (!player) skill = state_.hard ? 0.95f : RivalSkillAtTry(state_.tries + 1, d.skill, TrackSkill(state_.Track(), car));
        request.skills.push_back(skill);
    }
    request.try_ = state_.tries + 1;
    // Published for the usage data while the race runs.
    request.champRace = state_.race;
    request.hard = state_.hard;
    const tRoundDriver& me = state_.drivers[size_t(state_.player)];
    request.driver = me.roster >= 0 ? Drivers()[size_t(me.roster)].name : me.name;
}

namespace {

// The verdict as the usage records name it.
const char* RaceVerdictName(tRaceVerdict v) { return v == rvWon ? "won" : v == rvOut ? "out" : "again"; }

}  // namespace

// Runs one try from start to finish. The race works on the global mode, track and grid, which are
// swapped in before it and put back after it; then the try is scored, saved and shown, and the
// round ended if this try decided it.
void tRoundScene::RaceAndScore() {
    tChampRace request;
    std::vector<int32_t> carDrivers;
    std::string grid;
    BuildField(request, carDrivers, grid);
    if (state_.hard) InfoF("round: hard mode, every rival at %d on the expert line", {95});
    const std::string track = state_.Track();
    // The race in the championship's mode, on the round's track and field.
    tRaceMode mode = RaceMode;
    std::string configTrack = QuorvexConfig.track;
    // Taken before ApplyGridSwitch replaces the grid, or there would be nothing to go back to.
    std::string gridBefore = GridText(GarageGrid());
    RaceMode = rmChampionship;
    QuorvexConfig.track = track;
    ApplyGridSwitch(grid);
    QueueTrackLoad(track);
    // The page lets go of its view for the race; ShowRacePage fills it again afterwards.
    view_.Release();
    {
        // The block ends the race object before the settings are put back. Its outcome lives on in
        // request, which was declared outside.
        tOwnRace race(&request);
        race.Play();
    }
    ApplyGridSwitch(gridBefore);
    QuorvexConfig.track = configTrack;
    RaceMode = mode;
    const tRaceOutcome& o = request.outcome;
    // A race that was left returns before ScoreTry, so the same try is offered again.
    if (!o.done) {
        TelemetryChampRaceWrite("");
        Info("round: the race was left; no try counted");
        ShowRacePage();
        return;
    }
    int32_t places[kRoundDrivers] = {};
    bool out[kRoundDrivers] = {};
    for (size_t k = 0; k < carDrivers.size(); k++) {
        // Results come by car, but ScoreTry wants them by driver index. If carDrivers is 0, 2, 3,
        // 1, the place of car 1 goes to places[2].
        places[carDrivers[k]] = o.places[k];
        out[carDrivers[k]] = o.out[k];
    }
    // These are read before ScoreTry, which moves the state on; afterwards they would describe the
    // next race or try.
    bool last = state_.LastRace();
    int32_t race = state_.race;
    int32_t triesUsed = state_.tries + 1;
    tTryScore t = ScoreTry(state_, places, out);
    TelemetryChampRaceWrite(RaceVerdictName(t.verdict));
    InfoF("round: round %d race %d try %d, place %d", {state_.round, race, triesUsed, t.place});

    // The field keeps the car order, so entry 0 is the player and recordRanks[0] below is his as
    // well.
    tResultsShown shown;
    shown.player = 0;
    for (size_t k = 0; k < carDrivers.size(); k++) {
        const tRoundDriver& d = state_.drivers[size_t(carDrivers[k])];
        tResultsDriver rd;
        rd.name = request.names[k];
        rd.roster = d.roster;
        rd.place = o.places[k];
        rd.time = o.finishTimes[k];
        rd.out = o.out[k];
        rd.points = PointsForPlace(o, int32_t(k));
        shown.field.push_back(rd);
    }
    shown.verdict = t.verdict;
    shown.try_ = triesUsed;
    shown.lastRace = last;
    shown.recordRank = o.recordRanks[0];
    {
        // The try's outcome reaches the disk as one save.
        tHeldSaves held;
        if (t.verdict == rvWon) {
            tLastWin win;
            win.round = state_.round;
            win.race = race;
            win.track = track;
            win.car = car_;
            // Seconds become whole milliseconds, 61.25 giving 61250. A negative time is raised to
            // 0 first, since it would turn into a huge unsigned number.
            win.ms = uint32_t(std::lround(std::max(o.finishTimes[0], 0.0) * 1000));
            win.specials = o.specialsUsed;
            win.tries = triesUsed;
            win.licence = ProfileSkillTier();
            win.when = uint32_t(o.stamp);
            SetLastWin(win);
            if (!last) {
                // The state already stands at the next race here, so Track() names the track to
                // come.
                shown.nextTitle = RoundTrackTitle(state_.Track());
                shown.trackOpened = ProfileOpenRound(state_.Track());
            }
        }
        // A lost round drops its save and an undecided one is saved as it now stands. The win of
        // the last race does neither, because CloseWonRound clears the save together with the
        // round's result.
        if (t.verdict == rvOut) ClearSavedRound();
        else if (!(t.verdict == rvWon && last)) SaveState();
    }
    // A round won is closed in the profile before its pages, so that it is never lost.
    tRoundOverShown over;
    if (t.verdict == rvWon && last) over = CloseWonRound();
    if (t.verdict == rvWon && last) shown.champion = over.leader;
    shown.codes = state_.codes;
    shown.scenery = state_.def.scenery;
    tRaceResultsScene page(shown);
    if (Screen) PlayPage(page);
    // RoundWon may already have started the next round and left finished unset, in which case the
    // page below is rebuilt for it.
    if (t.verdict == rvWon && last) RoundWon(over);
    else if (t.verdict == rvOut) RoundLost();
    if (!state_.finished) ShowRacePage();
    SaveProfileIfOpen();
}

// Settles the final standings and writes the result to the profile, returning what the closing
// page shows. Winning the last race is not enough: only first place in the standings earns codes
// and passes the round.
tRoundOverShown tRoundScene::CloseWonRound() {
    SortStandings(state_);
    // Equal points put the player behind, so sharing the top total leaves him outside first place,
    // and tied tells the page so.
    PlayerBehindEqualRivals(state_);
    int32_t place = state_.PlayerStanding();
    bool leads = place == 1;
    // Read before the round is passed, so that the page can set the old tier against the new one.
    int32_t tierBefore = ProfileSkillTier();
    const tRoundDriver& leader = state_.drivers[size_t(state_.standings[0])];
    tRoundOverShown over;
    over.scenery = state_.def.scenery;
    over.roster = state_.drivers[size_t(state_.player)].roster;
    over.place = place;
    over.tier = tierBefore;
    over.round = state_.round;
    over.tied = place > 1 && leader.total == state_.drivers[size_t(state_.player)].total;
    over.leader = leader.roster >= 0 ? Drivers()[size_t(leader.roster)].name : leader.name;
    over.reached = state_.RaceCount();
    over.tracks = state_.RaceCount();
    {
        // The round's result and the saved round's end go to the disk together.
        tHeldSaves held;
        if (leads) {
            state_.codes = EarnedSecretCodes(state_.round, state_.perfect, state_.hard);
            if (QuorvexConfig.podium == 0) {
                tInt32s given = ProfileGive(state_.codes);
                InfoF("round: won, perfect %d, champion mode %d, %d code(s) handed out",
                      {state_.perfect ? 1 : 0, state_.hard ? 1 : 0, int32_t(given.size())});
            }
        }
        // The save goes whatever the place, because no race is left to carry on to.
        ClearSavedRound();
        ProfileRoundResult(place, state_.perfect);
        if (leads) ProfileRoundPassed(state_.round);
    }
    over.codes = state_.codes;
    over.newTier = leads ? ProfileSkillTier() : tierBefore;
    return over;
}

// Shows the closing page, then chooses the way on. The leader goes to the next round, or sees the
// thanks page after the last one. A player who did not lead is finished even though he won the
// last race.
void tRoundScene::RoundWon(const tRoundOverShown& over) {
    bool leads = over.place == 1;
    tRoundOverScene page(over);
    if (Screen) PlayPage(page);
    bool more = state_.round < RoundCount();
    if (leads && !more) {
        tThanksScene thanks;
        if (Screen) PlayPage(thanks);
    }
    if (leads && more) {
        StartNewRound(state_.round + 1);
        return;
    }
    state_.finished = true;
}

// Shows the end of a round lost on tries. It writes nothing, as RaceAndScore has already cleared
// the save.
void tRoundScene::RoundLost() {
    tRoundOverShown over;
    over.scenery = state_.def.scenery;
    over.roster = state_.drivers[size_t(state_.player)].roster;
    // Someone who runs out of tries may still lead on points; the page must not show him first.
    over.place = std::max(2, state_.PlayerStanding());
    // Both tiers are the same, so no promotion appears.
    over.tier = over.newTier = ProfileSkillTier();
    over.round = state_.round;
    over.lostOnTries = true;
    over.trackTitle = RoundTrackTitle(state_.Track());
    over.reached = state_.race;
    over.tracks = state_.RaceCount();
    tRoundOverScene page(over);
    if (Screen) PlayPage(page);
    state_.finished = true;
}

// Shows the result pages for a made-up try taken from the podium settings. Scoring runs on the
// copy s, so state_ changes only in being marked finished, and the codes and opened track are for
// display.
void tRoundScene::PlayPodium() {
    tRoundState s = state_;
    s.race = int32_t(ClampInt(QuorvexConfig.podiumRace, 1, s.RaceCount()));
    // The setting counts from 1 and the state counts tries used, so try 1 becomes 0.
    s.tries = int32_t(ClampInt(QuorvexConfig.podiumTry, 1, kRaceTries)) - 1;
    s.best = 0;
    bool last = s.LastRace();
    // The player at the chosen place, the rivals in standing order around it.
    int32_t places[kRoundDrivers] = {}, place = 1;
    bool out[kRoundDrivers] = {};
    int32_t mine = int32_t(ClampInt(QuorvexConfig.podium, 1, kRoundDrivers));
    places[s.player] = mine;
    for (int32_t g = 0; g < kRoundDrivers; g++) {
        int32_t d = s.standings[g];
        if (d == s.player) continue;
        // Skips the player's place: with mine at 2 the rivals get 1, 3 and 4.
        if (place == mine) place++;
        places[d] = place;
        out[d] = place == QuorvexConfig.podiumDnf;
        place++;
    }
    tTryScore t = ScoreTry(s, places, out);
    tResultsShown shown;
    std::vector<int32_t> order = {s.player};
    for (int32_t g = 0; g < kRoundDrivers; g++)
        if (s.standings[g] != s.player) order.push_back(s.standings[g]);
    for (int32_t d : order) {
        const tRoundDriver& rd = s.drivers[size_t(d)];
        tResultsDriver r;
        r.name = rd.roster >= 0 ? Drivers()[size_t(rd.roster)].name : rd.name;
        r.roster = rd.roster;
        r.place = places[d];
        r.out = out[d];
        // Made-up times that grow with the place, 61.4 seconds for second; a driver who is out
        // gets -1.
        r.time = out[d] ? -1 : 60 + 0.7 * places[d];
        r.points = PointsForPlace(places[d], out[d]);
        shown.field.push_back(r);
    }
    shown.verdict = t.verdict;
    // When a win leaves the count at 0, the configured try is shown instead.
    shown.try_ = s.tries == 0 && t.verdict == rvWon ? int32_t(ClampInt(QuorvexConfig.podiumTry, 1, 3)) : s.tries;
    shown.lastRace = last;
    shown.recordRank = QuorvexConfig.podiumRecord;
    if (t.verdict == rvWon && !last) {
        shown.nextTitle = RoundTrackTitle(s.Track());
        // Asks whether the track is open, where the real path opens it.
        shown.trackOpened = QuorvexConfig.podiumOpens || !ProfileRoundIsOpen(s.Track());
    }
    tRoundOverShown over;
    if (t.verdict == rvWon && last) {
        SortStandings(s);
        PlayerBehindEqualRivals(s);
        const tRoundDriver& leader = s.drivers[size_t(s.standings[0])];
        over.roster = s.drivers[size_t(s.player)].roster;
        over.place = s.PlayerStanding();
        over.tier = ProfileSkillTier();
        // Works out the tier a win would bring without passing the round: round 1 with furthest at
        // 0 gives 2, and 3 is the ceiling.
        over.newTier = over.place == 1 ? int32_t(ClampInt(std::max(s.round, Profile().furthest) + 1, 1, 3)) : over.tier;
        over.round = s.round;
        over.tied = over.place > 1 && leader.total == s.drivers[size_t(s.player)].total;
        over.leader = leader.roster >= 0 ? Drivers()[size_t(leader.roster)].name : leader.name;
        over.reached = over.tracks = s.RaceCount();
        // Under the preview the codes are shown, never given.
        if (over.place == 1) over.codes = EarnedSecretCodes(s.round, s.perfect, s.hard);
        shown.champion = over.leader;
        shown.codes = over.codes;
    }
    Info("round: the podium preview");
    shown.scenery = over.scenery = s.def.scenery;
    tRaceResultsScene page(shown);
    if (Screen) PlayPage(page);
    if (t.verdict == rvWon && last) {
        tRoundOverScene overPage(over);
        if (Screen) PlayPage(overPage);
    }
    state_.finished = true;
}

// The scene outlives the loop's passes, so the round's state carries over from race to race. The
// preview never plays the scene as a page, so it loads the round itself.
void RunRounds(bool carryOn) {
    tRoundScene scene(carryOn);
    if (QuorvexConfig.podium > 0) {
        scene.LoadRound();
        scene.PlayPodium();
        return;
    }
    while (!scene.Finished()) {
        int32_t result = GetQvxStage().Play(&scene, nullptr, -1);
        // Anything but 1 means the page was left without asking for a race.
        if (result != 1) break;
        scene.RaceAndScore();
    }
    Info("round: the championship is left");
}
