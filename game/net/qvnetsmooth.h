// How a network joiner shows the cars it corrects: the jumps a host state makes in a car's
// simulated pose are drawn faded out (copies mode: the other cars at the joiner's own copies of
// them plus an offset that shrinks), or the other cars are drawn between received host states
// (states mode); the own car's jumps fade too. Beside it, the carry: a car found a little off
// its prediction is moved by the host's correction instead of re-running the ticks, within the
// carry limits. Main loop only.
#pragma once
#include <cstdint>
#include <functional>

#include "engine/core/vemaths.h"
#include "game/net/qvnetstate.h"

class tRaceRoster;
struct tSmoothSettings;

// 0 for a fade of 0 ms or less, else exp(-1000 dt / fade).
double FadeFactor(double fadeMs, double dtSeconds);
// The smoothed round trip in ms over 120, held to 1..5.
double SnapScale(double roundTripMs);
// Every limit of the carry holds between a car's prediction and the host's record (the
// controls only for another car than the own).
bool CarryLimits(const tNetCarRecord& predicted, const tNetCarRecord& host, bool notOwn);
// Whether two records agree: every single within 0.001, every byte and the controls equal.
bool StatesClose(const tNetCarRecord& a, const tNetCarRecord& b);

// The carry transform of a car e ticks after the state: C moved by the host's correction of
// its prediction P into H (turned by the heading's correction).
tNetCarRecord CarryRecord(const tNetCarRecord& P, const tNetCarRecord& H, const tNetCarRecord& C, int32_t e);
// The ground height of the track under a point.
using tGroundHeight = std::function<float(float x, float y)>;
// A copy outside the correction mask placed for tick s + e: the carry transform and the ground
// rules; without a prediction (P null) H moved on by its velocity and set on the ground.
tNetCarRecord PlaceCopyRecord(const tNetCarRecord* P, const tNetCarRecord& H, const tNetCarRecord& C, int32_t e,
                              const tGroundHeight& height);

// The drawing offsets and statistics of the other cars on one joiner.
class tRemoteCars {
public:
    static constexpr int32_t kCars = 4;
    void Reset();
    // After an applied state: each other car's jump (old pose minus new) joins its offset,
    // which is dropped past the snap limits; a resync or an absent car clears it.
    void NoteCorrections(const tRaceRoster& roster, const V3D oldPos[kCars], const float oldHeading[kCars],
                         bool resync, uint8_t present, int32_t ownCar, const tSmoothSettings& s, double rttMs);
    // The own car's (and carried cars') jump added to its fading offset, dropped past 32 units.
    void AddJump(int32_t car, const V3D& jump);
    void ClearJump(int32_t car) { smooth_[car & 3] = V3D{}; }
    // Moves the cars to where they are drawn this frame (noting their poses) and puts them back.
    struct tStateView {
        // The complete states a joiner holds in order, and the extrapolated host tick now.
        const tNetState* states[8] = {};
        int32_t count = 0;
        double hostTick = 0, jitterMs = 0;
    };
    void Draw(tRaceRoster& roster, double dt, bool joiner, bool copiesMode, bool raceOver, bool started,
              uint8_t present, int32_t ownCar, const tSmoothSettings& s, double rttMs, const tStateView& view);
    void Restore(tRaceRoster& roster);
    // The copy offsets on and off the poses around work that must see the drawn cars.
    void ApplyCopyOffsets(tRaceRoster& roster, uint8_t present, int32_t ownCar, bool ownRacing);
    void RemoveCopyOffsets(tRaceRoster& roster);
    V3D CopyOffset(int32_t car) const { return copyPos_[car & 3]; }
    float CopyHeading(int32_t car) const { return copyHeading_[car & 3]; }
    V3D Smoothing(int32_t car) const { return smooth_[car & 3]; }
    // "draw=%s frames=%d p50=%.2f p95=%.2f max=%.2f turn p50=%.2f p95=%.2f max=%.2f"
    std::string DrawGapText(bool copiesMode) const;

private:
    V3D copyPos_[kCars]{};
    float copyHeading_[kCars] = {};
    V3D smooth_[kCars]{};
    V3D lastDrawn_[kCars]{};
    float lastDrawnHeading_[kCars] = {};
    bool drawnBefore_ = false, copiesBefore_ = false;
    V3D noted_[kCars]{};
    float notedHeading_[kCars] = {};
    int32_t notedCount_ = 0;
    uint32_t gapPos_[64] = {}, gapTurn_[64] = {};
    double gapPosMax_ = 0, gapTurnMax_ = 0;
    int32_t frames_ = 0;
};
