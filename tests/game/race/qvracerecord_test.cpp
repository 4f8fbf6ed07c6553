/*
 * Runs scripted races through the recorder, reads the finished recordings back and compares them
 * with what the cars did live. The fixture carries the shared state: a scratch machine, a ground
 * with one lap, and the setup handed to each recording. A test creates a roster, begins a
 * recording, drives ticks, may note the player's finish, and then finishes the recording, which
 * gives the path to load. The later tests break one link of that chain, such as the file name, the
 * disk, the save folder or the heap, and check what is kept and what the log says. The pruning
 * tests lay out old files first and let a newly finished recording trigger the clean-up.
 */
#include "game/race/qvracerecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "game/race/qvreplaylib.h"
#include "game/shell/qvconfigfile.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "platform/pc/faultfs.h"
#include "platform/pc/runtime.h"
#include "support/simworld.h"
#include "support/testmachine.h"

using testing_support::FollowRoute;
using testing_support::LogSince;
using testing_support::TestGround;
using testing_support::TestMachine;

namespace {

// Three props: prop 1 slides along x between ticks 100 and 160, the others stay put.
class SlidingProps : public tRecordedProps {
public:
    int32_t PropCount() const override { return 3; }
    void PropPose(int32_t i, V3D& p, Quat& q) const override {
        // The pose depends on the global SimTick alone, so asking twice in one tick gives the same
        // answer. At tick 130 the slide is 30, which puts prop 1 at x = 130 with an angle of 0.5.
        float slide = i == 1 ? float(std::clamp(SimTick, 100, 160) - 100) : 0.0f;
        p = MakeV3D(100.0f * float(i) + slide, 50, -4);
        q = QuatFromAngleZ(i == 1 ? slide / 60 : 0.0f);
    }
};

// A list that grows while the race runs. The recorder holds only a pointer to it and reads entries
// by index, so entries must be appended and not reordered.
class Launches : public tRecordedLaunches {
public:
    int32_t LaunchCount() const override { return int32_t(log.size()); }
    tPlyLaunch LaunchAt(int32_t i) const override { return log[size_t(i)]; }
    std::vector<tPlyLaunch> log;
};

struct LiveCar {
    V3D position, velocity;
    float heading;
    int32_t laps;
    bool finished;
};
// What the race looked like at one recorded tick, copied by value because the roster's cars change
// with the next tick.
struct LiveSample {
    int32_t tick;
    double raceTime;
    std::vector<LiveCar> cars;
};


size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Moves on by one character after a hit, not by the length of the part, so overlapping hits
    // count too: "aa" is found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::LoadSimTables();
        ground.MakeLap(1);
        // The configuration is global and one test switches recording off in it, so it is put back
        // to its defaults before each test.
        QuorvexConfig = tQuorvexConfig{};
        setup.track = "track11";
        setup.trackVersion = "1.4";
        // The entries differ on purpose in the fields read back later: Bob has a wheel, a model
        // and three colours, Cy has a livery. Swapped cars or fields would then show.
        setup.cars = {tRecordedCar{"Ann", 2, -1, "", {}, -1}, tRecordedCar{"Bob", 5, 1, "buggy", {MakeRGBA(255, 0, 0), MakeRGBA(0, 255, 0), MakeRGBA(0, 0, 255)}, -1},
                      tRecordedCar{"Cy", 7, -1, "van", {}, 3}};
    }
    // A one-car race of 50 ticks whose player finished in 30 s, kept under "rec"; its path.
    std::string RecordAFinishedRace() {
        tRaceRoster r;
        r.Create(ground, 0, false, {}, false);
        auto rec = Begin(r);
        Drive(r, rec.get(), 50);
        // Fifty ticks are far too few to come home, so the finish is noted by hand. Without it the
        // recording would stay in "partial" and the pruning tests would have no new file under
        // "rec".
        NoteFinish(rec.get(), 30);
        return FinishRecording(rec, "rec", false);
    }
    // Drives the race for ticks (or until every car is home), sampling as the race loop does.
    void Drive(tRaceRoster& r, tRaceRecorder* rec, int32_t ticks, std::vector<LiveSample>* live = nullptr) {
        // The tick count is an upper limit, as the loop also ends once every car has finished.
        for (int32_t t = 0; t < ticks && !r.AllFinished(); t++) {
            // Controls must be set before the tick that uses them. The last argument falls by 15 a
            // car (190, 175, 160), so the cars do not all drive alike.
            for (int32_t i = 0; i < r.CarCount(); i++)
                testing_support::Scripted(r, i)->controls = FollowRoute(r.Car(i), ground.Route(), 190 - 15.0f * float(i));
            r.Tick(false, true);
            // The launch is logged before the recorder runs for this tick, so a sample taken now
            // can already see it.
            if (SimTick == 120 || SimTick == 121 || SimTick == 700) launches.log.push_back(Launch(SimTick));
            // The live copy is taken only when the recorder takes a sample, and with no tick
            // between the two. That keeps live[i] and sample i the same moment, whatever the
            // sample step.
            if (RecordingDue(rec, SimTick)) {
                RecordRaceTick(*rec, r);
                if (live) live->push_back(Take(r));
            }
        }
    }
    // The values follow from the tick, so a launch read back can be told from the others: tick 700
    // gives car 1, as 700 % 3 is 1, and x = 700.
    static tPlyLaunch Launch(int32_t tick) {
        tPlyLaunch l;
        l.tick = uint32_t(tick);
        l.car = int8_t(tick % 3);
        l.kind = 1;
        l.value = 9;
        l.position = MakeV3D(float(tick), 2, -3);
        l.velocity = MakeV3D(0, 40, -60);
        return l;
    }
    static LiveSample Take(const tRaceRoster& r) {
        LiveSample s{SimTick, r.RaceTime(), {}};
        for (int32_t i = 0; i < r.CarCount(); i++)
            s.cars.push_back({r.Car(i).position, r.Car(i).velocity, r.Car(i).heading, r.LapsDone(i), r.Finished(i)});
        return s;
    }
    // Beginning a recording already stores the state at the start as sample 0, so the live list
    // needs its own first entry here or all later pairs would be off by one. The recorder is null
    // when recording is switched off.
    std::unique_ptr<tRaceRecorder> Begin(tRaceRoster& r, std::vector<LiveSample>* live = nullptr) {
        auto rec = BeginRecording(r, setup);
        if (live && rec) live->push_back(Take(r));
        return rec;
    }
    TestMachine machine;
    TestGround ground{2400, 1400};
    // May point at props and launches below. The recorder is a local of each test, so it is gone
    // before these members are destroyed.
    tRecordingSetup setup;
    SlidingProps props;
    Launches launches;
};

// Wraps the difference before taking its size, so headings on either side of the half turn count
// as close: 3.1 and -3.1 differ by 6.2 unwrapped but lie only about 0.08 apart.
float AngleGap(float a, float b) { return std::fabs(WrapAngleSingle(a - b)); }

}  // namespace

TEST_F(RecorderTest, ARaceReadBackReplaysTickForTick) {
    // With a sample on each tick the recording can be compared tick for tick, and with 64 samples
    // a chunk the race has to cross many chunk borders.
    setup.sampleStep = 1;
    setup.samplesPerChunk = 64;
    setup.props = &props;
    setup.launches = &launches;
    tRaceRoster r;
    r.Create(ground, 2, false, {}, false);
    std::vector<LiveSample> live;
    auto rec = Begin(r, &live);
    ASSERT_TRUE(rec);
    // 7200 ticks is only a ceiling. The finish asserted next is what shows that the race really
    // ended.
    Drive(r, rec.get(), 120 * 60, &live);
    ASSERT_TRUE(r.Finished(0));
    NoteFinish(rec.get(), r.FinishTime(0));
    std::string path = FinishRecording(rec, "rec", false);
    std::string day = DayFolderName(PackedNow());
    EXPECT_TRUE(StartsWith(path, "rec\\" + day + "\\")) << path;
    // Finishing takes the recorder over and leaves the caller's pointer empty, so it can't be used
    // or finished twice.
    EXPECT_FALSE(rec);

    auto replay = LoadReplayFile(path);
    ASSERT_EQ(replay->SampleCount(), int32_t(live.size()));
    EXPECT_EQ(replay->CarCount(), 3);
    EXPECT_EQ(replay->TrackName(), "track11");
    EXPECT_EQ(replay->TrackVersion(), "1.4");
    EXPECT_EQ(replay->PlayerCar(), 0);
    EXPECT_EQ(replay->Car(1).driver, "Bob");
    EXPECT_EQ(replay->Car(1).wheel, 1);
    EXPECT_EQ(replay->Car(1).model, "buggy");
    ASSERT_EQ(replay->Car(1).paintColours.size(), 3u);
    EXPECT_EQ(replay->Car(1).paintColours[2].b, 255);
    EXPECT_EQ(replay->Car(2).livery, 3);
    EXPECT_EQ(replay->Header().finishMs, uint32_t(std::llround(r.FinishTime(0) * 1000)));
    EXPECT_EQ(replay->Header().build, ProgramFingerprint());
    EXPECT_EQ(replay->Header().build.size(), 8u);
    for (int32_t i = 0; i < replay->SampleCount(); i++) {
        const LiveSample& s = live[size_t(i)];
        ASSERT_EQ(replay->TickOf(i), uint32_t(s.tick));
        // The race time is held to half a millisecond, as rounding to whole milliseconds allows.
        ASSERT_NEAR(replay->RaceTimeOf(i), s.raceTime, 0.0005);
        for (int32_t c = 0; c < 3; c++) {
            tPlyCarState st = replay->SampleState(i, c);
            const LiveCar& car = s.cars[size_t(c)];
            // Positions, velocities and headings are stored quantised, so each has a tolerance for
            // its rounding. Laps and the finished flag are stored whole and must match exactly.
            ASSERT_NEAR(st.position.x, car.position.x, 1.0 / 128) << "sample " << i << " car " << c;
            ASSERT_NEAR(st.position.y, car.position.y, 1.0 / 128);
            ASSERT_NEAR(st.position.z, car.position.z, 1.0 / 128);
            ASSERT_NEAR(st.velocity.x, car.velocity.x, 0.25);
            ASSERT_NEAR(st.velocity.y, car.velocity.y, 0.25);
            ASSERT_LT(AngleGap(st.heading, car.heading), 1.0f / 651);
            ASSERT_EQ(st.laps, car.laps);
            ASSERT_EQ((st.carFlags & cfFinished) != 0, car.finished);
        }
    }
    // Only prop 1 moved: one move a tick from 101 to 160, stamped with its sample.
    const auto& moves = replay->PropMoves();
    // At tick 100 the slide is still 0, so the first change shows at tick 101 and the last at 160,
    // which makes 60. Props at rest must add nothing, or there would be an entry for each prop and
    // tick.
    ASSERT_EQ(moves.size(), 60u);
    for (const tPlyPropMove& m : moves) {
        EXPECT_EQ(m.prop, 1);
        // The move's place in the list is found from its address: entry 0 belongs to tick 101,
        // entry 59 to tick 160.
        EXPECT_EQ(replay->TickOf(int32_t(m.sample)), uint32_t(101 + (&m - moves.data())));
    }
    // Prop positions are kept in quarter units: x ends at 100 + 60 = 160 and is stored as 640.
    EXPECT_EQ(moves.back().x, 4 * 160);
    ASSERT_EQ(replay->Launches().size(), 3u);
    EXPECT_EQ(replay->Launches()[2].tick, 700u);
    EXPECT_EQ(replay->Launches()[2].velocity.z, -60);
    // Between samples the state is blended.
    tPlyCarState a = replay->SampleState(300, 0), b = replay->SampleState(301, 0);
    // Samples 300 and 301 are one tick apart, so half a tick later is their midpoint. With
    // blending off, the same time gives the earlier sample unchanged.
    tPlyCarState mid = replay->CarStateAt(0, replay->TickOf(300) + 0.5, true);
    EXPECT_NEAR(mid.position.x, (a.position.x + b.position.x) / 2, 1e-3);
    EXPECT_EQ(replay->CarStateAt(0, replay->TickOf(300) + 0.5, false).position.x, a.position.x);
    EXPECT_TRUE(StartsWith(DescribeRecording(*replay), "track11, "));
}

// A sample holds every field of the car the record has room for (a car climbing a slope in a
// bend: tilted, leaning, its wheels and engine turning), and playback puts them back on a car
// within their quantisation; playback of the partial state sets the body on the ground instead.
TEST_F(RecorderTest, ASampleHoldsEveryFieldOfTheCarAndPlaybackPutsItBack) {
    TestGround slope(2400, 1400);
    slope.MakeLap(1);
    slope.Add(testing_support::GroundPatch{0, 0, 2400, 1400, terTarmac, 0, -0.2f});
    tRaceRoster r;
    r.Create(slope, 0, false, {}, false);
    for (int32_t t = 0; t < 150; t++) {
        tCarControls c{};
        c.accelerate = 1;
        // The car drives straight for the first 91 ticks to gather speed, then turns for the
        // remaining 59, since a bend taken at a standstill would give no lean to record.
        c.steer = t > 90 ? 1.0f : 0.0f;
        testing_support::Scripted(r, 0)->controls = c;
        r.Tick(false, true);
    }
    const tCar& car = r.Car(0);
    tPlyCarState s = CaptureCar(r, 0);
    // These make sure the car is really tilted, leaning and revving. With the fields at zero the
    // round trip below would pass even if they were never stored.
    EXPECT_GT(std::fabs(s.tilt1) + std::fabs(s.tilt2), 0.1f);
    EXPECT_GT(std::fabs(s.bodyLean), 0.01f);
    EXPECT_GT(s.revs, 50);
    EXPECT_EQ(s.bodyDrop, car.SuspensionOffset());
    EXPECT_EQ(s.wheelAngle, car.wheelAngle);
    uint8_t record[kPlyCarBytes];
    QuantiseCar(s, record);
    tPlyCarState back = DequantiseCar(record);
    // A fresh car with no history, so values that match the driven car can only have come through
    // the record.
    tCar played(tCarChassis{}, slope);
    ApplyCarState(back, played, true);
    // Each tolerance belongs to the stored precision of its own field, so a coarser encoding of
    // one field fails here by name.
    EXPECT_NEAR(played.tiltAlong, car.tiltAlong, 1.0 / 651);
    EXPECT_NEAR(played.tiltAcross, car.tiltAcross, 1.0 / 651);
    EXPECT_NEAR(played.lean, car.lean, 1.0 / 256);
    EXPECT_NEAR(played.SuspensionOffset(), car.SuspensionOffset(), 1.0 / 16);
    EXPECT_LT(AngleGap(played.wheelAngle, car.wheelAngle), 1.0f / 40);
    EXPECT_NEAR(played.revs, car.revs, 2.01);
    EXPECT_NEAR(played.spin, car.spin, 1.0 / 512);
    tCar partial(tCarChassis{}, slope);
    // Starts the body at an offset of its own, so the partial playback has something to replace.
    partial.SetSuspensionOffset(3);
    ApplyCarState(back, partial, false);
    float half = kRideHeight / 2;
    // Heights grow downwards, so ground minus position is the gap below the car. Taking off half
    // the ride height leaves the body's offset, which is clamped to half the ride height either
    // way.
    EXPECT_FLOAT_EQ(partial.SuspensionOffset(),
                    std::clamp(slope.HeightAt(partial.position) - partial.position.z - half, -half, half));
}

// An autopilot race marks the car the player sits in; a car thrown up spinning shows in the
// recording as long in the air, with its half spin and its whole spin each in one sample.
TEST_F(RecorderTest, TheAutopilotsCarIsThePlayersAndFlightsAndSpinsAreKept) {
    // The recorder can't tell which car the player sits in from the roster alone, so the setup
    // names it. The test above leaves it unset and gets car 0.
    setup.player = 1;
    tRaceRoster r;
    r.Create(ground, 2, true, {}, false);
    auto rec = Begin(r);
    ASSERT_TRUE(rec);
    for (int32_t t = 0; t < 240; t++) {
        // Empty controls keep the cars where they are, so the one disturbance below is the only
        // source of events.
        for (int32_t i = 0; i < r.CarCount(); i++) testing_support::Scripted(r, i)->controls = tCarControls{};
        if (t == 60) {
            // Up is negative z, so taking 80 off lifts the car. The spin then carries it through a
            // half and a whole turn before it settles.
            r.Car(0).position.z -= 80;
            r.Car(0).spin = 14;
        }
        r.Tick(false, true);
        if (RecordingDue(rec.get(), SimTick)) RecordRaceTick(*rec, r);
    }
    std::string path = FinishRecording(rec, "rec", true);
    auto replay = LoadReplayFile(path);
    EXPECT_EQ(replay->PlayerCar(), 1);
    int32_t longAir = 0, half = 0, whole = 0;
    for (int32_t i = 0; i < replay->SampleCount(); i++) {
        uint8_t flags = replay->SampleState(i, 0).eventFlags;
        // Adds one for each sample with the flag set. Long air is a state that lasts over many
        // samples, while a half or whole spin is an event that must show in a single sample.
        longAir += (flags & efLongAir) != 0;
        half += (flags & efHalfSpin) != 0;
        whole += (flags & efFullSpin) != 0;
        // Car 1 is left alone, so a flag here would mean that events leak from one car to another.
        EXPECT_EQ(replay->SampleState(i, 1).eventFlags, 0) << i;
    }
    EXPECT_GT(longAir, 5);
    EXPECT_EQ(half, 1);
    EXPECT_EQ(whole, 1);
}

TEST_F(RecorderTest, SamplesComeEveryStepTicksForAnyStep) {
    for (int32_t step : {3, 5, 255}) {
        setup.sampleStep = step;
        tRaceRoster r;
        r.Create(ground, 0, false, {}, false);
        auto rec = Begin(r);
        Drive(r, rec.get(), 600);
        std::string path = FinishRecording(rec, "rec", true);
        auto replay = LoadReplayFile(path);
        // The one extra is the sample at the start, and the division drops the rest: step 255
        // gives 1 + 2 = 3 samples, at ticks 0, 255 and 510.
        EXPECT_EQ(replay->SampleCount(), 1 + 600 / step) << step;
        for (int32_t i = 0; i < replay->SampleCount(); i++) EXPECT_EQ(replay->TickOf(i) % uint32_t(step), 0u);
    }
    QuorvexConfig.recordingOn = false;
    tRaceRoster r;
    r.Create(ground, 0, false, {}, false);
    EXPECT_FALSE(BeginRecording(r, setup));
}

TEST_F(RecorderTest, KeptRacesMoveIntoRecOthersStayInPartial) {
    struct Case {
        const char* what;
        bool finish, partial;
        const char* folder;
    };
    // Only a finish that is noted and not overruled by the partial argument moves the file out of
    // "partial". The folder name passed in then decides where it goes, as the network race shows.
    for (const Case& c : {Case{"finished", true, false, "rec\\"}, Case{"retired before the finish", false, false, "partial\\"},
                          Case{"finished, but the loop asks for partial", true, true, "partial\\"},
                          Case{"a network race", true, false, "netrec\\"}}) {
        tRaceRoster r;
        r.Create(ground, 0, false, {}, false);
        auto rec = Begin(r);
        Drive(r, rec.get(), 200);
        if (c.finish) NoteFinish(rec.get(), 61.25);
        std::string path = FinishRecording(rec, c.folder == std::string("netrec\\") ? "netrec" : "rec", c.partial);
        EXPECT_TRUE(StartsWith(path, c.folder)) << c.what << ": " << path;
        auto replay = LoadReplayFile(path);
        // The build is written only into recordings that are kept, so its absence marks a partial
        // one.
        EXPECT_EQ(replay->Header().build.empty(), !c.finish || c.partial) << c.what;
    }
}

TEST_F(RecorderTest, TheHundredAndFirstRecordingOfASecondGetsNoFile) {
    uint32_t now = PackedNow();
    ASSERT_TRUE(TryMakeFolder("partial"));
    // The parent has to exist before the day folder can be made in it.
    ASSERT_TRUE(TryMakeFolder("partial\\" + DayFolderName(now)));
    // A name counts as taken once its file exists, so each one is created before the next is asked
    // for. The same packed time is used throughout, which leaves 100 names for that second.
    for (int32_t n = 0; n < 100; n++) {
        std::string name = FreeRecordingName("partial", now);
        ASSERT_FALSE(name.empty());
        ASSERT_TRUE(CreateEmptyFile(name));
    }
    EXPECT_EQ(FreeRecordingName("partial", now), "");
    tRaceRoster r;
    r.Create(ground, 0, false, {}, false);
    // The recorder is not given a time and reads the clock itself, so this works only while the
    // clock still shows the second filled above.
    auto rec = Begin(r);
    EXPECT_FALSE(rec->HasFile());
    Drive(r, rec.get(), 100);
    uint32_t mark = LogLineCount();
    // A recorder without a file still accepts samples. Only the finish reports the loss, with an
    // empty path and a line in the log.
    EXPECT_EQ(FinishRecording(rec, "rec", false), "");
    EXPECT_NE(LogSince(mark).find("recording: could not be written under partial"), std::string::npos);
}

TEST_F(RecorderTest, AWriteFailureKeepsTheRaceInMemory) {
    pc::FaultFs faults{machine.fs()};
    // Puts the faulty layer between the program and the machine's files. It passes calls on until
    // the chosen write comes up short.
    machine.machine().AttachFs(&faults);
    setup.samplesPerChunk = 16;
    tRaceRoster r;
    r.Create(ground, 1, false, {}, false);
    auto rec = Begin(r);
    ASSERT_TRUE(rec->HasFile());
    std::string first = rec->Path();
    faults.shortWriteAt = 2;  // the first chunk after the head
    uint32_t mark = LogLineCount();
    Drive(r, rec.get(), 400);
    // The faulty layer is a local and would be destroyed before the machine that points to it, so
    // the real files are attached again. The checks below then look at the real disk too.
    machine.machine().AttachFs(&machine.fs());
    EXPECT_FALSE(rec->HasFile());
    // The half-written file is removed, so no damaged recording is left for the library to find.
    EXPECT_FALSE(FileExists(first));
    EXPECT_NE(LogSince(mark).find("recording: could not write " + first + ", the race is kept in memory only"), std::string::npos);
    // More than one chunk of 16 is held, so neither the chunk whose write failed nor the samples
    // after it were dropped.
    EXPECT_GT(rec->SamplesKept(), 16);
    tPlyScan scan;
    // The bytes in memory must form a complete recording by themselves, head included, as they are
    // now the only copy.
    ASSERT_TRUE(ScanPly(rec->Bytes(), scan));
    EXPECT_EQ(scan.error, "");
    EXPECT_EQ(FinishRecording(rec, "rec", false), "");
    EXPECT_EQ(Occurrences(LogSince(mark), "recording: could not"), 1u) << LogSince(mark);  // said once
}

// A save folder where no folder can be made: the race is recorded in memory, and the log says
// so once, when the recording begins.
TEST_F(RecorderTest, AnUnwritableSaveFolderIsSaidOnce) {
    // A plain file takes the name, so making a folder below it has to fail.
    machine.folder.Write("blocked", "a file where the save folder should be");
    machine.machine().SetEnv("QUORVEX_SAVE", "blocked");
    // The mark is set before the recording begins, because the message comes at the beginning and
    // not at the finish. The count of one then covers both.
    uint32_t mark = LogLineCount();
    tRaceRoster r;
    r.Create(ground, 0, false, {}, false);
    auto rec = Begin(r);
    EXPECT_FALSE(rec->HasFile());
    Drive(r, rec.get(), 100);
    NoteFinish(rec.get(), 30);
    EXPECT_EQ(FinishRecording(rec, "rec", false), "");
    std::string log = LogSince(mark);
    EXPECT_EQ(Occurrences(log, "recording: could not"), 1u) << log;
    EXPECT_NE(log.find("recording: could not make blocked\\partial, this race is kept only for the high scores"),
              std::string::npos)
        << log;
}

TEST_F(RecorderTest, RunningOutOfRoomTruncatesTheRecording) {
    setup.samplesPerChunk = 8;
    tRaceRoster r;
    r.Create(ground, 1, false, {}, false);
    auto rec = Begin(r);
    Drive(r, rec.get(), 64);
    int32_t before = rec->SamplesKept();
    EXPECT_GT(before, 0);
    // Leaves 1 MiB above what is in use now. That is too little for the recorder to go on, so it
    // stops at once and the log names the count reached before.
    pc::SetHeapBudget(pc::HeapUsedBytes() + (1 << 20));
    uint32_t mark = LogLineCount();
    Drive(r, rec.get(), 64);
    // The limit is lifted before finishing and loading, which need memory of their own.
    pc::ClearHeapBudget();
    EXPECT_TRUE(rec->Full());
    EXPECT_NE(LogSince(mark).find(Format("recording: full at %d samples, the rest of the race is not kept", {before})),
              std::string::npos);
    std::string path = FinishRecording(rec, "rec", true);
    auto replay = LoadReplayFile(path);
    // What was kept up to that point stays playable, and the flag tells a reader that the race
    // went on.
    EXPECT_EQ(replay->SampleCount(), before);
    EXPECT_TRUE(replay->Header().flags & pfTruncated);
    EXPECT_NE(DescribeRecording(*replay).find(" (truncated)"), std::string::npos);
}

TEST_F(RecorderTest, PruningKeepsTheNewestAndOnlyDayFolders) {
    // 30 recordings on each of two old days, and a folder that is not a day.
    for (const char* day : {"200101", "200102"})
        for (int32_t n = 0; n < 30; n++)
            machine.folder.Write(Format("rec/%s/1200%s00.ply", {std::string(day), IntToStr(n, 2, '0')}), "x");
    machine.folder.Write("rec/2024/120000.ply", "x");
    for (int32_t n = 0; n < 12; n++) machine.folder.Write(Format("partial/200101/1300%s00.ply", {IntToStr(n, 2, '0')}), "x");
    std::string path = RecordAFinishedRace();
    // The new one and 49 of the old: all of 200102 and the newest 19 of 200101.
    EXPECT_TRUE(FileExists(path));
    // Newest is judged by day first and time second: 60 old files and the new one make 61 for 50
    // places, so the 11 oldest go, 12000000 to 12001000 of day 200101.
    EXPECT_EQ(ListFiles("rec\\200102\\*.ply").size(), 30u);
    EXPECT_EQ(ListFiles("rec\\200101\\*.ply").size(), 19u);
    EXPECT_TRUE(FileExists("rec\\200101\\12002900.ply"));
    EXPECT_FALSE(FileExists("rec\\200101\\12001000.ply"));
    EXPECT_TRUE(FileExists("rec\\2024\\120000.ply"));
    // Partial recordings have a smaller limit of their own, 10, so two of the 12 go.
    EXPECT_EQ(ListFiles("partial\\200101\\*.ply").size(), 10u);
    // A day folder left empty goes.
    PruneRecordings("rec", 1, path);
    EXPECT_FALSE(DirectoryExists("rec\\200101"));
    EXPECT_TRUE(FileExists(path));
    EXPECT_TRUE(FileExists("rec\\2024\\120000.ply"));
}

TEST_F(RecorderTest, NothingIsPrunedUnderASaveFolder) {
    machine.machine().SetEnv("QUORVEX_SAVE", "save");
    // Sixty files are more than the 50 kept elsewhere, so pruning by number would show here.
    for (int32_t n = 0; n < 60; n++) machine.folder.Write(Format("save/rec/200101/1200%s00.ply", {IntToStr(n, 2, '0')}), "x");
    std::string path = RecordAFinishedRace();
    EXPECT_TRUE(StartsWith(path, "save\\rec\\")) << path;
    EXPECT_EQ(ListFiles("save\\rec\\200101\\*.ply").size(), 60u);
}

// Under a save folder, recordings of earlier days that never got a sample chunk (the program
// stopped as they began) are pruned from "partial"; recordings that play, today's and the
// other folders stay.
TEST_F(RecorderTest, RecordingsWithoutSamplesArePrunedUnderASaveFolder) {
    // Made before the save folder is set, so it lands in the plain "rec" and serves only as a
    // source of real bytes.
    std::string kept = RecordAFinishedRace();
    // The program's paths use backslashes, while the scratch folder is read with forward slashes.
    std::replace(kept.begin(), kept.end(), '\\', '/');
    std::string whole = machine.folder.Read(kept);
    tPlyScan scan;
    ASSERT_TRUE(ScanPly(tBytes(whole.begin(), whole.end()), scan));
    ASSERT_FALSE(scan.chunks.empty());
    // A chunk's offset points at its contents, behind an 8-byte chunk header, so the cut goes 8
    // bytes earlier. Scanning the result again proves it is a valid head with no samples.
    std::string head = whole.substr(0, scan.chunks[0].offset - 8);  // up to the first R chunk
    ASSERT_TRUE(ScanPly(tBytes(head.begin(), head.end()), scan));
    ASSERT_TRUE(scan.chunks.empty());
    std::string today = DayFolderName(PackedNow());

    machine.machine().SetEnv("QUORVEX_SAVE", "save");
    struct Row {
        std::string file, bytes;
        bool stays;
    };
    // A file goes only if all three hold: it lies in "partial", its folder is an earlier day, and
    // it has no sample chunk. The rows that stay each break one of these; "2001" is too short to
    // be a day, and today's file may still be in use.
    const std::vector<Row> rows = {
        {"save/partial/200101/12000000.ply", head, false},
        {"save/partial/200101/12000100.ply", "", false},  // stopped before its head was written
        {"save/partial/200101/12000200.ply", whole, true},
        {"save/partial/200102/12000000.ply", head, false},  // and its day folder with it
        {"save/partial/" + today + "/00000000.ply", head, true},
        {"save/partial/2001/12000000.ply", head, true},
        {"save/rec/200101/12000000.ply", head, true},
    };
    for (const Row& row : rows) machine.folder.Write(row.file, row.bytes);
    // Finishing a new recording is what sets off the pruning, so the rows must be written before
    // it.
    std::string path = RecordAFinishedRace();
    EXPECT_TRUE(FileExists(path));
    for (const Row& row : rows) EXPECT_EQ(machine.folder.Exists(row.file), row.stays) << row.file;
    EXPECT_FALSE(DirectoryExists("save\\partial\\200102"));
}

TEST(RecorderAtExit, AnOpenRecordingIsFinishedAsTheProgramEnds) {
    testing_support::ScratchFolder dir;
    // Runs a separate program, because what happens as a process ends can't be checked from inside
    // that process.
    auto r = testing_support::RunProgram(QUORVEX_PROBE, {"recording"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string log = dir.Read("crashprobe.log");
    size_t at = log.find("recording: partial\\");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(" written as the program ended", at), std::string::npos) << log;
    // "recording: " is 11 characters long, so the path starts at at + 11 and runs to the next
    // space.
    std::string dos = log.substr(at + 11, log.find(' ', at + 11) - at - 11);
    std::replace(dos.begin(), dos.end(), '\\', '/');
    std::string bytes = dir.Read(dos);
    tPlyScan scan;
    ASSERT_TRUE(ScanPly(tBytes(bytes.begin(), bytes.end()), scan)) << dos;
    EXPECT_EQ(scan.header.flags & pfAtExit, pfAtExit);
    // The count in the head and the chunks found must agree, which shows that the samples still
    // held in memory were written out before the end.
    EXPECT_EQ(scan.header.sampleCount, 1u);
    EXPECT_EQ(scan.chunks.size(), 1u);
}
