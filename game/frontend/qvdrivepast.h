// The field driving past on the championship's race result page: the cars that finished drive
// along the scenery's road from right to left, one after another, pass after pass; the cars
// that did not finish stand parked beside the road and smoke. When the race opened a track the
// last car to drive tows the sign saying so for the first passes, and a winning first row jumps
// and turns over on every even pass. Everything is drawn into the 320 x 240 scenery page, whose
// alpha bytes hold depth. Main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/vemaths.h"
#include "engine/video/vegraph32.h"
#include "game/frontend/qvtowsign.h"

struct tCarLook;

// A result row as the results board keeps it: the car set up for drawing in its paint, and the
// row's flags.
struct tDriveRow {
    tCarLook* look = nullptr;
    uint8_t flags = 0;
};

// Where a driving runner is at the drive-past's time.
struct tRunnerPlace {
    bool shown = false;
    float x = 0;         // the screen column of the car's origin
    float distance = 0;  // driven in this pass
    float lane = 0;      // whole pixels toward the back of the road
    float lift = 0;      // pixels above the road
    float dip = 0;       // pixels pressed down
    float flip = 0;      // a fraction of a whole turn, 0..1
};

// A scenery hook: the road's row, or its lift, at a screen column.
using tRoadHook = std::function<float(float column)>;

// ---- fixed values ----
inline constexpr double kDriveStartDelay = 0.8;
inline constexpr float kPassLength = 440;
inline constexpr float kEntryColumn = 380;
inline constexpr float kCarSpacing = 110;
inline constexpr float kBaseSpeed = 120;
inline constexpr double kPassPause = 0.3;
inline constexpr int32_t kDrivePastCars = 8;
inline constexpr int32_t kSmokePuffs = 7;
inline constexpr double kSmokeCycle = 2.4;

// The drive-past's noise: a value in [0, 1) for an integer.
float DriveNoise(int32_t n);
// The road's bumps at a column: 0..1.5 pixels, smooth between every 14 pixels.
float RoadBump(float column);
// The jump at a jump time (seconds): the crouch, the flight with its whole turn, the landing.
void JumpPose(double seconds, float& lift, float& dip, float& flip);
// A row of the scenery's road table read at a column: entries road step apart, linearly between
// them and held at the ends; the fallback without entries.
float RoadTableAt(const std::vector<float>& entries, float step, float column, float fallback);

class tDrivePast {
public:
    tDrivePast(int32_t roadRow, int32_t scale, int32_t parkedRow, uint8_t lightMode);
    // The scenery's hooks (without them the road lies flat on its row).
    void SetHooks(tRoadHook roadRowAt, tRoadHook roadLiftAt);
    // "drive-past: Add comes before Reserve"; a ninth runner "a drive-past holds no more cars".
    void Add(const tDriveRow& row, bool drives);
    // The last runner that drives tows the sign for the first passes (negative counts as 0).
    void Tow(std::unique_ptr<tTowSign> sign, int32_t passes);
    void Reserve();
    void Advance(double seconds) { time_ += seconds; }
    // "drive-past: Reserve comes before Draw".
    void Draw(tPage& page);

    int32_t RunnerCount() const { return static_cast<int32_t>(runners_.size()); }
    int32_t DrivingCount() const;
    bool Towing() const { return sign_ != nullptr; }
    int32_t TowPasses() const { return towPasses_; }
    double Time() const { return time_; }

    // The timing of the passes.
    float Speed(int32_t k) const { return kBaseSpeed * (1.0f - 0.06f * static_cast<float>(k)); }
    double Delay(int32_t k) const { return kCarSpacing * k / kBaseSpeed; }
    double PassLength() const;
    double TowPassLength() const;
    double TimeBeforePass(int32_t pass) const;
    int32_t CurrentPass(double t) const;
    // The k-th driving runner's place now; "drive-past: no runner in that place" outside them.
    tRunnerPlace Place(int32_t k) const;

    // What the last Draw touched on the page (page coordinates).
    const tRect& Touched() const { return touched_; }

    bool jump = true;

private:
    struct tRunner {
        tDriveRow row;
        bool drives = false;
        float height = 0;  // the car's drawing height above its wheels' bottom
        float stance = 0;  // half its wheelbase, pixels at scale 1
    };
    float RoadRowAt(float column) const;
    float RoadLiftAt(float column) const;
    M4 CarView(float heading, float pitch, float flip) const;
    void DrawParked(tPage& page, const tRunner& r, int32_t parkedIndex, int32_t parkedCount);
    void DrawDriving(tPage& page, const tRunner& r, int32_t k);
    void DrawShadow(tPage& page, float x, float row, float size, int32_t depth) const;
    void DrawSmoke(tPage& page, float column, float ground) const;
    void DrawSign(tPage& page, float rear);
    void Mark(const tRect& r);

    std::vector<tRunner> runners_;
    bool reserved_ = false;
    int32_t roadRow_, scale_, parkedRow_;
    uint8_t light_;
    double time_ = 0;
    std::unique_ptr<tTowSign> sign_;
    int32_t towPasses_ = 0;
    float signGap_ = 0, towExtra_ = 0;  // the tow bar from the car's rear; the tow pass's extra way
    M4 view_;
    float unitLength_ = 1;
    int32_t roadDirection_ = 1;
    tRoadHook roadRowAt_, roadLiftAt_;
    tRect touched_;
};
