#include "game/diag/qvdiagstandins.h"

#include "game/sim/qvground.h"
#include "game/sim/qvraceroster.h"

void tAiTargetLog::Init(int32_t buckets) {
    bucketCount = buckets > 0 ? buckets : 0;
    sums.assign(size_t(bucketCount), 0.0);
    counts.assign(size_t(bucketCount), 0);
    on = false;
}

void tAiTargetLog::Add(int32_t point, double value) {
    if (bucketCount <= 0) return;
    int32_t b = (point + 2) / 4;
    if (point < 0 || b >= bucketCount) b = 0;
    sums[size_t(b)] += value;
    counts[size_t(b)] += 1;
}

double tAiTargetLog::Average(int32_t bucket) const {
    if (bucket < 0 || bucket >= bucketCount || counts[size_t(bucket)] == 0) return 0;
    return sums[size_t(bucket)] / counts[size_t(bucket)];
}

// Until the computer drivers are there every car is held, so the lines go unused.
void CreateSimRoster(tRaceRoster& roster, const tGround& ground, int32_t opponents,
                     const std::vector<tLevelLine>&) {
    roster.Create(ground, opponents, true, {}, false);
}

void PinSkills(tRaceRoster&, const std::vector<float>&, float) {}

void SetTargetLog(tRaceRoster&, int32_t, tAiTargetLog*) {}

void SetBandStrength(float) {}

int32_t PlaceLevelProps(const tGround& ground) {
    const tLevel* level = ground.Level();
    return level ? int32_t(level->props.size()) : 0;
}

void ClearProps() {}

void tSimRecording::Start(const tRaceRoster&, int32_t sampleStep) {
    step_ = sampleStep;
    samples_ = 0;
}

void tSimRecording::Sample(const tRaceRoster&) { samples_++; }

// No recorder yet: nothing is written, and the caller says so.
bool tSimRecording::Write(const std::string&) { return false; }

void PrepareStandardCars() {}

M4 CarPreviewMatrix(float, float) { return M4Identity(); }

void DrawRaceCar(int32_t, const M4&, float, float, float, float) {}

float CarSizeFactor() { return 1.0f; }

void DrawUIText(const std::string&, int32_t, int32_t) {}

bool BackOrSelectPressed() { return false; }

void WaitForSelect() {}
