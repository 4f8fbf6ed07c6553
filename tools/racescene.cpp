// A race scene over a sample track for the car drawing (tests, benchmarks, pictures).
#include "tools/racescene.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vebits.h"
#include "engine/core/veutils.h"
#include "engine/video/vep37.h"
#include "game/content/qvgarage.h"
#include "game/content/qvresources.h"
#include "engine/video/vesplat.h"
#include "game/shell/qvconfigfile.h"
#include "game/sim/qvsimclock.h"
#include "game/sim/qvtyres.h"
#include "game/track/qvterraintypes.h"

namespace tools {

// Runs the Init calls ahead of the loads. Call it before creating a tRaceScene, whose constructor
// loads a track and looks cars up by name.
void StartRaceSceneUnits() {
    SetClockRate(233e6);
    InitUtils();
    InitBits();
    InitP37();
    InitResources();
    InitTerrainTypes();
    InitRaceTrack();
    InitTyres();
    InitSplat();
    LoadTerrains("data\\terrain.dat");
    ClearGarage();
    LoadWorld(ResPath("data\\world.dat"));
    LoadCars(ResPath("data\\cars.dat"));
}

// Builds the scene in order of need: the track is loaded before the ground is made from it, and
// the ground before the roster. The loops below go by roster.CarCount(), which must not be 0
// because the mean position is divided by it.
tRaceScene::tRaceScene(const std::string& name, int32_t cars, int32_t settleTicks, const tCarDrawSettings& settings)
    : drawing(settings) {
    track = std::make_unique<tRaceTrack>("tracks\\" + name, nullptr, 0, false);
    track->Load(kUnlimitedBudget);
    ground = std::make_unique<tTrackGround>(*track);
    roster.Create(*ground, cars - 1, true, {}, false);
    roster.SetFrozen(true);
    for (int32_t t = 0; t < settleTicks; t++) roster.Tick(false, true);
    set = std::make_unique<tResourceSet>("race");
    std::vector<tResEntry*> entries;
    for (int32_t i = 0; i < roster.CarCount(); i++) {
        const tGridSlot& slot = GridSlotCar(i);
        // Entries are gathered in roster order, so built[i] and looks[i] belong to roster.Car(i);
        // DrawFrame relies on that pairing. The cars are all requested first, then loaded with one
        // LoadNow before UseAs fetches them.
        entries.push_back(set->Require0(rkCar, FindCar(slot.car), CarPaintKey(GridSlotPaint(i), GridSlotWheel(i))));
    }
    set->LoadNow(0);
    for (tResEntry* e : entries) {
        built.push_back(e->UseAs<tBuiltCar>());
        looks.push_back(std::make_unique<tCarLook>());
        SetupCarDrawing(*looks.back(), *built.back(), drawing);
    }
    std::vector<const tCarLook*> lookList;
    for (const auto& l : looks) lookList.push_back(l.get());
    PrepareCarTyres(roster, lookList);
    // The canvas: 320 x 240 of the picture centred on the cars.
    float sx = 0, sy = 0;
    for (int32_t i = 0; i < roster.CarCount(); i++) {
        V3D p = ViewProject(roster.Car(i).position);
        sx += p.x;
        sy += p.y;
    }
    sx /= float(roster.CarCount());
    sy /= float(roster.CarCount());
    // Centres the view and keeps it on the picture: a mean x of 500 on a picture 640 wide gives
    // 340, clamped to 320. The inner max keeps the upper bound from falling below 0, which
    // std::clamp does not allow.
    camera.x = std::clamp(int32_t(std::lround(sx)) - 160, 0, std::max(0, int32_t(track->Picture()->width) - 320));
    camera.y = std::clamp(int32_t(std::lround(sy)) - 120, 0, std::max(0, int32_t(track->Picture()->height) - 240));
    camera.track = track.get();
    canvas = tPage::CreateSize(320, 240, true);
    // Needs the canvas and the camera, so it comes last.
    RestoreBackground();
}

tRaceScene::~tRaceScene() = default;

// Copies full canvas rows without clipping, so the picture must be at least as large as the
// canvas.
void tRaceScene::RestoreBackground() {
    const tPage& picture = *track->Picture();
    for (int32_t y = 0; y < canvas->height; y++) {
        const uint32_t* src = picture.Row(y + camera.y) + camera.x;
        std::copy(src, src + canvas->width, canvas->Row(y));
    }
}

std::vector<tRect> tRaceScene::DrawFrame() {
    RestoreBackground();
    // Grid-row order: the roster's cars in their grid order, two to a row.
    std::vector<tRect> rects;
    // One rectangle per car, in roster order. Cars drawn later cover earlier ones, and the edge
    // pass waits until every car is on the canvas.
    for (int32_t i = 0; i < roster.CarCount(); i++) rects.push_back(DrawRaceCar(*looks[size_t(i)], roster.Car(i), *canvas, camera));
    if (drawing.edgeAA) EdgeAAPass(*canvas, rects);
    return rects;
}

// The settings live in two places: drawing decides on the edge pass, and the copy in each look
// serves the car itself. Changing just one would leave them at odds. SetupCarDrawing is not run
// again.
void tRaceScene::SetDrawing(const tCarDrawSettings& settings) {
    drawing = settings;
    for (const auto& look : looks) look->settings = settings;
}

}  // namespace tools
