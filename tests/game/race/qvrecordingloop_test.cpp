// Playing recordings back: a recorded race replayed headless reaches the race's finishing order
// and times at every speed, the fixture recording replays to its known finish on every build,
// the photo finish's decision and stop, the map-version refusal, and the title show's start.
#include "game/race/qvrecordingloop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "game/diag/qvtelemetry.h"
#include "game/race/qvattract.h"
#include "game/race/qvracerecord.h"
#include "game/shell/qvconfigfile.h"
#include "game/sim/qvevents.h"
#include "game/sim/qvprojectiles.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "support/simworld.h"
#include "support/testmachine.h"

using testing_support::FollowRoute;
using testing_support::TestGround;
using testing_support::TestMachine;

namespace {

struct RaceResult {
    std::vector<double> times;  // -1: did not finish
    std::string path;
};

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::LoadSimTables();
        ground.MakeLap(1);
        QuorvexConfig = tQuorvexConfig{};
    }
    void TearDown() override {
        QuorvexConfig = tQuorvexConfig{};
        ResetRaceEvents();
        ResetProjectiles();
        SimTick = 0;
    }
    // Two cars round the lap, the first faster, until both finished and a second more.
    RaceResult Race(int32_t step, float slower = 150) {
        tRecordingSetup setup;
        setup.track = "lap";
        setup.cars.resize(2);
        setup.cars[0].driver = "Ann";
        setup.cars[1].driver = "Bob";
        setup.sampleStep = step;
        tRaceRoster r;
        r.Create(ground, 1, false, {}, false);
        auto rec = BeginRecording(r, setup);
        int32_t after = -1;
        for (int32_t t = 0; t < 20000 && after != 0; t++) {
            testing_support::Scripted(r, 0)->controls = FollowRoute(r.Car(0), ground.Route(), 170);
            testing_support::Scripted(r, 1)->controls = FollowRoute(r.Car(1), ground.Route(), slower);
            r.Tick(false, true);
            if (RecordingDue(rec.get(), SimTick)) RecordRaceTick(*rec, r);
            if (after < 0 && r.AllFinished()) after = 120;
            if (after > 0) after--;
        }
        RaceResult result;
        for (int32_t i = 0; i < r.CarCount(); i++) result.times.push_back(r.Finished(i) ? r.FinishTime(i) : -1);
        if (r.Finished(0)) NoteFinish(rec.get(), r.FinishTime(0));
        result.path = FinishRecording(rec, "rec", false);
        return result;
    }
    // Plays the recording frame by frame at a speed (published seconds a frame) to its end.
    tRecordedFinishes Play(const tRaceReplay& replay, double frameSeconds, int64_t& ticksRun, int32_t& frames) {
        tRaceRoster r;
        r.Create(ground, replay.CarCount() - 1, false, {}, true);
        tPlayback pb;
        pb.Begin(replay, r, ground, nullptr);
        frames = 0;
        while (!pb.paused && frames < 1000000) {
            double previous = pb.Advance(frameSeconds / pb.TickSeconds());
            pb.CatchUp(previous, 0, false);
            pb.Place(float(frameSeconds));
            frames++;
            // Between frames the cars stand where the recording has them at the playback time.
            if (frames % 97 == 0) {
                tPlyCarState s = replay.CarStateAt(1, pb.time, true);
                EXPECT_FLOAT_EQ(r.Car(1).position.x, s.position.x);
            }
        }
        ticksRun = pb.TicksRun();
        return pb.Finishes();
    }
    TestMachine machine;
    TestGround ground{2400, 1400};
};

TEST_F(PlaybackTest, AReplayReachesTheRacesFinishAtEverySpeed) {
    for (int32_t step : {1, 4}) {
        RaceResult race = Race(step);
        ASSERT_FALSE(race.path.empty());
        ASSERT_GT(race.times[0], 0);
        ASSERT_GT(race.times[1], race.times[0]);
        auto replay = LoadReplayFile(race.path);
        // At one sample a tick the crossing is the race's own; at four it is found between samples.
        const double within = step == 1 ? 0.0005 : 0.004;
        struct Speed {
            const char* name;
            double frame;
        };
        for (Speed speed : {Speed{"normal", 1.0 / 60}, Speed{"fast forward", 1.0}, Speed{"slow motion", 0.1 / 60}}) {
            int64_t ticks = 0;
            int32_t frames = 0;
            tRecordedFinishes f = Play(*replay, speed.frame, ticks, frames);
            ASSERT_EQ(f.size(), 2u) << speed.name;
            EXPECT_EQ(FinishOrder(f), (std::vector<int32_t>{0, 1})) << speed.name << " step " << step;
            for (int32_t c = 0; c < 2; c++) {
                ASSERT_TRUE(f[size_t(c)].finished) << speed.name;
                EXPECT_NEAR(f[size_t(c)].time, race.times[size_t(c)], within) << speed.name << " car " << c << " step " << step;
            }
            // No tick is skipped, however fast the playback goes: it is held to 13 a frame.
            EXPECT_EQ(ticks, int64_t(replay->LastTick() - replay->StartTick())) << speed.name;
            if (speed.frame >= 1.0) {
                EXPECT_GE(frames, int32_t((replay->LastTick() - replay->StartTick()) / kCatchUpTicks)) << speed.name;
            }
        }
        // The recording's own scan agrees.
        tRecordedFinishes scanned = RecordedFinishes(*replay, ground);
        for (int32_t c = 0; c < 2; c++) EXPECT_NEAR(scanned[size_t(c)].time, race.times[size_t(c)], within);
    }
}

// The fixture: a race of two cars on the test lap, one sample every 4 ticks, made once and kept.
// Its finish is fixed here; every build and compiler must replay it to the same.
TEST_F(PlaybackTest, TheFixtureRecordingReplaysToItsKnownFinish) {
    const std::filesystem::path fixture = std::filesystem::path(QUORVEX_SOURCE) / "tests/game/race/fixtures/twocars.ply";
    std::filesystem::copy_file(fixture, machine.folder.File("twocars.ply"));
    auto replay = LoadReplayFile("twocars.ply");
    EXPECT_EQ(replay->CarCount(), 2);
    EXPECT_EQ(replay->GoTick(), 4u);
    EXPECT_EQ(replay->StartTick(), 0u);
    int64_t ticks = 0;
    int32_t frames = 0;
    tRecordedFinishes f = Play(*replay, 1.0 / 60, ticks, frames);
    ASSERT_EQ(FinishOrder(f), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(std::lround(f[0].time * 1e6), 28014870);
    EXPECT_EQ(std::lround(f[1].time * 1e6), 31604031);
    EXPECT_EQ(f[0].sample, 841);
    EXPECT_EQ(f[1].sample, 949);
    // The header's finish is the player's car's, in whole milliseconds.
    EXPECT_EQ(replay->Header().finishMs, uint32_t(std::lround(f[0].time * 1000)));
}

TEST_F(PlaybackTest, MovingThePlaybackStartsTheCursorsAgainAndKeepsTheFinishes) {
    RaceResult race = Race(2);
    auto replay = LoadReplayFile(race.path);
    tRaceRoster r;
    r.Create(ground, 1, false, {}, true);
    tPlayback pb;
    pb.Begin(*replay, r, ground, nullptr);
    // A jump to the end (as a seek makes): the finishes of the skipped samples are still taken.
    pb.MoveTo(pb.LastTick());
    double previous = pb.time;
    pb.CatchUp(previous, 0, false);
    EXPECT_EQ(pb.TicksRun(), 0);
    EXPECT_TRUE(pb.Finishes()[0].finished);
    EXPECT_NEAR(pb.Finishes()[1].time, race.times[1], 0.002);
    // Back to the start: nothing is finished there.
    pb.MoveTo(-100);
    EXPECT_EQ(pb.time, double(replay->FirstTick()));
    pb.CatchUp(pb.time, 0, false);
    EXPECT_FALSE(pb.Finishes()[0].finished);
    // A move past the end stops at the last tick, which pauses the playback.
    pb.MoveTo(pb.LastTick() - 3);
    pb.Advance(10);
    EXPECT_TRUE(pb.paused);
    EXPECT_EQ(pb.time, pb.LastTick());
}

TEST_F(PlaybackTest, ThePhotoFinishIsDecidedAndStopsWhereTheWinnerReachesTheLine) {
    // Two cars a hair apart: the decision rules first.
    struct Case {
        const char* what;
        int32_t places[3];
        double times[3];
        bool out[3];
        int32_t player;
        bool found;
    };
    const Case cases[] = {
        {"player second by 0.05", {2, 1, 3}, {30.05, 30.0, 31}, {}, 0, true},
        {"player first by 0.099", {1, 2, 3}, {30.0, 30.099, 31}, {}, 0, true},
        {"by 0.1 is no photo", {1, 2, 3}, {30.0, 30.1, 31}, {}, 0, false},
        {"the player third", {1, 2, 3}, {30.0, 30.01, 30.02}, {}, 2, false},
        {"the second out", {1, 2, 3}, {30.0, 30.01, 31}, {false, true, false}, 0, false},
        {"the second not home", {1, 2, 3}, {30.0, -1, 31}, {}, 0, false},
    };
    for (const Case& c : cases) {
        tPhotoFinish p = FindPhotoFinish(c.places, c.times, c.out, 3, c.player);
        EXPECT_EQ(p.found, c.found) << c.what;
    }
    // After a race with no photo finish nothing is played.
    tRaceOutcome outcome;
    outcome.done = true;
    outcome.places[0] = 1;
    outcome.places[1] = 2;
    outcome.finishTimes[0] = 30.0;
    outcome.finishTimes[1] = 30.5;
    LastRaceRecording = "rec\\none.ply";
    EXPECT_FALSE(PlayPhotoFinishOf(outcome, 0));
    LastRaceRecording.clear();
    // The stop: the winner's car on the line, found in quarter ticks; the search never passes the
    // recording's last tick.
    RaceResult race = Race(1, 168);
    auto replay = LoadReplayFile(race.path);
    double stop = PhotoStopTick(*replay, ground, 0, race.times[0]);
    double timed = TickAtRaceTime(*replay, race.times[0]);
    // The car's middle reaches the line a little after its front axle, which timed the finish.
    EXPECT_GT(stop, timed);
    EXPECT_LT(stop, timed + 15);
    EXPECT_EQ(std::fmod(stop * 4, 1.0), 0.0);
    tFinishLine line;
    ASSERT_TRUE(FinishLineFrame(*ground.Level(), ground.Route(), line));
    auto side = [&](double t) {
        V3D p = replay->CarStateAt(0, t, true).position;
        return (p.x - line.a.x) * line.n.x + (p.y - line.a.y) * line.n.y;
    };
    EXPECT_LT(side(stop - 0.25), 0.0f);
    EXPECT_GE(side(stop), 0.0f);
    EXPECT_EQ(PhotoStopTick(*replay, ground, 0, 1e6), double(replay->LastTick()));
}

TEST_F(PlaybackTest, ARecordingOfAnotherMapVersionIsRefused) {
    tRecordingSetup setup;
    setup.track = "lap";
    setup.trackVersion = "1.2";
    setup.cars.resize(1);
    tRaceRoster r;
    r.Create(ground, 0, false, {}, false);
    auto rec = BeginRecording(r, setup);
    for (int32_t t = 0; t < 40; t++) {
        r.Tick(false, true);
        if (RecordingDue(rec.get(), SimTick)) RecordRaceTick(*rec, r);
    }
    NoteFinish(rec.get(), 1);
    std::string path = FinishRecording(rec, "rec", false);
    auto replay = LoadReplayFile(path);
    tLevel level;
    level.trackMajor = 1;
    level.trackMinor = 2;
    EXPECT_EQ(RecordingMapMismatch(*replay, &level), "");
    level.trackMinor = 3;
    EXPECT_EQ(RecordingMapMismatch(*replay, &level),
              "The recording \"" + path + "\" was made on version 1.2 of the map lap, which is now version 1.3: it cannot be played.");
    EXPECT_TRUE(IsTestMap("Pillar"));
    EXPECT_TRUE(IsTestMap("test-track"));
    EXPECT_FALSE(IsTestMap("track11"));
}

TEST(TitleShowStart, PicksTheNextRowOrFallsBackToTheStill) {
    TestMachine tm;
    testing_support::tLogMark log;
    tTitleFinder finder;
    tTitleRun run;
    EXPECT_EQ(PickTitleRecording(finder, run), nullptr);
    EXPECT_TRUE(log.Has("title: no title recordings, the still picture")) << log.Text();
    // A row whose recording is not there falls back as well, and says so.
    finder.AddRow(tTitleRow{"missing.ply", "track11", "hills", false, 0, false, 0, 0});
    EXPECT_EQ(PickTitleRecording(finder, run), nullptr);
    EXPECT_TRUE(log.Has("title: missing.ply would not load")) << log.Text();
    // A run without "from" starts as the cars roll in: 1.3 s before GO with four cars.
    EXPECT_NEAR(RollInSecondsBeforeGo(4), 1.3, 1e-12);
    EXPECT_NEAR(RollInSecondsBeforeGo(1), 0.7, 1e-12);
    std::vector<double> shares = TitleCarsRollIn(3, 0.5);
    EXPECT_NEAR(shares[0], 0.5 / 0.6, 1e-12);
    EXPECT_NEAR(shares[1], 0.3 / 0.6, 1e-12);
    EXPECT_NEAR(shares[2], 0.1 / 0.6, 1e-12);
    EXPECT_EQ(TitleCarsRollIn(3, 5), (std::vector<double>{1, 1, 1}));
}

}  // namespace

// ---- watching on the virtual PC ----

#include "engine/core/veinfo.h"
#include "engine/ui/vekeytime.h"
#include "engine/ui/vejoystick.h"
#include "engine/ui/vemouse.h"
#include "platform/pc/mousedrv.h"
#include "game/content/qvgarage.h"
#include "game/content/qvresources.h"
#include "game/race/qvpausemenu.h"
#include "game/ui/qvinputs.h"
#include "platform/pc/gameport.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/runtime.h"
#include "tools/racescene.h"
#include "support/pcscreen.h"
#include "support/trackfiles.h"

namespace {

struct PlayNote {
    double time, tick;
    bool paused;
};

// A race of a few seconds, left by the window closing, so that its recording is kept.
class ShortRace : public tOwnRace {
public:
    using tOwnRace::tOwnRace;
    bool UsesCountdown() const override { return false; }
    void AfterFlip() override {
        if (start < 0) start = GetSec();
        RaceRoster->Car(0).controls.accelerate = 1;
        if (GetSec() - start >= seconds) leaving_ = true;
    }
    double start = -1, seconds = 4;
};

template <class Watch>
class NotedWatch : public Watch {
public:
    using Watch::Watch;
    void AfterFlip() override {
        Watch::AfterFlip();
        if (notes.empty()) {
            start = GetSec();
            if (atStart) atStart();
        }
        notes.push_back({GetSec() - start, this->Playback().time, this->Playback().paused});
        if (closeAt > 0 && notes.back().time >= closeAt) pc::RequestQuit();
    }
    double start = 0, closeAt = -1;
    std::function<void()> atStart;
    std::vector<PlayNote> notes;
};

class WatchOnThePC : public ::testing::Test {
protected:
    WatchOnThePC() : tm_(pc::Profile::Default(), pc::ClockMode::stepped) {}
    void SetUp() override {
        ASSERT_TRUE(screen_.ok());
        QuorvexConfig.assetPrefix = "";
        testing_support::InstallSampleTrack(tm_, "track11");
        std::filesystem::path res(QUORVEX_RES), to(tm_.folder.path());
        for (const char* dir : {"data", "cars", "wheels", "sfx"})
            std::filesystem::copy(res / dir, to / dir,
                                  std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        tools::StartRaceSceneUnits();
        SetClockRate(static_cast<double>(tm_.machine().profile().cpu.clockHz));
        QuitAfterRace = RestartRace = StartedIntoRace = false;
        DefaultChampRace = tChampRace();
        savedClock_ = MachineInfo.clock;
        MachineInfo.clock = float(tm_.machine().profile().cpu.clockHz / 1e6);
        InitInputs();
        Joystick().SetPort(GamePortRoutines());
    }
    void TearDown() override {
        ResetInputs();
        SetKeyFrameEndHook(nullptr);
        Joystick().MarkAbsent();
        Joystick().deadZone = 0.2f;
        QuitAfterRace = RestartRace = StartedIntoRace = false;
        DefaultChampRace = tChampRace();
        LoadedRecording = nullptr;
        MachineInfo.clock = savedClock_;
        ReleaseResources();
        ClearGarage();
    }
    std::string RecordShortRace() {
        ShortRace race;
        race.Play();
        QuitAfterRace = false;
        return LastRaceRecording;
    }
    void Keys(const std::vector<std::pair<double, uint8_t>>& presses) {
        uint64_t now = tm_.machine().clock().PeekNs();
        std::vector<pc::TimedKeyEdge> edges;
        for (auto [t, key] : presses) {
            edges.push_back({now + uint64_t(t * 1e9), key, true});
            edges.push_back({now + uint64_t((t + 0.05) * 1e9), key, false});
        }
        tm_.machine().keyboard().Schedule(edges);
    }
    TestMachine tm_;
    float savedClock_ = 0;
    testing_support::tGameScreen screen_{tm_};
};

constexpr uint8_t kEscKey = 0x01, kEnterKey = 0x1C, kLeftKey = 0x4B;

TEST_F(WatchOnThePC, PauseSeekAndTheRestartFromTheEnd) {
    std::string path = RecordShortRace();
    ASSERT_FALSE(path.empty());
    auto replay = LoadReplayFile(path);
    NotedWatch<tReplayWatch> watch(replay.get());
    // Pause at 1 s and go on at 1.5 s; 5 s back at 2 s (from about 1.5 s in: the start tick);
    // the end is reached and held; select at 7 s starts again from the start; back at 8 s.
    watch.atStart = [&] {
        Keys({{1.0, kEnterKey}, {1.5, kEnterKey}, {2.0, kLeftKey}, {7.0, kEnterKey}, {8.0, kEscKey}});
    };
    watch.Play();
    ASSERT_GT(watch.notes.size(), 100u);
    const double start = watch.Playback().StartTick(), last = watch.Playback().LastTick();
    bool sawPause = false, sawEnd = false, sawRestart = false, sawBack = false;
    double pausedAt = -1;
    for (size_t i = 1; i < watch.notes.size(); i++) {
        const PlayNote& n = watch.notes[i];
        if (n.time > 1.1 && n.time < 1.45) {
            if (pausedAt < 0) pausedAt = n.tick;
            EXPECT_TRUE(n.paused) << n.time;
            EXPECT_EQ(n.tick, pausedAt) << n.time;
            sawPause = true;
        }
        if (n.time > 2.1 && n.time < 2.2 && n.tick < start + 20) sawBack = true;
        if (n.time > 6.5 && n.time < 6.95) {
            EXPECT_EQ(n.tick, last) << n.time;
            EXPECT_TRUE(n.paused);
            sawEnd = true;
        }
        if (n.time > 7.1 && n.time < 7.2 && n.tick < start + 20 && !n.paused) sawRestart = true;
    }
    EXPECT_TRUE(sawPause);
    EXPECT_TRUE(sawBack);
    EXPECT_TRUE(sawEnd);
    EXPECT_TRUE(sawRestart);
    EXPECT_LT(watch.notes.back().time, 8.5);
    EXPECT_EQ(watch.Refusal(), "");
    EXPECT_EQ(RaceRoster, nullptr);
}

// A replay steps the wheels' prints and the bubbles of a sunk car as the race did: once a tick
// played forward, none while paused.
class EffectsWatch : public NotedWatch<tReplayWatch> {
public:
    using NotedWatch::NotedWatch;
    void AfterFlip() override {
        NotedWatch::AfterFlip();
        const tWetWheels* w = effects_.Wheels(0);
        if (w && (*w)[0].placed) placedAt = placedAt < 0 ? notes.back().time : placedAt;
    }
    double placedAt = -1;
};

TEST_F(WatchOnThePC, AReplayLeavesTheWheelsPrintsAsTheRaceDid) {
    std::string path = RecordShortRace();
    ASSERT_FALSE(path.empty());
    auto replay = LoadReplayFile(path);
    EffectsWatch watch(replay.get());
    watch.closeAt = 1.5;
    watch.Play();
    EXPECT_GE(watch.placedAt, 0) << "the wheels were never stepped in playback";
    EXPECT_LT(watch.placedAt, 1.0);
}

TEST_F(WatchOnThePC, AClickOnTheSeekBarMovesThePlaybackThere) {
    std::string path = RecordShortRace();
    auto replay = LoadReplayFile(path);
    NotedWatch<tReplayWatch> watch(replay.get());
    tRect bar;
    // At 0.5 s the pointer goes to the middle of the bar, at 0.6 s the left button clicks there;
    // back at 1.5 s.
    watch.atStart = [&] {
        bar = watch.SeekBar();
        uint64_t now = tm_.machine().clock().PeekNs();
        auto at = [&](double t) { return now + uint64_t(t * 1e9); };
        tm_.machine().mouse()->Schedule({{at(0.5), false, bar.x + bar.w / 2, bar.y + 1, 0, false},
                                         {at(0.6), true, 0, 0, 0, true},
                                         {at(0.65), true, 0, 0, 0, false}});
        Keys({{1.5, kEscKey}});
    };
    watch.Play();
    CloseMouse();
    ASSERT_GT(bar.w, 0);
    const double start = watch.Playback().StartTick(), last = watch.Playback().LastTick();
    const double middle = start + 0.5 * (last - start);
    double before = -1, after = -1;
    for (const PlayNote& n : watch.notes) {
        if (before < 0 && n.time >= 0.55) before = n.tick;
        if (after < 0 && n.time >= 0.75) after = n.tick;
    }
    // Before the click the playback ran from its start; after it, from the middle on.
    EXPECT_LT(before, start + 0.6 / replay->TickSeconds());
    EXPECT_GT(after, middle - 1);
    EXPECT_LT(after, middle + 0.2 / replay->TickSeconds());
}

TEST_F(WatchOnThePC, ThePhotoFinishSlowsToTheLineFreezesAndWaitsForSelect) {
    std::string path = RecordShortRace();
    auto replay = LoadReplayFile(path);
    // No car crossed the line in four seconds: the photo stops at the recording's end.
    tPhotoFinish none;
    NotedWatch<tPhotoFinishWatch> watch(replay.get(), none, 0);
    watch.atStart = [&] { Keys({{0.5, kEnterKey}, {6.0, kEnterKey}}); };
    watch.closeAt = 9;
    watch.Play();
    ASSERT_GT(watch.notes.size(), 10u);
    EXPECT_EQ(watch.StopTick(), double(replay->LastTick()));
    // Slow motion: a tenth of the clock's pace until the freeze.
    const PlayNote& first = watch.notes[1];
    double frozenAt = -1;
    for (const PlayNote& n : watch.notes)
        if (n.paused && frozenAt < 0) frozenAt = n.time;
    ASSERT_GT(frozenAt, 0);
    EXPECT_NEAR(frozenAt - first.time, (watch.StopTick() - first.tick) / 12.0, 0.2);
    // The early select did nothing; the one after the prompt ended the watch.
    EXPECT_GT(watch.notes.back().time, 5.9);
    EXPECT_LT(watch.notes.back().time, 6.6);
}

}  // namespace

namespace {

TEST_F(WatchOnThePC, TheTitleShowLoopsItsRunAndTellsTheMenuTheTimeLeft) {
    std::string path = RecordShortRace();
    auto replay = LoadReplayFile(path);
    tTitleRun run;
    run.track = "track11";
    run.vignette = "hills";
    run.fromGiven = run.toGiven = true;
    run.from = 0.5;
    run.to = 2.0;
    run.menuLastFrame = GetSec();
    std::vector<double> told;
    run.progress = [&](double left) { told.push_back(left); };
    testing_support::tLogMark log;
    NotedWatch<tTitleShow> show(replay.get(), run);
    show.closeAt = 4.0;
    show.Play();
    const double tick = replay->TickSeconds(), go = replay->GoTick();
    EXPECT_NEAR(show.ShowEnd(), go + 2.0 / tick, 1e-6);
    // 1.5 s a loop: the show has started again twice in four seconds, each time from 0.5 s.
    EXPECT_EQ(show.Loops(), 2);
    EXPECT_EQ(show.ResetMarks(), (std::vector<std::string>{"reset: last frame", "reset: before statistics",
                                                           "reset: after statistics", "reset: ground",
                                                           "reset: scene ready"}));
    ASSERT_FALSE(told.empty());
    EXPECT_NEAR(told.front(), 1.5, 0.1);
    EXPECT_EQ(told.back(), 0.0);
    EXPECT_TRUE(log.Has("title: its first frame ")) << log.Text();
    EXPECT_TRUE(log.Has("title times: ")) << log.Text();
    EXPECT_TRUE(log.Has(" steady frames, look hills: interval p50 ")) << log.Text();
    EXPECT_EQ(RaceRoster, nullptr);
}

// Playing a recording back is no race: the last race's recording stays the one the photo-finish
// re-watch and the replays read, and the usage data count no race.
TEST_F(WatchOnThePC, PlayingBackLeavesTheLastRaceAndTheUsageDataAlone) {
    ResetTelemetry();
    const std::string path = RecordShortRace();
    ASSERT_FALSE(path.empty());
    ASSERT_GT(TelemetryFrameSummary().frames, 0) << "an own race counts its frames";
    auto replay = LoadReplayFile(path);
    tTitleRun run;
    run.track = "track11";
    run.fromGiven = run.toGiven = true;
    run.from = 0.5;
    run.to = 1.5;
    // The title rotation's hooks: the preload is told the seconds left to the run's end, and the
    // swap at the end ends the show for the next run.
    std::vector<double> left;
    run.preload = [&](double seconds) { left.push_back(seconds); };
    run.swap = [] { return true; };
    const std::vector<std::pair<const char*, std::function<uint32_t()>>> loops = {
        {"title show",
         [&] {
             tTitleShow show(replay.get(), run);
             show.Play();
             EXPECT_TRUE(show.Swapped());
             EXPECT_EQ(show.Loops(), 0);
             return show.FrameCount();
         }},
        {"replay watch",
         [&] {
             NotedWatch<tReplayWatch> watch(replay.get());
             watch.atStart = [&] { Keys({{0.5, kEscKey}}); };
             watch.Play();
             return watch.FrameCount();
         }},
    };
    for (const auto& [name, play] : loops) {
        SCOPED_TRACE(name);
        ResetTelemetry();
        EXPECT_GT(play(), 0u);
        EXPECT_EQ(LastRaceRecording, path);
        EXPECT_EQ(TelemetryFrameSummary().frames, 0);
    }
    ASSERT_FALSE(left.empty());
    EXPECT_NEAR(left.front(), 1.0, 0.1);
    EXPECT_LT(left.back(), 0.1);
    ResetTelemetry();
    LastRaceRecording.clear();
}

TEST_F(WatchOnThePC, AVignetteWhoseTrackDoesNotLoadStartsNoShow) {
    std::string path = RecordShortRace();
    auto replay = LoadReplayFile(path);
    tTitleRun run;
    run.track = "nosuch";
    run.vignette = "meadow";
    testing_support::tLogMark log;
    tTitleShow show(replay.get(), run);
    show.Play();
    EXPECT_TRUE(show.VignetteFailed());
    EXPECT_TRUE(log.Has("title: vignette meadow would not load")) << log.Text();
    EXPECT_EQ(show.FrameCount(), 0u);
}

}  // namespace

// ---- --replay from the command line ----

#include <sstream>

namespace {

struct ProgramRun {
    testing_support::RunResult result;
    std::string log;
};

ProgramRun RunIn(const testing_support::ScratchFolder& dir, const std::vector<std::string>& args, const std::string& keys) {
    dir.Write("keys.txt", keys);
    std::map<std::string, std::string> env = {
        {"QUORVEX_HOST", "headless"}, {"QUORVEX_CLOCK", "stepped"}, {"QUORVEX_KEYS", dir.File("keys.txt")}};
    ProgramRun run;
    run.result = testing_support::RunProgram(QUORVEX_EXE, args, dir.path(), env);
    if (dir.Exists("quorvex.log")) run.log = dir.Read("quorvex.log");
    return run;
}

std::string EnterEvery(double from, double step) {
    std::ostringstream s;
    for (double t = from; t < from + 600; t += step) s << t << " enter down\n" << t + 0.1 << " enter up\n";
    return s.str();
}

TEST(ProgramReplay, AKeptRaceIsWatchedAndReWatchedAsItsPhotoFinish) {
    testing_support::ScratchFolder dir;
    std::filesystem::create_symlink(QUORVEX_RES, dir.File("res"));
    ProgramRun race = RunIn(dir, {"--race=track11", "--autopilot", "--ai=1"}, "1.0 esc down\n1.1 esc up\n1.5 enter down\n1.6 enter up\n" + EnterEvery(100, 2));
    ASSERT_EQ(race.result.exitCode, 0) << race.result.err;
    std::string kept;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.File("rec")))
        if (e.path().extension() == ".ply") kept = std::filesystem::relative(e.path(), dir.path()).string();
    ASSERT_FALSE(kept.empty()) << race.log;
    // Watched: back at 3 s leaves.
    ProgramRun watch = RunIn(dir, {"--replay=" + kept}, "3.0 esc down\n3.1 esc up\n");
    ASSERT_EQ(watch.result.exitCode, 0) << watch.result.err << watch.log;
    EXPECT_NE(watch.log.find("replay: " + kept + " -- track11, "), std::string::npos) << watch.log;
    // Its photo finish: the first two home as the recording has them, then select.
    ProgramRun photo = RunIn(dir, {"--replay=" + kept, "--photo"}, EnterEvery(1, 1));
    ASSERT_EQ(photo.result.exitCode, 0) << photo.result.err << photo.log;
    EXPECT_TRUE(std::regex_search(photo.log, std::regex("photo: \\S+ by -?[0-9]+\\.[0-9]{3} s, replay from tick [0-9]+\\.[0-9], "
                                                        "stops at [0-9]+\\.[0-9] \\(timed at [0-9]+\\.[0-9]\\)")))
        << photo.log;
}

TEST(ProgramReplay, ATestMapsRecordingAndAMissingOneStopWithTheirErrors) {
    testing_support::ScratchFolder dir;
    std::filesystem::create_symlink(QUORVEX_RES, dir.File("res"));
    {
        TestMachine tm;
        testing_support::LoadSimTables();
        TestGround ground(2400, 1400);
        ground.MakeLap(1);
        tRecordingSetup setup;
        setup.track = "pillar";
        setup.cars.resize(1);
        tRaceRoster r;
        r.Create(ground, 0, false, {}, false);
        auto rec = BeginRecording(r, setup);
        for (int32_t t = 0; t < 40; t++) {
            r.Tick(false, true);
            if (RecordingDue(rec.get(), SimTick)) RecordRaceTick(*rec, r);
        }
        std::string path = FinishRecording(rec, "rec", false);
        for (char& c : path)
            if (c == '\\') c = '/';
        std::filesystem::copy_file(tm.folder.File(path), dir.File("pillar.ply"));
        SimTick = 0;
    }
    ProgramRun pillar = RunIn(dir, {"--replay=pillar"}, "");
    EXPECT_EQ(pillar.result.exitCode, 2);
    EXPECT_NE((pillar.result.out + pillar.result.err).find(
                  "Error: The recording \"pillar.ply\" is of the test map pillar, which cannot be played."),
              std::string::npos)
        << pillar.result.out << pillar.result.err;
    ProgramRun missing = RunIn(dir, {"--replay=none.ply"}, "");
    EXPECT_EQ(missing.result.exitCode, 2);
    EXPECT_NE((missing.result.out + missing.result.err).find("Error: "), std::string::npos)
        << missing.result.out << missing.result.err;
}

}  // namespace
