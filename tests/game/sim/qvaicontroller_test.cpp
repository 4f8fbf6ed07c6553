// Computer drivers on the sample tracks and on a made-up lap: whole races, lanes, reversing,
// skills and the pieces of a plan.
#include "game/sim/qvaicontroller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/video/vevgadriver.h"
#include "game/content/qvgarage.h"
#include "game/sim/qvliveprops.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "game/sim/qvpowers.h"
#include "game/track/qvracetrack.h"
#include "game/track/qvterraintypes.h"
#include "support/simworld.h"
#include "support/testmachine.h"
#include "support/trackfiles.h"

using testing_support::TestMachine;

namespace {

// A sample track's ground with the level's laps set.
class LapsGround : public tTrackGround {
public:
    LapsGround(const tRaceTrack& track, int32_t laps) : tTrackGround(track), level_(*track.Level()) { level_.laps = laps; }
    const tLevel* Level() const override { return &level_; }

private:
    tLevel level_;
};

struct SampleWorld {
    TestMachine tm;
    std::unique_ptr<tRaceTrack> track;
    std::unique_ptr<LapsGround> ground;
    explicit SampleWorld(const std::string& name, int32_t laps = 3) {
        SetVideoDriver(nullptr);
        testing_support::InstallSampleTrack(tm, name);
        testing_support::LoadSampleCars(tm);
        track = std::make_unique<tRaceTrack>("tracks\\" + name, nullptr, 0, false, true);
        EXPECT_TRUE(track->Load(kUnlimitedBudget));
        ground = std::make_unique<LapsGround>(*track, laps);
    }
    ~SampleWorld() { ClearGarage(); }
    SampleWorld(const SampleWorld&) = delete;
    SampleWorld& operator=(const SampleWorld&) = delete;
};

struct RaceResult {
    int32_t cars = 0;
    bool finished[kMaxCars] = {};
    double finishTime[kMaxCars] = {};
    int32_t rescues[kMaxCars] = {};
    // Ticks driven before the finish, and those of them with the car on ground that is
    // neither road nor a ford.
    int32_t driving[kMaxCars] = {}, offRoad[kMaxCars] = {};
    int32_t ticks = 0;
};

// Computer drivers of the given skills race from a grid turned by seed places.
RaceResult Race(const tGround& ground, const std::vector<float>& skills, int32_t seed, double limit = 600) {
    tRaceRoster r;
    int32_t n = int32_t(skills.size());
    tGridOrder grid;
    for (int32_t i = 0; i < n; i++) grid.push_back((i + seed) % n);
    // One car for all, so that only the skills differ.
    int32_t hatch = FindCar("hatch");
    tChassisList same;
    if (hatch >= 0)
        same.assign(size_t(n), ChassisOfCar(GarageCars()[size_t(hatch)], GarageWheels()[size_t(FindWheel(GarageCars()[size_t(hatch)].wheel))].radius));
    r.Create(ground, n - 1, true, same, false, grid);
    r.autoRescue = true;
    r.PinSkills(skills, -1);
    r.SetFrozen(true);
    for (int32_t t = 0; t < 60 + 7 * seed; t++) r.Tick(false, true);
    r.SetFrozen(false);
    RaceResult out;
    out.cars = n;
    while (!r.AllFinished() && r.RaceTime() < limit) {
        r.Tick(false, true);
        out.ticks++;
        for (int32_t i = 0; i < n; i++) {
            if (r.Finished(i) || r.IsRescuing(i)) continue;
            const tTerrainRecord& under = TerrainRecord(r.Car(i).TerrainId());
            out.driving[i]++;
            if (!under.road && !under.splash) out.offRoad[i]++;
        }
    }
    for (int32_t i = 0; i < n; i++) {
        out.finished[i] = r.Finished(i);
        out.finishTime[i] = r.FinishTime(i);
        out.rescues[i] = r.Car(i).rescues;
    }
    return out;
}

TEST(AISkills, CurveNamesAndTurnSpeed) {
    const struct {
        float skill, pace;
    } curve[] = {{-1, 0.35f}, {0, 0.35f}, {0.1f, 0.375f}, {0.5f, 0.55f}, {0.9f, 0.89f}, {1, 1}, {2, 1}};
    for (const auto& c : curve) EXPECT_NEAR(SkillCurve(c.skill), c.pace, 1e-5) << c.skill;
    EXPECT_EQ(AISkillFromName("ROOKIE"), 0);
    EXPECT_EQ(AISkillFromName("Ace"), 3);
    EXPECT_EQ(AISkillFromName("pro"), 2);
    EXPECT_EQ(AISkillFromName("expert"), -1);
    EXPECT_EQ(TurnSpeed(0, 3, 0.01f), 1000);
    EXPECT_EQ(TurnSpeed(300, 3, 0), 1000);
    // Where the car can follow the bend: r v / (r / 2T + k) turned at v.
    float v = TurnSpeed(300, 2.7f, 0.02f);
    EXPECT_NEAR(v * 0.02f, 2.7f * (1 - 0.5f * v / 300), 1e-3);
    // A gentle bend beyond the top speed: half the turn rate over the curvature.
    EXPECT_NEAR(TurnSpeed(100, 2.7f, 0.001f), 1000, 1e-3);
    EXPECT_NEAR(TurnSpeed(300, 2.7f, 0.004f), 337.5f, 1e-2);
}

// A computer driver on the made-up lap's first straight (travel along +x), with other cars
// placed by hand and plans run by setting the tick.
struct StraightFixture {
    TestMachine tm;
    testing_support::TestGround ground{2400, 1400};
    std::unique_ptr<tRacingLine> line;
    std::vector<std::unique_ptr<tCar>> cars;
    std::unique_ptr<tAIController> ai;
    StraightFixture() {
        testing_support::LoadSimTables();
        ground.MakeLap(3);
        line = std::make_unique<tRacingLine>(ground.Route(), tInt32s(size_t(ground.Route().NodeCount()), 0));
    }
    tCar& AddCar(float x, float y, float speed) {
        cars.push_back(std::make_unique<tCar>(tCarChassis{}, ground));
        tCar& c = *cars.back();
        c.heading = float(kPi);
        c.position = MakeV3D(x, y, -kRideHeight / 2);
        c.frozen = true;  // one step to find the ground under it
        c.Step();
        c.frozen = false;
        c.position = MakeV3D(x, y, -kRideHeight / 2);
        c.velocity = MakeV3D(speed, 0, 0);
        return c;
    }
    void Start(float skill) {
        ai = std::make_unique<tAIController>(cars[0].get(), 0);
        std::vector<tCar*> list;
        for (auto& c : cars) list.push_back(c.get());
        ai->SetCars(list.data(), int32_t(list.size()));
        ai->SetLine(line.get());
        ai->SetSkill(skill);
    }
    // The next plan.
    void Plan() {
        SimTick = (SimTick | 15) + 1;
        ai->Drive(kTick);
    }
};

TEST(AIDriver, PassesASlowerCarAndFollowsWhenEveryLaneIsBlocked) {
    {
        StraightFixture f;
        f.AddCar(600, 200, 150);
        f.AddCar(620, 200, 100);
        f.Start(1);
        f.Plan();
        EXPECT_NEAR(f.ai->Lane(), -2 * 16.0f / 120, 1e-5);  // the first free lane, at 2 lanes a second
        f.Plan();
        EXPECT_NEAR(f.ai->Lane(), -4 * 16.0f / 120, 1e-5);
        EXPECT_GT(f.ai->TargetSpeed(), 150);
    }
    {
        StraightFixture f;
        f.AddCar(600, 200, 150);
        f.AddCar(620, 200, 100);
        f.AddCar(640, 230, 100);
        f.AddCar(640, 170, 100);
        f.Start(1);
        f.Plan();
        EXPECT_FLOAT_EQ(f.ai->TargetSpeed(), 90);
        EXPECT_EQ(f.cars[0]->controls.accelerate, 0);
    }
}

TEST(AIDriver, AStuckCarReversesSteeringEachWayInTurn) {
    StraightFixture f;
    f.AddCar(600, 200, 0);
    f.Start(1);
    std::vector<float> steers;
    int32_t reversing = 0;
    for (int32_t plan = 0; plan < 40; plan++) {
        f.Plan();
        const tCarControls& c = f.cars[0]->controls;
        if (c.brake == 1) {
            if (reversing == 0) steers.push_back(c.steer);
            reversing++;
        } else if (reversing > 0) {
            EXPECT_NEAR(reversing * 16.0f / 120, 0.8f, 0.14f);
            reversing = 0;
        }
    }
    ASSERT_GE(steers.size(), 3u);
    for (size_t i = 1; i < steers.size(); i++) {
        EXPECT_EQ(std::fabs(steers[i]), 1.0f);
        EXPECT_EQ(steers[i], -steers[i - 1]);
    }
}

TEST(AIDriver, ALineOfAHigherSkillBrakesWithTheFourthPowerOfTheSkillRatio) {
    StraightFixture f;
    f.AddCar(600, 200, 150);
    f.line->SetSpeeds(tInt32s(size_t(f.ground.Route().NodeCount()), 200), 0.9f);
    f.Start(0.45f);
    f.Plan();
    EXPECT_FLOAT_EQ(f.ai->BrakeWeight(), 0.0625f);
    f.ai->SetSkill(0.9f);
    f.Plan();
    EXPECT_FLOAT_EQ(f.ai->BrakeWeight(), 1);
}

TEST(AIDriver, NoLineNoControls) {
    StraightFixture f;
    f.AddCar(600, 200, 150).controls.accelerate = 1;
    f.Start(1);
    f.ai->SetLine(nullptr);
    f.Plan();
    EXPECT_EQ(f.cars[0]->controls.accelerate, 0);
    EXPECT_EQ(f.ai->PlanCount(), 1);
    // A plan only on its own phase; the quick updates of a plan without a line stay off.
    SimTick += 1;
    f.ai->Drive(kTick);
    EXPECT_EQ(f.ai->PlanCount(), 1);
}

TEST(AIRaces, FourDriversLapTheMadeUpTrackWithoutHelpInSkillOrder) {
    TestMachine tm;
    testing_support::LoadSimTables();
    testing_support::TestGround ground(2400, 1400);
    ground.MakeLap(3);
    ground.EditLevel().lines = {tLevelLine{100, tInt32s(24, 0), {}}};
    const std::vector<float> skills = {0.25f, 0.5f, 0.75f, 0.95f};
    double total[4] = {};
    for (int32_t seed = 0; seed < 3; seed++) {
        RaceResult res = Race(ground, skills, seed, 300);
        for (int32_t i = 0; i < 4; i++) {
            EXPECT_TRUE(res.finished[i]) << i;
            EXPECT_EQ(res.rescues[i], 0) << i;
            total[i] += res.finishTime[i];
        }
    }
    for (int32_t i = 1; i < 4; i++) EXPECT_LT(total[i], total[i - 1]) << skills[size_t(i)];
}

// The roster's drivers on the made-up lap: who drives which car, lines and skills.
struct RosterFixture {
    TestMachine tm;
    testing_support::TestGround ground{2400, 1400};
    RosterFixture() {
        testing_support::LoadSimTables();
        ground.MakeLap(3);
        // A line with speeds and one without, which borrows them.
        ground.EditLevel().lines = {tLevelLine{100, tInt32s(24, 10), tInt32s(24, 200)},
                                    tLevelLine{50, tInt32s(24, -10), {}}};
    }
    // The drivers' base skill the race is built with.
    static tRaceSettings Based(float skill) {
        tRaceSettings s;
        s.drivers.baseSkill = skill;
        return s;
    }
};

TEST(RosterDrivers, EachCarGetsItsDriverAndTheLinesShareTheBestSpeeds) {
    RosterFixture f;
    tRaceRoster r(RosterFixture::Based(0.5f));
    r.Create(f.ground, 4, false, {}, false);
    EXPECT_NE(dynamic_cast<tHumanController*>(r.Controller(0)), nullptr);
    for (int32_t i = 1; i < 5; i++) {
        ASSERT_NE(r.AIController(i), nullptr) << i;
        EXPECT_EQ(r.AIController(i)->Phase(), (4 * i) & 15);
    }
    ASSERT_EQ(r.LineCount(), 2);
    EXPECT_FLOAT_EQ(r.LineSkill(1), 0.5f);
    EXPECT_TRUE(r.RacingLine(1).HasSpeeds());
    EXPECT_FLOAT_EQ(r.RacingLine(1).Skill(), 0.5f);
    EXPECT_FLOAT_EQ(r.RacingLine(1).SpeedAt(0), 200);
    EXPECT_EQ(r.LineForSkill(0.6f), &r.RacingLine(1));
    EXPECT_EQ(r.LineForSkill(0.75f), &r.RacingLine(0));  // a tie: the first
    // Skills spread round the base; each driver takes the line nearest its own.
    const float want[5] = {0, 0.575f, 0.55f, 0.45f, 0.425f};
    for (int32_t i = 1; i < 5; i++) {
        EXPECT_FLOAT_EQ(r.Skill(i), want[i]) << i;
        EXPECT_FLOAT_EQ(r.AIController(i)->Skill(), want[i]) << i;
        EXPECT_EQ(r.AIController(i)->Line(), &r.RacingLine(1)) << i;
    }
    // A new base skill is taken up by the next tick.
    r.SetBaseSkill(0.95f);
    r.Tick(false, true);
    EXPECT_FLOAT_EQ(r.Skill(1), 1.0f);
    EXPECT_EQ(r.AIController(1)->Line(), &r.RacingLine(0));
    r.HoldPlayer(0.35f);
    ASSERT_NE(r.HoldController(0), nullptr);
    EXPECT_FLOAT_EQ(r.HoldController(0)->hold, 0.35f);
}

TEST(RosterDrivers, PinnedSkillsStayAndTheBandPullsABackMarkerOn) {
    RosterFixture f;
    {
        tRaceRoster r(RosterFixture::Based(0.5f));
        r.Create(f.ground, 3, true, {}, false);
        r.PinSkills({0.2f, 0.9f}, -1);
        EXPECT_FLOAT_EQ(r.Skill(0), 0.2f);
        EXPECT_FLOAT_EQ(r.Skill(1), 0.9f);
        EXPECT_FLOAT_EQ(r.Skill(2), 0.5f + 0.05f);  // past the list's end: as derived
        r.SetBaseSkill(0.7f);
        r.Tick(false, true);
        EXPECT_FLOAT_EQ(r.AIController(0)->Skill(), 0.2f);
        r.SetCarSkill(2, 1.0f, 0.4f);
        EXPECT_EQ(r.AIController(2)->Line(), &r.RacingLine(0));
        EXPECT_FLOAT_EQ(r.AIController(2)->Skill(), 0.4f);
    }
    tRaceRoster r(RosterFixture::Based(0.5f));
    r.Create(f.ground, 2, false, {}, false);
    // The player a lap ahead: car 1 drives at its skill plus the band's strength.
    tCarProgress ahead;
    r.GetProgress(0, ahead);
    ahead.lap = 2;
    r.SetProgress(0, ahead);
    for (int32_t t = 0; t < 16; t++) r.Tick(false, true);
    EXPECT_FLOAT_EQ(r.AIController(1)->Skill(), std::min(r.Skill(1) + r.Settings().drivers.band, 1.0f));
    EXPECT_FLOAT_EQ(r.AIController(2)->Skill(), std::min(r.Skill(2) + r.Settings().drivers.band, 1.0f));
}

TEST(RosterDrivers, ARescuedCarIsPutDownBeyondSlowGround) {
    RosterFixture f;
    f.ground.Add(testing_support::GroundPatch{600, 100, 800, 300, terMud});
    tRaceRoster r;
    r.Create(f.ground, 0, true, {}, false);
    tCarProgress p;
    r.GetProgress(0, p);
    p.lap = 1;  // mid-lap: the line is not due
    p.nextGate = 1;
    r.SetProgress(0, p);
    r.Car(0).position = MakeV3D(650, 200, -5);
    r.LiftCar(0);
    for (int32_t t = 0; t < 70; t++) r.Tick(false, true);
    EXPECT_GE(r.Car(0).position.x, 824);
    EXPECT_LT(r.Car(0).position.x, 900);
}

// A live prop where the car would be put down sends it on to a spot clear of the prop.
TEST(RosterDrivers, ARescuedCarIsPutDownClearOfLiveProps) {
    RosterFixture f;
    f.tm.folder.Write("data/props.dat", "[post]\nstatic = true\nbox = 2 2 6\n");
    LoadPropKindsFrom("data\\props.dat", "");
    auto putDown = [&](bool withProp, const V3D& prop) {
        ClearProps();
        tRaceRoster r;
        r.Create(f.ground, 0, true, {}, false);
        if (withProp) PlaceProp(f.ground, FindPropKind("post"), prop.x, prop.y, 0);
        tCarProgress p;
        r.GetProgress(0, p);
        p.lap = 1;
        p.nextGate = 1;
        r.SetProgress(0, p);
        r.Car(0).position = MakeV3D(650, 200, -5);
        r.LiftCar(0);
        for (int32_t t = 0; t < 70; t++) r.Tick(false, true);
        return r.Car(0).position;
    };
    const V3D free = putDown(false, V3D{});
    const V3D spot = putDown(true, free);
    EXPECT_GE(std::hypot(spot.x - free.x, spot.y - free.y), 24);
    ClearProps();
}

// Five drivers of one car and five skills, three laps of each sample track from five grids (each
// skill starts once from every slot): every car finishes with hardly a rescue, and every skill
// is faster on average than every lower one.
TEST(AIRaces, EverySkillOutpacesEveryLowerOneOnEachSampleTrack) {
    const std::vector<float> skills = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    const bool show = std::getenv("QUORVEX_SHOW_RACES") != nullptr;
    for (const char* name : {"track11", "canyon"}) {
        SampleWorld w(name);
        double total[5] = {};
        int32_t rescues = 0;
        for (int32_t seed = 0; seed < 5; seed++) {
            RaceResult res = Race(*w.ground, skills, seed);
            for (int32_t i = 0; i < 5; i++) {
                if (show)
                    std::printf("%s grid %d, skill %.2f: %.2f s, %d rescues\n", name, seed, double(skills[size_t(i)]),
                                res.finishTime[i], res.rescues[i]);
                EXPECT_TRUE(res.finished[i]) << name << " grid " << seed << " car " << i;
                total[i] += res.finishTime[i];
                rescues += res.rescues[i];
            }
        }
        EXPECT_LE(rescues, 16) << name;
        for (int32_t lower = 0; lower < 5; lower++)
            for (int32_t higher = lower + 1; higher < 5; higher++)
                EXPECT_LT(total[higher], total[lower])
                    << name << ": skill " << skills[size_t(higher)] << " against " << skills[size_t(lower)];
    }
}

// The drivers keep to the road: over three laps of each sample track no car spends more than a
// twentieth of its race on ground that is neither road nor a ford.
TEST(AIRaces, DriversKeepToTheRoadRoundTheBends) {
    const std::vector<float> skills = {0.25f, 0.5f, 0.75f, 1.0f};
    for (const char* name : {"track11", "canyon"}) {
        SampleWorld w(name);
        for (int32_t seed = 0; seed < 2; seed++) {
            RaceResult res = Race(*w.ground, skills, seed);
            for (int32_t i = 0; i < 4; i++)
                EXPECT_LT(double(res.offRoad[i]) / std::max(res.driving[i], 1), 0.05)
                    << name << " grid " << seed << " skill " << skills[size_t(i)] << ": " << res.offRoad[i]
                    << " of " << res.driving[i] << " ticks off the road";
        }
    }
}

TEST(AIRaces, TheSameRaceTwiceGivesTheSameStates) {
    // Each race on a freshly loaded track: the stamps a race's specials lay stay in the track.
    auto run = [&](std::vector<tCarSnapshot>& snaps, std::vector<tCarProgress>& progress) {
        SampleWorld w("canyon");
        tRaceRoster r;
        r.Create(*w.ground, 4, true, {}, false);
        r.autoRescue = true;
        r.SetFrozen(true);
        for (int32_t t = 0; t < 60; t++) r.Tick(false, true);
        r.SetFrozen(false);
        for (int32_t t = 0; t < 120 * 40; t++) {
            r.Tick(false, true);
            if (t % 600 == 599)
                for (int32_t i = 0; i < r.CarCount(); i++) {
                    snaps.emplace_back();
                    r.GetSnapshot(i, snaps.back());
                    progress.emplace_back();
                    r.GetProgress(i, progress.back());
                }
        }
    };
    std::vector<tCarSnapshot> a, b;
    std::vector<tCarProgress> pa, pb;
    run(a, pa);
    run(b, pb);
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); k++) {
        EXPECT_EQ(std::memcmp(&a[k].state, &b[k].state, sizeof(tCarState)), 0) << k;
        EXPECT_EQ(std::memcmp(&pa[k], &pb[k], sizeof(tCarProgress)), 0) << k;
    }
    // The cars went somewhere.
    EXPECT_GT(std::fabs(a.back().state.position.x - a.front().state.position.x), 10);
}

}  // namespace

namespace {

// Computer cars on the made-up lap, car 0 with a special, in a grid order.
struct SpecialRace {
    TestMachine tm;
    testing_support::TestGround ground{2400, 1400};
    tRaceRoster roster;
    SpecialRace(uint8_t special, const tRaceSettings& settings, const tGridOrder& grid) : roster(settings) {
        testing_support::LoadSimTables();
        ground.MakeLap(3);
        ground.EditLevel().lines = {tLevelLine{100, tInt32s(24, 0), {}}};
        tCarChassis withSpecial;
        withSpecial.special = special;
        roster.Create(ground, int32_t(grid.size()) - 1, true, {withSpecial, tCarChassis{}}, false, grid);
        roster.SetFrozen(true);
        for (int32_t t = 0; t < 30; t++) roster.Tick(false, true);
        roster.SetFrozen(false);
    }
    ~SpecialRace() { SimTick = 0; }
};

TEST(AIRaces, ACarAheadPullsOverAndSlowsForASirenBehindIt) {
    auto race = [](int32_t sirenTick, float& slowest) {
        tRaceSettings settings;
        settings.specials.sirenLabTick = sirenTick;
        SpecialRace r(spSiren, settings, {1, 0});
        slowest = 1e9f;
        for (int32_t t = 0; t < 120 * 8; t++) {
            if (SimTick == 120 * 3) r.roster.Car(0).meter = 1;
            r.roster.Tick(false, true);
            if (SimTick > 120 * 4 && SimTick < 120 * 8) slowest = std::min(slowest, r.roster.Car(1).HorizontalSpeed());
        }
        return r.roster.Car(0).uses;
    };
    float withSiren = 0, without = 0;
    EXPECT_EQ(race(120 * 3 + 1, withSiren), 0);  // the siren lab's use is no use of the fire control
    race(-1, without);
    EXPECT_LT(withSiren, without - 20);
}

TEST(AIRaces, AComputerCarDropsItsSplatForAChaserCloseBehindAndOnlyThen) {
    auto uses = [](const tGridOrder& grid) {
        SpecialRace r(spSplat, tRaceSettings{}, grid);
        // The other car straight behind in the same lane.
        if (grid.size() > 1) {
            tCar& a = r.roster.Car(0);
            tCar& b = r.roster.Car(1);
            b.heading = a.heading;
            b.position = MakeV3D(a.position.x + 30 * std::cos(a.heading), a.position.y + 30 * std::sin(a.heading),
                                 a.position.z);
        }
        for (int32_t t = 0; t < 120 * 40 && r.roster.Car(0).uses == 0; t++) {
            r.roster.Car(0).meter = 1;
            r.roster.Tick(false, true);
        }
        return r.roster.Car(0).uses;
    };
    EXPECT_EQ(uses({0, 1}), 1);
    EXPECT_EQ(uses({0}), 0);
}

}  // namespace
