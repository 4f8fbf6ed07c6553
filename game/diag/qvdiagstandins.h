// What the headless simulation and the benchmark ask of the computer drivers, the racing
// lines, the catch-up band, the props, the recorder and the car drawing, in the smallest form
// that runs until those units take their place. Each call keeps the name and the arguments of
// the call it stands for.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/vemaths.h"
#include "engine/core/veutils.h"
#include "game/track/qvlevel.h"

class tGround;
class tRaceRoster;

// Target speeds a computer driver plans, summed per bucket of four line points.
struct tAiTargetLog {
    bool on = false;
    int32_t bucketCount = 0;
    std::vector<double> sums;
    tInt32s counts;

    void Init(int32_t buckets);
    void Add(int32_t point, double value);
    double Average(int32_t bucket) const;
};

// A race of computer drivers only on a ground, driving the given lines (the level's when
// empty).
void CreateSimRoster(tRaceRoster& roster, const tGround& ground, int32_t opponents,
                     const std::vector<tLevelLine>& lines);
// The k-th computer driver held at the k-th skill.
void PinSkills(tRaceRoster& roster, const std::vector<float>& skills, float lineSkill);
// A car's computer driver logs its targets into the log (nullptr: none).
void SetTargetLog(tRaceRoster& roster, int32_t car, tAiTargetLog* log);
// The rubber band's strength (0 off).
void SetBandStrength(float strength);

// The level's movable props placed for a race; their count.
int32_t PlaceLevelProps(const tGround& ground);
void ClearProps();

// A recording of the roster every step ticks.
class tSimRecording {
public:
    void Start(const tRaceRoster& roster, int32_t sampleStep);
    void Sample(const tRaceRoster& roster);
    int32_t Samples() const { return samples_; }
    // False when the file could not be written.
    bool Write(const std::string& path);

private:
    int32_t step_ = 0;
    int32_t samples_ = 0;
};

// Car drawing for the benchmark: the four standard cars with their paints made ready, the car
// preview view for a yaw and a pitch, and one car drawn at a screen point.
void PrepareStandardCars();
M4 CarPreviewMatrix(float yawDeg, float pitchDeg);
void DrawRaceCar(int32_t standardCar, const M4& view, float x, float y, float heading, float size);
// The car size factor of the preview (pixels of a car at scale 1 on a 320-wide screen).
float CarSizeFactor();

// The menu's text and keys for the benchmark pages: a line of UI text at a screen point, a
// key of the back or select set pressed since the last call, and the wait for select.
void DrawUIText(const std::string& text, int32_t x, int32_t y);
bool BackOrSelectPressed();
void WaitForSelect();
