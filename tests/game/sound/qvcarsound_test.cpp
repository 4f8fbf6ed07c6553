// The cars' sounds: the revs and the engine's voices as numbers, the contacts' volumes and the
// hearing at a distance, and a whole race on the headless host whose captured sound rises in
// pitch as the player's car gathers speed and falls as it coasts.
#include "game/sound/qvcarsound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "game/race/qvreplaylib.h"
#include "support/testmachine.h"
#include "support/wavfile.h"

using testing_support::RunProgram;
using testing_support::ScratchFolder;
using testing_support::TestMachine;

namespace {

tCarDef OneLoopCar() {
    tCarDef d;
    d.name = "test";
    d.engineLow = "enge2";
    d.enginePitch[0] = d.enginePitch[1] = 1.1f;
    d.engineAirRevs = 360;
    d.engineRevs[0] = 120;
    d.engineRevs[1] = 0.2f;
    d.engineRevs[2] = 0.45f;
    return d;
}

tCarDef TwoLoopCar() {
    tCarDef d = OneLoopCar();
    d.engineHigh = "enge6";
    d.engineBlend[0] = 160;
    d.engineBlend[1] = 300;
    d.enginePitch[1] = 1.2f;
    return d;
}

TEST(CarEngine, RevsFollowThrottleAndSpeedByTheirHalfLives) {
    const tCarDef car = OneLoopCar();
    struct Case {
        const char* what;
        bool frozen, airborne;
        float throttle, speed, revs, dt, want;
    };
    const float h02 = std::exp2(-0.1f / 0.2f), h045 = std::exp2(-0.1f / 0.45f), h012 = std::exp2(-0.1f / 0.12f);
    const Case cases[] = {
        {"held, off the throttle: falls by 0.3 s halves", true, false, 0, 0, 200, 0.3f, 100},
        {"held, on it: rises to 0.6 of the air revs x throttle", true, false, 0.5f, 0, 0, 0.1f, 0.6f * 360 * 0.5f * (1 - h012)},
        {"in the air, off: falls by 1.5 s halves", false, true, 0, 0, 300, 1.5f, 150},
        {"in the air, on: near the air revs it drops back", false, true, 1, 0, 355, 0.1f, 0.85f * 360},
        {"on the ground, rising: the up half-life", false, false, 1, 100, 0, 0.1f, 220 * (1 - h02)},
        {"on the ground, falling: the down half-life", false, false, 0, 50, 250, 0.1f, 50 + 200 * h045},
        {"reversing counts as no throttle", false, false, -1, 30, 30, 0.1f, 30},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(StepRevs(car, c.revs, c.frozen, c.airborne, c.throttle, c.speed, c.dt), c.want, 0.01f) << c.what;
}

TEST(CarEngine, VoicesRiseInPitchAndCrossfadeWithTheRevs) {
    const tCarDef one = OneLoopCar(), two = TwoLoopCar();
    // One loop plays at the loudness, its pitch 0.5 + revs / 250 (at most 4.5) times its own.
    for (float revs : {0.0f, 100.0f, 400.0f, 2000.0f}) {
        tEngineVoices v = EngineVoices(one, revs, 1, 0.8f, 1, false, false);
        EXPECT_FLOAT_EQ(v.lowVolume, 0.8f) << revs;
        EXPECT_FLOAT_EQ(v.lowPitch, (0.5f + std::min(4.0f, revs / 250)) * 1.1f) << revs;
        EXPECT_EQ(v.highVolume, 0) << revs;
    }
    // Two loops share the loudness by a quarter circle; past the blend's ends the crossfade
    // stays at its end (it clamps where along the blend the revs are, not its result).
    struct Blend {
        float revs, low, high;
    };
    for (Blend b : {Blend{0, 1, 0}, Blend{160, 1, 0}, Blend{230, 0.7071f, 0.7071f}, Blend{300, 0, 1}, Blend{600, 0, 1},
                    Blend{5000, 0, 1}}) {
        tEngineVoices v = EngineVoices(two, b.revs, 1, 1, 1, false, false);
        EXPECT_NEAR(v.lowVolume, b.low, 1e-4f) << b.revs;
        EXPECT_NEAR(v.highVolume, b.high, 1e-4f) << b.revs;
        EXPECT_NEAR(v.lowVolume * v.lowVolume + v.highVolume * v.highVolume, 1, 1e-4f) << b.revs;
    }
    // The player's shimmer and sweet voices come in above 230 revs; a Doppler factor scales
    // every loop's pitch.
    EXPECT_EQ(EngineVoices(two, 200, 1, 1, 1, true, false).sweetVolume, 0);
    tEngineVoices high = EngineVoices(two, 400, 1, 1, 1, true, false);
    EXPECT_FLOAT_EQ(high.sweetVolume, 0.32f);
    EXPECT_FLOAT_EQ(high.shimmerPitch, high.highPitch + 3.0f / 256);
    EXPECT_FLOAT_EQ(EngineVoices(two, 400, 1, 1, 1.2f, false, false).lowPitch, high.lowPitch * 1.2f);
    // The load factor of the engine's level.
    EXPECT_FLOAT_EQ(EngineLoad(one, 20, false), 0.25f);
    EXPECT_FLOAT_EQ(EngineLoad(one, 100, false), 0.5f);
    EXPECT_FLOAT_EQ(EngineLoad(one, 100, true), 0.5f);
    EXPECT_FLOAT_EQ(EngineLoad(one, 0, true), 0.25f);
}

TEST(CarEngine, TheTopCurveBendsAtTheGearAndTheTop) {
    const float points[3] = {1, 2, 2.5f};
    // engineTop 8, engineGear 3: straight from 0 to 3, from 3 to 8, then 40 % of that slope.
    EXPECT_FLOAT_EQ(EngineCurvePitch(points, 8, 3, 0), 1);
    EXPECT_FLOAT_EQ(EngineCurvePitch(points, 8, 3, 1.5f), 1.5f);
    EXPECT_FLOAT_EQ(EngineCurvePitch(points, 8, 3, 3), 2);
    EXPECT_FLOAT_EQ(EngineCurvePitch(points, 8, 3, 5.5f), 2.25f);
    EXPECT_FLOAT_EQ(EngineCurvePitch(points, 8, 3, 8), 2.5f);
    EXPECT_FLOAT_EQ(EngineCurvePitch(points, 8, 3, 13), 2.5f + 0.4f * 0.1f * 5);
    // A gear past the top's whole part less one is held there.
    EXPECT_FLOAT_EQ(EngineCurvePitch(points, 4.5f, 9, 3), 2);
}

TEST(CarSoundNumbers, ContactsDistanceAndDoppler) {
    struct Contact {
        float strength, full, want;
    };
    for (Contact c : {Contact{0, 200, 0}, Contact{29.9f, 200, 0}, Contact{30, 200, 0}, Contact{115, 200, 0.5f},
                      Contact{200, 200, 1}, Contact{900, 200, 1}, Contact{165, 300, 0.5f}, Contact{NAN, 300, 0}})
        EXPECT_FLOAT_EQ(ContactVolume(c.strength, c.full), c.want) << c.strength << " of " << c.full;
    EXPECT_FLOAT_EQ(DistanceGain(0), 1);
    EXPECT_GT(DistanceGain(100), DistanceGain(200));
    EXPECT_EQ(DistanceGain(10000), 0);
    // Coming closer is heard higher, going away lower, within 0.7..1.4.
    EXPECT_FLOAT_EQ(DopplerTarget(0), 1);
    EXPECT_FLOAT_EQ(DopplerTarget(-400), 1600.0f / 1200);
    EXPECT_FLOAT_EQ(DopplerTarget(-1500), 1.4f);
    EXPECT_FLOAT_EQ(DopplerTarget(400), 0.8f);
    EXPECT_FLOAT_EQ(DopplerTarget(5000), 0.7f);
}

// ---- a whole race, heard ----

// The cars go 3.5 s into the race, at the end of the countdown.
constexpr double kGo = 3.5;

// From the go: accelerate from 0.3 s to 2.0 s, coast to 4.5 s, then the pause menu's exit.
std::string DriveAndCoastKeys() {
    const double keys[][2] = {{0.3, 0}, {2.0, 1}, {4.5, 2}, {4.6, 3}, {5.0, 4}, {5.1, 5}, {5.3, 4},
                              {5.4, 5}, {5.6, 4}, {5.7, 5}, {6.0, 6}, {6.1, 7}};
    const char* what[] = {"up down", "up up", "esc down", "esc up", "down down", "down up", "enter down", "enter up"};
    std::ostringstream s;
    for (const auto& k : keys) s << kGo + k[0] << " " << what[int(k[1])] << "\n";
    return s.str();
}

TEST(CarSoundRace, TheEnginesPitchFollowsTheCarsSpeed) {
    ScratchFolder dir;
    testing_support::LinkGameResources(dir);
    dir.Write("keys.txt", DriveAndCoastKeys());
    // The player's engine alone: no other cars, no effects, no music.
    auto r = RunProgram(QUORVEX_EXE, {"--race=track11", "--ai=0", "--sfxdb=off", "--musicdb=off"}, dir.path(),
                        {{"QUORVEX_CLOCK", "stepped"}, {"QUORVEX_KEYS", dir.File("keys.txt")}, {"QUORVEX_WAV", dir.File("race.wav")}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    testing_support::WavData wav = testing_support::ReadWav(dir.File("race.wav"));
    ASSERT_TRUE(wav.ok);
    // The race starts where the engine is first heard (nothing else sounds before it); the car
    // goes at the end of the countdown.
    size_t onset = 0;
    while (onset < wav.Frames() && wav.samples[onset * 2] == 0) onset++;
    ASSERT_LT(onset, wav.Frames());
    // The car's speed from the race's recording.
    std::filesystem::path ply;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.File("partial")))
        if (e.path().extension() == ".ply") ply = e.path();
    ASSERT_FALSE(ply.empty());
    TestMachine tm;
    std::filesystem::copy_file(ply, tm.folder.File("race.ply"));
    tRaceReplay replay("race.ply");
    for (int steps = 0; !replay.Load(); steps++) ASSERT_LT(steps, 100000);
    auto speedAt = [&](double t) {
        tPlyCarState s = replay.CarStateAt(0, double(replay.FirstTick()) + (kGo + t) * 120, true);
        return std::hypot(s.velocity.x, s.velocity.y);
    };
    // Quarter-second windows: while the throttle is held the car gathers speed and the engine
    // rises with it; after the release both fall away. The pitch is read as each window's rise
    // over the one before, from the spectra: above 230 revs the player's shimmer voice plays the
    // loop 3/256 sharp and beats against it over seconds, so the shape of the sound (and any
    // measure of its steps or crossings) swings with where the loops stood when the shimmer came
    // in, which moves with every millisecond by which the press moves against the race (the keys
    // keep machine time, so a start-up that takes longer moves them).
    const size_t window = wav.rate / 4;
    auto windowAt = [&](int k) { return onset + size_t((kGo + 0.25 * k) * wav.rate); };
    std::vector<double> speed, rise;
    std::ostringstream table;
    for (int k = 0; k < 17; k++) {
        double t = 0.25 * k;
        speed.push_back(speedAt(t + 0.125));
        rise.push_back(k == 0 ? 0.0 : testing_support::PitchRise(wav, windowAt(k - 1), windowAt(k), window));
        table << t << " s: speed " << speed.back() << ", pitch " << rise.back() << " octaves above the window before\n";
    }
    SCOPED_TRACE(table.str());
    for (int k = 1; k < 6; k++) {
        EXPECT_GT(speed[size_t(k + 1)], speed[size_t(k)]) << k;
        EXPECT_GT(rise[size_t(k + 1)], 0) << k;
    }
    for (int k = 8; k < 16; k++) {
        EXPECT_LE(speed[size_t(k + 1)], speed[size_t(k)]) << k;
        EXPECT_LT(rise[size_t(k + 1)], 0) << k;
    }
    // At its highest the engine sang at more than 1.8 times the pitch it idles at in the end.
    double aboveEnd = 0, highest = 0;
    for (int k = 16; k > 1; k--) highest = std::max(highest, aboveEnd -= rise[size_t(k)]);
    EXPECT_GT(highest, std::log2(1.8));
}

}  // namespace

// ---- the factors a caller sets on the cars' sounds ----

#include "engine/core/veutils.h"
#include "engine/sound/vemixer.h"
#include "engine/sound/vesbdriver.h"
#include "engine/video/vesplat.h"
#include "game/content/qvresources.h"
#include "game/shell/qvconfigfile.h"
#include "game/sim/qvraceroster.h"
#include "game/sound/qvsfxtable.h"
#include "support/simworld.h"
#include "tools/racescene.h"

namespace {

class CarSoundGains : public ::testing::Test {
protected:
    void SetUp() override {
        InitUtils();
        InitSBDriver();
        InitMixerUnit();
        QuorvexConfig = tQuorvexConfig();
        QuorvexConfig.assetPrefix = "";
        std::filesystem::path res(QUORVEX_RES), to(tm_.folder.path());
        for (const char* dir : {"data", "cars", "wheels", "sfx", "fonts"})
            std::filesystem::copy(res / dir, to / dir, std::filesystem::copy_options::recursive);
        tools::StartRaceSceneUnits();
        // The race's sounds, loaded as a race has them.
        LoadResources();
        TryLoadSet(RaceSet());
        testing_support::LoadSimTables();
        ground_.MakeLap(1);
    }
    void TearDown() override {
        StopAllCarSounds();
        SetCarSoundGains(1, 1);
        CloseMixer();
        ReleaseResources();
        ClearGarage();
        // The cars built took their materials.
        SplatResetMaterials();
        QuorvexConfig = tQuorvexConfig();
    }
    // The volume of the channel playing an effect, -1 when none plays it.
    float Playing(int32_t id) {
        tSound* sample = SfxSampleIfLoaded(id);
        for (int32_t s = 1; s <= kMixerChannels; s++)
            if (sample && GlobalMixer()->Channel(s).sound == sample) return GlobalMixer()->Channel(s).volume;
        return -1;
    }
    // Every channel let go.
    void Quiet() {
        StopAllCarSounds();
        for (int32_t s = 1; s <= kMixerChannels; s++) GlobalMixer()->Channel(s).Reset();
    }
    TestMachine tm_;
    testing_support::TestGround ground_{2400, 1400};
};

// A car's own sound event (the nitrous) takes the first factor; a landing, a sound of the unit's
// own, takes both, and none plays at 0. The engines keep their level.
TEST_F(CarSoundGains, TheEventsTakeTheFirstAndTheUnitsOwnSoundsBoth) {
    tRaceRoster roster;
    roster.Create(ground_, 0, false, {}, false);
    PrepareCarSounds(roster);
    const tCar& car = roster.Car(0);
    PlayNosSound(car);
    TriggerLandingSound(car, 400);
    const float nos = Playing(sfxNos), landing = Playing(sfxLand);
    ASSERT_GT(nos, 0);
    ASSERT_GT(landing, 0);
    struct Case {
        float events, own, nos, landing;
    };
    for (const Case& c : {Case{0.5f, 0, 0.5f, -1}, Case{0.5f, 1, 0.5f, 0.5f}, Case{1, 0.25f, 1, 0.25f}}) {
        SCOPED_TRACE(testing::Message() << c.events << " and " << c.own);
        Quiet();
        PrepareCarSounds(roster);
        SetCarSoundGains(c.events, c.own);
        PlayNosSound(car);
        TriggerLandingSound(car, 400);
        EXPECT_FLOAT_EQ(Playing(sfxNos), nos * c.nos);
        EXPECT_FLOAT_EQ(Playing(sfxLand), c.landing < 0 ? -1.0f : landing * c.landing);
        SetCarSoundGains(1, 1);
    }
    EXPECT_EQ(CarEventGain(), 1.0f);
    EXPECT_EQ(CarOwnSoundGain(), 1.0f);
}

}  // namespace
