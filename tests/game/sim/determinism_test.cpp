// The same track, cars and controls give the same bits after many ticks, and a race restored
// from a snapshot on either tick parity goes on exactly as the original did.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "support/simworld.h"
#include "support/testmachine.h"

using testing_support::FollowRoute;
using testing_support::GroundPatch;
using testing_support::TestGround;

namespace {

// One race's whole state as plain values: the global SimTick, the roster's own clock, and each
// car's progress and snapshot. Take fills it, Put writes it back into a roster, and ExpectSame
// compares two of them.
struct RaceBits {
    int32_t simTick = 0, tick = 0;
    uint8_t touch[64] = {};
    tCarProgress progress[kMaxCars];
    tCarSnapshot cars[kMaxCars];
};

class Determinism : public ::testing::Test {
public:
    void SetUp() override {
        testing_support::LoadSimTables();
        ground.MakeLap(3);
        // Mud, oil and a bump on the lap.
        ground.Add(GroundPatch{900, 150, 1100, 260, terMud});
        // The oil spans 60 to each side of x = 1800, so 1740 to 1860.
        ground.Add(GroundPatch{1800 - 60, 500, 1800 + 60, 560, terOil});
        ground.Add(GroundPatch{1200, 960, 1300, 1040, terRamp0, -10, 0.1f});
    }
    // Every car gets its controls from its present position before the roster ticks, so a tick
    // never mixes fresh controls with those of the tick before. The last figure drops by 10 a car
    // (180 for car 0, 170 for car 1), which keeps the cars from all being driven alike.
    void Drive(tRaceRoster& r, int32_t ticks) {
        for (int32_t t = 0; t < ticks; t++) {
            for (int32_t i = 0; i < r.CarCount(); i++)
                testing_support::Scripted(r, i)->controls = FollowRoute(r.Car(i), ground.Route(), 180 - 10.0f * float(i));
            r.Tick(false, true);
        }
    }
    static RaceBits Take(const tRaceRoster& r) {
        RaceBits b;
        // ExpectSame compares raw bytes over all kMaxCars slots, so padding and the slots past
        // CarCount must start from the same value. Without this they could hold leftover stack
        // bytes and make equal races look different.
        std::memset(static_cast<void*>(&b), 0, sizeof(b));
        b.simTick = SimTick;
        r.GetClock(b.tick, b.touch);
        for (int32_t i = 0; i < r.CarCount(); i++) {
            r.GetProgress(i, b.progress[i]);
            r.GetSnapshot(i, b.cars[i]);
        }
        return b;
    }
    // The roster must already be created on the same ground and with the same arguments as the one
    // the bits came from, as only clocks, progress and car snapshots are written here. SimTick is
    // global, so this also rewinds it for any other roster still in use.
    static void Put(tRaceRoster& r, const RaceBits& b) {
        SimTick = b.simTick;
        r.SetClock(b.tick, b.touch);
        for (int32_t i = 0; i < r.CarCount(); i++) {
            r.SetProgress(i, b.progress[i]);
            r.SetSnapshot(i, b.cars[i]);
        }
    }
    // Comparing bytes is stricter than comparing floats with ==: 0.0 and -0.0 count as different
    // here, so even a sign that would show up only many ticks later is caught.
    static void ExpectSame(const RaceBits& a, const RaceBits& b) {
        EXPECT_EQ(a.simTick, b.simTick);
        EXPECT_EQ(a.tick, b.tick);
        for (int32_t i = 0; i < kMaxCars; i++) {
            EXPECT_EQ(std::memcmp(&a.cars[i].state, &b.cars[i].state, sizeof(tCarState)), 0) << "car " << i;
            EXPECT_EQ(std::memcmp(&a.progress[i], &b.progress[i], sizeof(tCarProgress)), 0) << "car " << i;
        }
    }
    testing_support::TestMachine machine;
    TestGround ground{2400, 1400};
};

TEST_F(Determinism, TwoRunsGiveTheSameBitsAfter10000Ticks) {
    RaceBits first, second;
    // Each pass builds a fresh roster, but SimTick outlives it and is compared as well, so the
    // second run must not carry on the first one's count.
    for (RaceBits* out : {&first, &second}) {
        tRaceRoster r;
        r.Create(ground, 4, true, {}, false);
        Drive(r, 10000);
        *out = Take(r);
    }
    ExpectSame(first, second);
    // The cars really raced: every one has completed laps.
    for (int32_t i = 0; i < kMaxCars; i++) {
        // Two races in which no car moved would also agree to the bit, so at least one lap is
        // required of each car.
        EXPECT_GE(first.progress[i].lapCount, 1) << "car " << i << " at " << first.cars[i].state.position.x << ","
                                                 << first.cars[i].state.position.y << " lap " << first.progress[i].lap
                                                 << " gate " << first.progress[i].nextGate;
    }
}

TEST_F(Determinism, SnapshotOnEitherParityGoesOnIdentically) {
    // One even and one odd tick, so work done only on alternate ticks is restored at both of its
    // phases.
    for (int32_t at : {1500, 1501}) {
        tRaceRoster a;
        a.Create(ground, 4, true, {}, false);
        Drive(a, at);
        RaceBits snap = Take(a);
        Drive(a, 2000);
        RaceBits original = Take(a);

        // The second roster has never ticked, so state that the snapshot fails to carry has no way
        // to reach it except through Put. The first race is finished by now, which matters because
        // both share SimTick.
        tRaceRoster b;
        b.Create(ground, 4, true, {}, false);
        Put(b, snap);
        Drive(b, 2000);
        ExpectSame(original, Take(b));
    }
}

// Each bad snapshot is a good one with a single value changed, copied afresh from b each time, so
// the throw can only come from that value.
TEST_F(Determinism, BadSnapshotsAreRefused) {
    tRaceRoster r;
    r.Create(ground, 1, true, {}, false);
    Drive(r, 10);
    RaceBits b = Take(r);
    RaceBits bad = b;
    bad.cars[1].sampling.wheelTerrain[2] = 200;
    EXPECT_THROW(r.SetSnapshot(1, bad.cars[1]), tValueError);
    bad = b;
    bad.cars[0].state.coatKind = 9;
    EXPECT_THROW(r.SetSnapshot(0, bad.cars[0]), tValueError);
    EXPECT_THROW(r.SetClock(-4, b.touch), tValueError);
}

// The same on the sample tracks, with the sample cars driven round by scripted drivers: two
// runs of 10,000 ticks agree to the bit, and a race restored from a snapshot on either tick
// parity (the drivers copied with it) goes on as the original did.
TEST(DeterminismOnSampleTracks, SameBitsAndSnapshotsGoOnIdentically) {
    for (const char* name : {"track11", "canyon"}) {
        testing_support::TestMachine machine;
        testing_support::SampleTrack s(machine, name);
        using tDrivers = std::vector<testing_support::RouteDriver>;
        // Builds a new set of drivers at the start of the route, with figures 260, 250 and so on
        // down the cars. The race's state does not include them, so each run needs its own set.
        auto drivers = [&] {
            tDrivers d;
            for (int32_t i = 0; i < kMaxCars; i++) d.emplace_back(s.Route(), 260 - 10.0f * float(i));
            return d;
        };
        auto drive = [](tRaceRoster& r, tDrivers& d, int32_t ticks) {
            for (int32_t t = 0; t < ticks; t++) {
                for (int32_t i = 0; i < r.CarCount(); i++) testing_support::Scripted(r, i)->controls = d[size_t(i)].Controls(r.Car(i));
                r.Tick(false, true);
            }
        };
        RaceBits runs[2];
        for (RaceBits& out : runs) {
            tRaceRoster r;
            r.Create(*s.ground, 4, true, {}, false);
            tDrivers d = drivers();
            drive(r, d, 10000);
            // Take, Put and ExpectSame are static and public in the fixture so that these plain
            // tests can use them without an instance of it.
            out = Determinism::Take(r);
        }
        Determinism::ExpectSame(runs[0], runs[1]);
        for (int32_t i = 0; i < kMaxCars; i++) EXPECT_GE(runs[0].progress[i].lapCount, 1) << name << " car " << i;
        for (int32_t at : {1500, 1501}) {
            tRaceRoster a;
            a.Create(*s.ground, 4, true, {}, false);
            tDrivers da = drivers();
            drive(a, da, at);
            RaceBits snap = Determinism::Take(a);
            // The drivers must be copied at the same tick as the snapshot. Copied after the next
            // drive, they would be 2000 ticks ahead of the restored cars.
            tDrivers db = da;
            drive(a, da, 2000);
            tRaceRoster b;
            b.Create(*s.ground, 4, true, {}, false);
            Determinism::Put(b, snap);
            drive(b, db, 2000);
            Determinism::ExpectSame(Determinism::Take(a), Determinism::Take(b));
        }
    }
}

// A race on a track whose picture is its J37 form plays as on the P37 picture: the track's
// mask, which the liquid surfaces come from, is the same to the byte.
TEST(DeterminismOnSampleTracks, AJ37PictureRacesAsItsP37) {
    for (const char* name : {"track11", "canyon"}) {
        SCOPED_TRACE(name);
        testing_support::TestMachine machine;
        RaceBits runs[2];
        std::vector<uint32_t> pictures[2];
        for (int32_t k = 0; k < 2; k++) {
            // Both passes share one machine folder, so the pass without the J37 file has to come
            // first, and the file has to be in place before SampleTrack loads the track.
            if (k == 1)
                std::filesystem::copy_file(std::filesystem::path(QUORVEX_RES) / "tracks" / (std::string(name) + ".j37"),
                                           machine.folder.File(std::string("tracks/") + name + ".j37"));
            testing_support::SampleTrack s(machine, name, false);
            const tPage& picture = *s.track->Picture();
            // The pixels are copied out because the track that holds the picture ends with this
            // pass, while the comparison comes after both.
            pictures[k].assign(picture.pixels, picture.pixels + picture.PixelCount());
            tRaceRoster r;
            r.Create(*s.ground, 4, true, {}, false);
            std::vector<testing_support::RouteDriver> drivers;
            for (int32_t i = 0; i < kMaxCars; i++) drivers.emplace_back(s.Route(), 260 - 10.0f * float(i));
            for (int32_t t = 0; t < 8000; t++) {
                for (int32_t i = 0; i < r.CarCount(); i++)
                    testing_support::Scripted(r, i)->controls = drivers[size_t(i)].Controls(r.Car(i));
                r.Tick(false, true);
            }
            runs[k] = Determinism::Take(r);
        }
        Determinism::ExpectSame(runs[0], runs[1]);
        for (int32_t i = 0; i < kMaxCars; i++) EXPECT_GE(runs[1].progress[i].lapCount, 1) << "car " << i;
        // The J37 picture was the one loaded: its colours are not the P37's, its mask is.
        ASSERT_EQ(pictures[0].size(), pictures[1].size());
        size_t differ = 0;
        for (size_t i = 0; i < pictures[0].size(); i++) {
            // The mask is the top byte of a pixel: 0x05102030 and 0x05112030 both give 5 and pass,
            // though their colours differ. Stopping at the first mismatch avoids a failure line
            // for every pixel.
            ASSERT_EQ(pictures[0][i] >> 24, pictures[1][i] >> 24) << "pixel " << i;
            // With the top bytes known to be equal, a difference counted here lies in the lower 24
            // bits, the colour.
            differ += pictures[0][i] != pictures[1][i];
        }
        // Had the P37 been loaded in both passes, the count would be 0 and the races would agree
        // for no good reason. Of 1000 pixels, at least 251 must differ.
        EXPECT_GT(differ, pictures[0].size() / 4);
    }
}

}  // namespace
