// The garage: the world values every car shares ("data\world.dat"), the wheel and car
// definitions and the starting grid ("data\cars.dat"), the cars the player may choose, the
// --grid switch, and unlocking hidden cars.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/resources/veresources.h"
#include "engine/resources/vev3d.h"

// The physics' shared values, one number per key of world.dat.
struct tWorldValues {
    float gravity = 0, flyingDrag = 0;                     // [world]
    float push = 0, speedFloor = 0, speedCap = 0, curve = 0;  // [ramps]
    float bounce = 0, rub = 0, heat = 0, fit = 0, round = 0;  // [hits]
    float spinFrom = 0, spinGrip = 0;                      // [walls]
};
extern tWorldValues World;

struct tWheelDef {
    std::string name;
    std::string model;
    float radius = 4.0f;
};

// One pair of a paint list: the model's material and its new colour.
struct tPaintPair {
    std::string material;
    RGBA colour;
};
using tPaintList = std::vector<tPaintPair>;

enum : uint8_t { csEnabled = 0, csHidden = 1, csDisabled = 2 };

// The handling numbers of a car, handed to the car physics; airDrag as the physics uses it
// (the file gives it in ten-thousandths).
struct tHandling {
    float power = 350, powerLow = 0, powerMid = 0, mass = 1, grip = 0.75f, airDrag = 0.0025f, airDragFlying = 1,
          turn = 2.9f;
};

struct tCarDef {
    std::string name;
    std::string model;
    std::string wheel;
    float length = 32.0f;
    float axleFront = -8.0f, axleRear = 8.0f, axleHalfTrack = 7.0f, axleDrop = 2.5f;
    tPaintList paints[3];
    RGBA base;
    bool baseGiven = false;
    bool core = false;
    uint8_t state = csEnabled;
    bool unlocked = false;
    uint8_t special = 0;  // the special's kind (0 none) and payload
    uint8_t specialPayload = 0;
    int32_t stats[6] = {};
    bool statsGiven = false;
    // Engine sound: the low loop and an optional high loop, with their sound ids (-1 none).
    std::string engineLow, engineHigh;
    int32_t engineLowId = -1, engineHighId = -1;
    float engineBlend[2] = {};
    float enginePitch[2] = {1, 1};
    float engineAirRevs = 0;
    float engineTop = 0;
    bool engineTopGiven = false;
    float engineVolume[5] = {};
    float engineGear = 1;
    float engineLowPitch[3] = {}, engineHighPitch[3] = {};
    float engineSweet[2] = {};
    float engineShimmer = 0;
    float engineRevs[3] = {0, 1, 1};
    tHandling handling;
    uint8_t handlingGiven = 0;  // one bit per handling key, in the order of kHandlingKeys
};

struct tGridSlot {
    std::string car;
    int32_t paint = 0;
    std::string wheel;
};

// The special names a car may carry, as the specials know them.
extern const char* const kSpecialNames[6];

void LoadWorld(const std::string& file);
void LoadCars(const std::string& file);
// --grid: "car[:paint[:wheel]]" entries separated by commas replace the grid.
void ApplyGridSwitch(const std::string& text);

int32_t FindCar(const std::string& name);
int32_t FindWheel(const std::string& name);
// The cars the player may choose, in the game's order, as indexes of the car list.
std::vector<int32_t> CarChoices();
bool UnlockCar(const std::string& name);

const std::vector<tCarDef>& GarageCars();
const std::vector<tWheelDef>& GarageWheels();
const std::vector<tGridSlot>& GarageGrid();
const std::vector<std::string>& GarageStart();
// Forgets every definition and the garage's resource kinds (tests, and a second read).
void ClearGarage();

// ---- the garage's resources ----

// Resource kinds: car models, wheel models, built cars.
enum : int32_t { rkModel = 1, rkWheel = 2, rkCar = 3 };

// A built car: its body painted in one of its paint variants, and the wheel it wears. The
// models stay with their own entries, which the built car's entry depends on.
struct tBuiltCar {
    int32_t car = 0, paint = 0, wheel = 0;
    std::unique_ptr<tVoxel> body;
    const tV3DModel* model = nullptr;
    const tV3DModel* wheelModel = nullptr;
};

// Paint codes: 0..2 the car's own variants, 3 and up the roster's drivers' paints in roster
// order, each laid over variant 0's custom parts.
inline constexpr int32_t kPaintCodeMax = 8;

// The set that holds what the garage preloads.
tResourceSet* GarageSet();
// The key of a built car (paint variant 0..2; wheel -1 for the car's own).
int32_t CarPaintKey(int32_t paint, int32_t wheel);
tResEntry* CarResource(int32_t car, int32_t paint, int32_t wheel = -1);
int32_t GridSlotPaint(int32_t slot);
int32_t GridSlotWheel(int32_t slot);
// The player's car by name: its index, or -1 when there is no such car (nothing changes).
int32_t GarageSelectCar(const std::string& name);
int32_t SelectedCar();
// Keeps the current car among the cars the player may choose: one that is no longer a choice
// (a garage read again, a car left out) gives way to the first choice.
void RefreshCarSelection();
// The paint the player's car wears (a stock variant 0..2) and its wheel (-1: the car's own).
// A car newly chosen clears the choice back to variant 0 and its own wheel.
void SetPlayerPaint(int32_t paint);
void ClearPaintChoice();
int32_t PlayerPaint();
int32_t PlayerWheel();
// The player's grid slot (slot 0) takes the current car in the player's paint and wheel, so
// that a race built from the grid drives and shows what the player chose.
void GivePlayerGridSlot();

// The solid box of a car's model (frame 0, in voxels: x from the nose back, y across, z down
// from the roof) with the volume's size, for the car's collision body: from the loaded model,
// else read from its file once. False (logged once) when the model cannot be read.
bool CarModelBounds(int32_t car, tVoxelBounds& bounds, V3D& volume);

// A car's materials in paint variant 0..2 (the model's own colours where the list is empty);
// cached per car and variant. The car's model must be loaded.
const std::vector<tV3DMaterial>& PaintCar(int32_t car, int32_t variant);
// A car's materials in a paint code (the roster is read when a driver's paint first needs it).
const std::vector<tV3DMaterial>& PaintCodeColouring(int32_t car, int32_t code);
// The body in a variant with three custom colours for the materials' custom slots.
std::unique_ptr<tVoxel> BakeCar(int32_t car, int32_t variant, const std::vector<RGBA>& colours);
// The same for the paint picker; the last pick is kept and given again when asked again.
const tVoxel& PaintPick(int32_t car, int32_t variant, const std::vector<RGBA>& colours);
int32_t CarPaintCount(int32_t car);
std::vector<int32_t> CarPaintChoices(int32_t car);
