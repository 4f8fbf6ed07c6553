// The race's effects round the cars: a car under water lets bubbles rise and drips once out of
// it, the same way on every run, while a dry car makes neither and a simulation makes nothing.
#include "game/race/qvraceeffects.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/video/vegraph32.h"
#include "game/sim/qvsimclock.h"
#include "game/track/qvtrackroute.h"
#include "platform/host/pngfile.h"
#include "support/trackfiles.h"
#include "tools/racescene.h"

using testing_support::SceneMachine;

namespace {

// The deepest water along the route, and its surface.
V3D DeepestWater(const tRaceTrack& track, float& surface) {
    const tTrackRoute& route = track.Route();
    tRoutePos start;
    EXPECT_TRUE(route.Locate(route.NodePos(0).position, start));
    V3D best;
    float deepest = 0;
    for (float d = 0; d < route.Length(); d += 2) {
        tRoutePoint q;
        if (!route.Advance(start, d, q)) continue;
        for (float across = -q.halfWidth; across <= q.halfWidth; across += 2) {
            const V3D at = MakeV3D(q.position.x - q.direction.y * across, q.position.y + q.direction.x * across, 0);
            float z = 0;
            if (!track.InWaterAt(at, z) || track.HeightAtWorld(at) - z <= deepest) continue;
            deepest = track.HeightAtWorld(at) - z;
            best = at;
            surface = z;
        }
    }
    EXPECT_GT(deepest, 1.0f);
    return best;
}

struct Counts {
    int32_t bubbles = 0, drips = 0;
    bool operator==(const Counts& o) const { return bubbles == o.bubbles && drips == o.drips; }
};

// Ticks of the race's effects in frames of four, as the race loop gives them; what the ticks
// spawned.
Counts Ticks(tRaceEffects& effects, int32_t ticks) {
    Counts c;
    for (int32_t i = 0; i < ticks; i++) {
        const int32_t before = LiveParticles();
        effects.Tick();
        for (int32_t j = before; j < LiveParticles(); j++) {
            const tParticle& p = ParticleAt(j);
            c.bubbles += p.kind == pkBubble;
            c.drips += p.kind == pkWater && p.motion == mcDrop;
        }
        CountParticleFrame();
        if (i % 4 == 3) StepParticles();
    }
    StepParticles();
    return c;
}

}  // namespace

TEST(RaceEffects, ACarUnderWaterBubblesAndDripsOnceOutADryCarMakesNeither) {
    SceneMachine tm;
    tools::tRaceScene scene("track11", 2, 1);
    tCar& wet = scene.roster.Car(0);
    float surface = 0;
    const V3D deep = DeepestWater(*scene.track, surface);
    const V3D grid = wet.position;
    tEffectSettings settings;
    settings.particles = true;
    tRaceEffects effects;

    // One run: a while on the grid, a while sunk in the water, a while out on the grid again.
    struct Trace {
        Counts dryStart, sunk, out, later;
        float sunkShare = 0;
        std::vector<V3D> places;
    };
    auto run = [&] {
        Trace t;
        effects.Setup(*scene.track, scene.roster, scene.looks, 0, settings);
        wet.position = grid;
        t.dryStart = Ticks(effects, 60);
        wet.position = MakeV3D(deep.x, deep.y, scene.track->HeightAtWorld(deep) - kRideHeight / 2);
        t.sunk = Ticks(effects, 120);
        t.sunkShare = effects.Sunk(0)->sunk;
        for (int32_t i = 0; i < LiveParticles(); i++) t.places.push_back(ParticleAt(i).position);
        wet.position = grid;
        t.out = Ticks(effects, int32_t(kDripSeconds * 120));
        t.later = Ticks(effects, 60);
        return t;
    };
    const Trace first = run();
    EXPECT_EQ(first.dryStart, Counts{});
    EXPECT_GT(first.sunkShare, 0);
    EXPECT_EQ(effects.Sunk(1)->sunk, 0);
    EXPECT_GT(first.sunk.bubbles, 10);
    EXPECT_EQ(first.sunk.drips, 0);
    EXPECT_EQ(first.out.bubbles, 0);
    EXPECT_GT(first.out.drips, 10);
    EXPECT_EQ(first.later, Counts{});  // dried off

    // A second run makes the same particles in the same places.
    const Trace second = run();
    EXPECT_EQ(second.sunk, first.sunk);
    EXPECT_EQ(second.out, first.out);
    ASSERT_EQ(second.places.size(), first.places.size());
    for (size_t i = 0; i < first.places.size(); i++) {
        EXPECT_EQ(second.places[i].x, first.places[i].x) << i;
        EXPECT_EQ(second.places[i].z, first.places[i].z) << i;
    }

    // A simulation makes none.
    effects.Setup(*scene.track, scene.roster, scene.looks, 0, settings);
    wet.position = MakeV3D(deep.x, deep.y, scene.track->HeightAtWorld(deep) - kRideHeight / 2);
    Simulating = true;
    const Counts simulated = Ticks(effects, 60);
    Simulating = false;
    EXPECT_EQ(simulated, Counts{});

    // Drawn over the car in the water: the bubbles show over the water round it.
    Ticks(effects, 90);
    wet.heading = 0.4f;
    const V3D p = ViewProject(wet.position);
    scene.camera.x = int32_t(p.x) - 160;
    scene.camera.y = int32_t(p.y) - 120;
    scene.SetDrawing({true, lmSmooth, shSoft, wqHigh});
    scene.DrawFrame();
    const int32_t drawn = ParticleStats().drawn;
    DrawParticlesInto(*scene.canvas, scene.camera.x, scene.camera.y, true, [](const tRect&) {});
    EXPECT_GT(ParticleStats().drawn, drawn + 5);
    if (const char* shots = std::getenv("QUORVEX_CAR_SHOTS")) {
        std::vector<uint32_t> rgb(size_t(640) * 480);
        // The middle quarter round the car, at four times the size.
        for (int32_t y = 0; y < 480; y++)
            for (int32_t x = 0; x < 640; x++) rgb[size_t(y) * 640 + size_t(x)] = scene.canvas->Row(60 + y / 4)[80 + x / 4] | 0xFF000000u;
        std::string error;
        EXPECT_TRUE(host::WritePng(std::string(shots) + "/race-sunk.png", rgb.data(), 640, 480, error)) << error;
    }
    effects.Clear();
    wet.position = grid;
    wet.heading = 0;
}
