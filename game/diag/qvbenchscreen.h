// The machine benchmark: spinning grids of voxel cars drawn as fast as the machine can, a
// score against a reference machine, the results page, and the short run that the start-up
// machine check uses.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vemaths.h"
#include "engine/core/verect.h"

class tPage;
class tResourceSet;
struct tCarLook;

struct tBenchScene {
    const char* name;
    int32_t columns;
    int32_t rows;
    float scale;
};
inline constexpr int32_t kBenchSceneCount = 3;
extern const tBenchScene kBenchScenes[kBenchSceneCount];

inline constexpr double kBenchWarmUp = 0.5;  // seconds of each scene not measured
inline constexpr double kBenchSceneSeconds = 5.0;
inline constexpr double kMachineCheckSeconds = 2.0;
inline constexpr int32_t kBenchReferenceScore = 200;  // a real P200 MMX
inline constexpr int32_t kBenchCars = 4;              // the standard cars, car codes 0..3
// The car size factor: the drawing scale of the default car size (size 0 at 100 percent).
inline constexpr float kBenchCarSizeFactor = 1.0f;
inline constexpr float kBenchYaw = -60, kBenchPitch = 45;  // degrees of the car-preview view

struct tSceneResult {
    int32_t frames = 0;
    double seconds = 0;
    double p50Ms = 0, p95Ms = 0;
};

// Where car i of a scene stands and how it is turned at t seconds into the scene.
struct tBenchCarPlace {
    int32_t car = 0;  // the standard car, 0..3
    float x = 0, y = 0, heading = 0;
};
struct tBenchLayout {
    float carSize = 0;
    int32_t topBand = 0;
    float cellWidth = 0, cellHeight = 0;
};
tBenchLayout BenchLayout(const tBenchScene& scene, int32_t screenWidth, int32_t screenHeight,
                         float carSizeFactor);
tBenchCarPlace BenchCarPlace(const tBenchScene& scene, const tBenchLayout& layout, int32_t i, double t,
                             double duration);

double SceneCarsPerSecond(const tBenchScene& scene, const tSceneResult& result);
double SceneFramesPerSecond(const tSceneResult& result);
// The menu benchmark's score from the three scenes' cars per second, and their mean.
int32_t BenchScore(const double carsPerSecond[kBenchSceneCount], double& mean);
// The start-up check's score from the one scene's cars per second.
int32_t MachineCheckScore(double carsPerSecond);
// The two log lines of a scene.
std::string BenchSceneLine(const tBenchScene& scene, const tSceneResult& result);
std::string BenchDrawLine(const tBenchScene& scene, double p50Ms, double p95Ms);

// What a scene draws on and how it is interrupted; the screen's unless a test gives its own.
class tBenchView {
public:
    virtual ~tBenchView() = default;
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    // The cars made ready before a scene runs.
    virtual void PrepareCars() {}
    virtual void Clear() = 0;
    virtual void DrawCar(const tBenchCarPlace& place, float size) = 0;
    virtual void Text(const std::string& text, int32_t x, int32_t y) = 0;
    virtual void Present() = 0;
    // A key of the menu's back or select set was pressed.
    virtual bool Interrupted() = 0;
    // The results page's wait for select.
    virtual void WaitForSelect() {}
};

// The real drawing onto a page: the four standard cars built by the garage in their own paints
// and set up for drawing, each drawn through the car-preview view at its cell. Text, presenting
// and keys are the subclass's.
class tCarBenchView : public tBenchView {
public:
    explicit tCarBenchView(tPage* page = nullptr);
    ~tCarBenchView() override;
    void SetPage(tPage* page) { page_ = page; }
    tPage* Page() const { return page_; }
    int32_t Width() const override;
    int32_t Height() const override;
    void PrepareCars() override;
    void Clear() override;
    void DrawCar(const tBenchCarPlace& place, float size) override;
    void Text(const std::string&, int32_t, int32_t) override {}
    void Present() override {}
    bool Interrupted() override { return false; }

protected:
    // Called with the rectangle of each car drawn.
    virtual void Drawn(const tRect&) {}

private:
    tPage* page_;
    M4 view_;
    std::unique_ptr<tResourceSet> set_;
    std::vector<std::unique_ptr<tCarLook>> looks_;
};

// One scene for duration seconds after the warm-up; false when interrupted. With maxFrames the
// scene also ends after that many measured frames, and the warm-up after an eighth as many: a
// machine that draws that fast has been measured well enough (and a clock that moves only as
// the program looks at it is not waited on for ever).
bool RunBenchScene(const tBenchScene& scene, double duration, tBenchView& view, const std::string& title,
                   tSceneResult& result, int32_t maxFrames = 0);
inline constexpr int32_t kMachineCheckFrames = 240;

// The texts of the results page, top to bottom.
std::vector<std::string> BenchResultTexts(int32_t score, const tSceneResult results[kBenchSceneCount]);

// What the last benchmark found, for the usage data.
struct tBenchOutcome {
    int32_t score = 0;
    double meanCarsPerSecond = 0;
    std::string scoreLine;
    tSceneResult scenes[kBenchSceneCount];
};
const tBenchOutcome& LastBenchOutcome();

class tBenchResults {
public:
    // The benchmark from the menu: the three scenes, the score and, unless quiet, the results
    // page. An interruption ends it with no results and score 0.
    static int32_t Show(bool quiet, tBenchView* view = nullptr);
};

// The start-up check: "4 CARS" for 2 s; 0 when interrupted.
int32_t RunMachineCheck(tBenchView* view = nullptr);
