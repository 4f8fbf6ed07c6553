// A race scene for the car drawing's tests, benchmarks and pictures: a sample track, five
// grid cars built from the sample garage and settled on their spawn points by a few ticks,
// their drawing set up, and a 320 x 240 canvas over the grid cut from the track picture.
// The machine's current folder must hold the asset folder's layout (data, cars, wheels,
// tracks).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/resources/veresources.h"
#include "game/render/qvcardraw.h"
#include "game/sim/qvground.h"
#include "game/sim/qvraceroster.h"
#include "game/track/qvracetrack.h"

namespace tools {

class tRaceScene {
public:
    explicit tRaceScene(const std::string& track = "track11", int32_t cars = 5, int32_t settleTicks = 90,
                        const tCarDrawSettings& drawing = tCarDrawSettings());
    ~tRaceScene();
    // Restores the background and draws every car in grid-row order, then the edge pass when
    // the settings ask for it; the cars' rectangles.
    std::vector<tRect> DrawFrame();
    // Every car drawn at other settings from the next frame on (the tyres stay as set up).
    void SetDrawing(const tCarDrawSettings& settings);
    // The background under the canvas, as the race restores it each frame.
    void RestoreBackground();

    std::unique_ptr<tRaceTrack> track;
    std::unique_ptr<tTrackGround> ground;
    tRaceRoster roster;
    std::unique_ptr<tResourceSet> set;
    std::vector<tBuiltCar*> built;
    std::vector<std::unique_ptr<tCarLook>> looks;
    std::unique_ptr<tPage> canvas;
    tCarCamera camera;
    tCarDrawSettings drawing;
};

// The units the scene needs, started once.
void StartRaceSceneUnits();

}  // namespace tools
