#include "game/diag/qvsimulate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "engine/core/veinifile.h"
#include "game/race/qvreplaylib.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "support/simworld.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::RunProgram;
using testing_support::ScratchFolder;
using testing_support::TestMachine;

namespace fs = std::filesystem;

namespace {

TEST(SimulateSkills, ParsesOneToFivePercentages) {
    struct tCase {
        const char* text;
        std::vector<float> skills;
        const char* error;
    };
    const char* tooMany = "--skills needs 1 to 5 cars, one percent each: --skills=90,85,80";
    const tCase cases[] = {
        {"90,85,80", {0.9f, 0.85f, 0.8f}, ""},
        {" 0 , 100", {0.0f, 1.0f}, ""},
        {"50,50,50,50,50", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, ""},
        {"90,85,80,75,70,65", {}, tooMany},
        {"", {}, tooMany},
        {"101", {}, "--skills: \"101\" is not a percent, 0..100"},
        {"90,-5", {}, "--skills: \"-5\" is not a percent, 0..100"},
        {"90,,80", {}, "--skills: \"\" is not a percent, 0..100"},
        {"8.5", {}, "--skills: \"8.5\" is not a percent, 0..100"},
        {"99999999999", {}, "--skills: \"99999999999\" is not a percent, 0..100"},
    };
    TestMachine tm;
    for (const tCase& c : cases) {
        tSkills got;
        EXPECT_EQ(ErrorOf([&] { got = ParseSkills(c.text); }), c.error) << c.text;
        EXPECT_EQ(got, c.skills) << c.text;
    }
}

struct tSectionRun {
    tSimSection section;
    std::string error;
};

tSectionRun ReadSection(TestMachine& tm, const std::string& text) {
    tm.folder.Write("lines.lvl", text);
    tSectionRun run;
    run.error = ErrorOf([&] {
        tINIReader reader("lines.lvl");
        ReadSimulateSection(reader, run.section);
    });
    return run;
}

TEST(SimulateSection, ReadsEveryKey) {
    TestMachine tm;
    tSectionRun r = ReadSection(
        tm,
        "[line]\r\nseed=99\r\n[simulate]\r\nseeds=1,2\r\n SEED = 7 \r\nrecord=full\r\nbudget=30\r\n"
        "targets=1\r\nrolling=0.25\r\ngate_narrow=3.5\r\nspeed=fast\r\nno equals here\r\n");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.section.seeds, (tInt32s{1, 2, 7}));
    EXPECT_EQ(r.section.recordStep, 1);
    EXPECT_EQ(r.section.budget, 30);
    EXPECT_TRUE(r.section.targets);
    EXPECT_EQ(r.section.rolling, 0.25f);
    EXPECT_EQ(r.section.gateNarrow, 3.5f);

    struct tStep {
        const char* value;
        int32_t step;
    };
    for (tStep s : {tStep{"standard", 4}, tStep{"full", 1}, tStep{"off", 0}, tStep{"1", 1}, tStep{"255", 255},
                    tStep{"Standard", 4}})
        EXPECT_EQ(ReadSection(tm, std::string("[simulate]\r\nrecord=") + s.value + "\r\n").section.recordStep,
                  s.step)
            << s.value;
    EXPECT_TRUE(ReadSection(tm, "[other]\r\nseeds=3\r\n").section.seeds.empty());
}

TEST(SimulateSection, RefusesBadValuesWithTheirKey) {
    struct tCase {
        const char* line;
        const char* error;
    };
    const tCase cases[] = {
        {"seeds=1,x", "[simulate] seeds: \"x\" is not a seed (0 or more)"},
        {"seed=-3", "[simulate] seed: \"-3\" is not a seed (0 or more)"},
        {"seeds=", "[simulate] seeds: \"\" is not a seed (0 or more)"},
        {"record=0", "[simulate] record: standard, full, off or a step count 1..255, not \"0\""},
        {"record=256", "[simulate] record: standard, full, off or a step count 1..255, not \"256\""},
        {"record=often", "[simulate] record: standard, full, off or a step count 1..255, not \"often\""},
        {"budget=-1", "[simulate] budget: seconds of race, 0 for none, not \"-1\""},
        {"budget=soon", "[simulate] budget: seconds of race, 0 for none, not \"soon\""},
        {"budget=nan", "[simulate] budget: seconds of race, 0 for none, not \"nan\""},
        {"targets=yes", "[simulate] targets: 0 or 1, not \"yes\""},
        {"rolling=1.5", "[simulate] rolling: a fraction of a lap, 0 to 1, not \"1.5\""},
        {"gate_narrow=-2", "[simulate] gate_narrow: units, 0 or more, not \"-2\""},
    };
    TestMachine tm;
    for (const tCase& c : cases)
        EXPECT_EQ(ReadSection(tm, std::string("[simulate]\r\n") + c.line + "\r\n").error, c.error) << c.line;
}

TEST(SimulateRace, EndsLimitsAndJitter) {
    struct tEnd {
        bool finished;
        double finish, elapsed, budget;
        tSimEnd end;
    };
    for (tEnd c :
         {tEnd{true, 95, 100, 0, seHome}, tEnd{true, 25, 40, 30, seHome}, tEnd{true, 30, 40, 30, seHome},
          tEnd{true, 35, 40, 30, seMaxTime}, tEnd{false, 0, 30, 30, seMaxTime},
          tEnd{false, 0, 29.9, 30, seDnf}, tEnd{false, 0, 900, 0, seDnf}})
        EXPECT_EQ(SimEndOf(c.finished, c.finish, c.elapsed, c.budget), c.end)
            << c.finished << " " << c.finish << " " << c.elapsed << " " << c.budget;
    EXPECT_STREQ(SimEndText(seHome), "home");
    EXPECT_STREQ(SimEndText(seMaxTime), "max time");
    EXPECT_STREQ(SimEndText(seDnf), "dnf");

    struct tLimit {
        double budget;
        float rolling;
        int32_t ticks;
    };
    for (tLimit c : {tLimit{0, 0, 108000}, tLimit{30, 0, 3616}, tLimit{0.004, 0, 16}, tLimit{2000, 0, 108000},
                     tLimit{30, 0.5f, 108000}})
        EXPECT_EQ(SimTickLimit(c.budget, c.rolling), c.ticks) << c.budget << " " << c.rolling;

    struct tJitter {
        int32_t seed;
        float dx, dy;
    };
    for (tJitter c : {tJitter{0, 0, 0}, tJitter{5, 0.216f, 0.304f}, tJitter{999, -0.812f, -0.444f},
                      tJitter{2147483647, 0.212f, 0.34f}}) {
        float dx = 9, dy = 9;
        JitterStart(c.seed, dx, dy);
        EXPECT_NEAR(dx, c.dx, 1e-5) << c.seed;
        EXPECT_NEAR(dy, c.dy, 1e-5) << c.seed;
    }
    EXPECT_EQ(SimLapRow(3, 1, "wedge", 85, 2, 1, 41.25, 41.25, seHome),
              "3,1,wedge,85,2,1,41.250,41.250,home");
    EXPECT_EQ(SimLapRow(0, 0, "hatch", 90, 1, 3, 40.0004, 121.5, seMaxTime),
              "0,0,hatch,90,1,3,40.000,121.500,max time");
}

// A seed's recording holds the grid's frozen ticks and the race at its step, and reads back
// through the replay library with the roster's cars where they were at each sampled tick.
TEST(SimulateRecording, ReadsBackWithTheRostersCarsAtEverySampledTick) {
    TestMachine tm;
    testing_support::LoadSimTables();
    testing_support::TestGround ground(2400, 1400);
    ground.MakeLap(1);
    tRaceRoster roster;
    roster.Create(ground, 2, false, {}, false);
    struct tLive {
        int32_t tick;
        std::vector<V3D> positions;
        std::vector<float> headings;
    };
    std::vector<tLive> live;
    auto take = [&] {
        tLive l{SimTick, {}, {}};
        for (int32_t i = 0; i < roster.CarCount(); i++) {
            l.positions.push_back(roster.Car(i).position);
            l.headings.push_back(roster.Car(i).heading);
        }
        live.push_back(l);
    };
    const int32_t step = 4;
    tSimRecording recording(roster, "track11", "1.2", step);
    take();
    auto tick = [&] {
        roster.Tick(false, true);
        recording.AfterTick(roster);
        if (SimTick % step == 0) take();
    };
    roster.SetFrozen(true);
    for (int32_t k = 0; k < 30; k++) tick();
    roster.SetFrozen(false);
    for (int32_t k = 0; k < 1500; k++) {
        for (int32_t i = 0; i < roster.CarCount(); i++)
            testing_support::Scripted(roster, i)->controls =
                testing_support::FollowRoute(roster.Car(i), ground.Route(), 150 - 10.0f * float(i));
        tick();
    }
    ASSERT_TRUE(recording.Write("r7.ply"));
    EXPECT_EQ(recording.Samples(), int32_t(live.size()));
    // Nothing is left under the save folder: the recording went only where it was sent.
    EXPECT_FALSE(tm.folder.Exists("partial"));

    auto replay = LoadReplayFile("r7.ply");
    ASSERT_EQ(replay->SampleCount(), int32_t(live.size()));
    EXPECT_EQ(replay->Header().sampleStep, step);
    EXPECT_EQ(replay->TrackName(), "track11");
    EXPECT_EQ(replay->TrackVersion(), "1.2");
    ASSERT_EQ(replay->CarCount(), 3);
    float moved = 0;
    for (int32_t i = 0; i < replay->SampleCount(); i++) {
        const tLive& l = live[size_t(i)];
        ASSERT_EQ(replay->TickOf(i), uint32_t(l.tick));
        for (int32_t c = 0; c < 3; c++) {
            tPlyCarState s = replay->SampleState(i, c);
            ASSERT_NEAR(s.position.x, l.positions[size_t(c)].x, 1.0 / 128) << "sample " << i << " car " << c;
            ASSERT_NEAR(s.position.y, l.positions[size_t(c)].y, 1.0 / 128) << "sample " << i << " car " << c;
            ASSERT_NEAR(s.position.z, l.positions[size_t(c)].z, 1.0 / 128) << "sample " << i << " car " << c;
            ASSERT_LT(std::fabs(WrapAngleSingle(s.heading - l.headings[size_t(c)])), 1.0f / 651);
        }
        moved = std::max(moved, std::fabs(l.positions[0].x - live[0].positions[0].x));
    }
    EXPECT_GT(moved, 100) << "the cars should have driven off the grid";
    // A folder that is not there: the file is not written, and the run says so.
    EXPECT_FALSE(recording.Write("none\\r7.ply"));
}

// A scratch folder with the sample data files and both sample tracks under res\.
struct tSimFolder {
    ScratchFolder dir;
    tSimFolder() {
        fs::path res = fs::path(dir.path()) / "res";
        fs::create_directories(res / "data");
        fs::create_directories(res / "tracks");
        for (const char* f : {"cars.dat", "world.dat", "terrain.dat"})
            fs::copy_file(fs::path(QUORVEX_RES) / "data" / f, res / "data" / f);
        for (const auto& e : fs::directory_iterator(fs::path(QUORVEX_RES) / "tracks"))
            fs::copy_file(e.path(), res / "tracks" / e.path().filename());
    }
    std::string TrackLevel(const std::string& track) const {
        return dir.Read("res/tracks/" + track + ".lvl");
    }
    testing_support::RunResult Run(const std::vector<std::string>& args) const {
        return RunProgram(QUORVEX_EXE, args, dir.path(), {{"QUORVEX_HOST", "headless"}});
    }
};

TEST(SimulateProgram, RunsHeadlessToItsBudgetAndEndsWithZero) {
    tSimFolder f;
    f.dir.Write("short.lvl",
                f.TrackLevel("track11") + "\r\n[simulate]\r\nbudget=2\r\nseeds=4,5\r\nrecord=standard\r\n");
    auto r = f.Run({"--simulate=laps.csv", "--track=track11", "--skills=90,85,80", "--lines=short.lvl"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* want :
         {"quorvex --simulate: track11, 3 cars\n", "  budget 2.000 s of race\n", "  seed 4: 3 laps, ",
          " lines from short.lvl, 0 props\n", "  max time (budget 2.000 s), laps\n",
          "  max time: the 1 seeds after seed 4 not raced\n", "  laps to laps.csv\n"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
    EXPECT_EQ(r.out.find("  seed 5:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" steps (5.6 s of race) in "), std::string::npos) << r.out;
    ASSERT_TRUE(f.dir.Exists("laps.csv"));
    EXPECT_EQ(f.dir.Read("laps.csv"), "seed,slot,car,skill,place,lap,lap_s,race_s,end\r\n");
    std::string log = f.dir.Read("quorvex.log");
    for (const char* want :
         {"simulate: seed 4 go at tick 420", "simulate: seed 4 car 0 max time: the budget 2.000 s passed",
          "simulate: max time at seed 4, the 1 seeds after it not raced", "simulate: 676 steps in ",
          "program ends"})
        EXPECT_NE(log.find(want), std::string::npos) << want;
    // Seed 4's recording: the grid and 256 race ticks, sampled every 4 ticks from tick 0.
    EXPECT_NE(log.find("simulate: seed 4 replay, 170 samples, to r4.ply"), std::string::npos) << log;
    TestMachine tm;
    tm.folder.Write("r4.ply", f.dir.Read("r4.ply"));
    auto replay = LoadReplayFile("r4.ply");
    ASSERT_EQ(replay->SampleCount(), 170);
    EXPECT_EQ(replay->CarCount(), 3);
    EXPECT_EQ(replay->TrackName(), "track11");
    EXPECT_EQ(replay->TickOf(169), 676u);
    // Frozen on the grid until tick 420, driving after it.
    EXPECT_EQ(replay->SampleState(0, 0).position.x, replay->SampleState(105, 0).position.x);
    EXPECT_NE(replay->SampleState(105, 0).position.x, replay->SampleState(169, 0).position.x);
}

TEST(SimulateProgram, BadSwitchesAndLinesFilesStopBeforeAnyRace) {
    tSimFolder f;
    f.dir.Write("nolines.lvl", "[simulate]\r\nbudget=1\r\n");
    f.dir.Write("rolling.lvl", f.TrackLevel("track11") + "[simulate]\r\nrolling=0.5\r\n");
    f.dir.Write("badseed.lvl", f.TrackLevel("track11") + "[simulate]\r\nseeds=2,-1\r\n");
    struct tCase {
        std::vector<std::string> args;
        const char* message;
    };
    const tCase cases[] = {
        {{"--skills=90,85,80,75,70,65"}, "--skills needs 1 to 5 cars, one percent each: --skills=90,85,80"},
        {{"--skills=90,101"}, "--skills: \"101\" is not a percent, 0..100"},
        {{"--skills=90", "--lines=none.lvl"}, "--lines: no \"none.lvl\""},
        {{"--skills=90", "--lines=nolines.lvl"}, "--lines: \"nolines.lvl\" has no [line]"},
        {{"--skills=90,80", "--lines=rolling.lvl"}, "[simulate] rolling: one car only, not 2"},
        {{"--skills=90", "--lines=badseed.lvl"}, "[simulate] seeds: \"-1\" is not a seed (0 or more)"},
    };
    for (const tCase& c : cases) {
        std::vector<std::string> args = {"--simulate=laps.csv", "--track=track11"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = f.Run(args);
        // The user's mistake: its one line, before the run's first, and exit code 2.
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_EQ(r.out, std::string("Error: ") + c.message + "\n");
    }
}

// Every track of the sample assets, in name order.
std::vector<std::string> SampleTrackNames() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(QUORVEX_RES) / "tracks"))
        if (e.path().extension() == ".lvl") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One headless race of four computer drivers on each sample track, as CI runs it (a test of its
// own per track, so that they run side by side): every car gets home.
class SimulateEachTrack : public testing::TestWithParam<std::string> {};

TEST_P(SimulateEachTrack, EveryCarFinishes) {
    tSimFolder f;
    const std::string& track = GetParam();
    auto r = f.Run({"--simulate=laps.csv", "--track=" + track, "--skills=95,90,85,80"});
    ASSERT_EQ(r.exitCode, 0) << track << "\n" << r.out;
    std::istringstream csv(f.dir.Read("laps.csv"));
    std::string line;
    std::getline(csv, line);
    int32_t homeRows[4] = {};
    while (std::getline(csv, line)) {
        std::vector<std::string> cells;
        std::stringstream row(line);
        for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
        ASSERT_EQ(cells.size(), 9u) << line;
        int32_t slot = std::stoi(cells[1]);
        ASSERT_TRUE(slot >= 0 && slot < 4) << line;
        if (cells[8].rfind("home", 0) == 0) homeRows[slot]++;
    }
    for (int32_t slot = 0; slot < 4; slot++) EXPECT_GT(homeRows[slot], 0) << track << " car " << slot;
    EXPECT_EQ(r.out.find("DNF"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(SampleTracks, SimulateEachTrack, testing::ValuesIn(SampleTrackNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
