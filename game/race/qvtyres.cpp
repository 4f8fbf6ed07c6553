/*
 * Works out small per-car tyre values as plain functions of their arguments. The one shared state
 * is the rotation table, whose entries read as zero until InitTyres has run, so that call must
 * come before RotationAt.
 */
#include "game/race/qvtyres.h"

#include <algorithm>
#include <cmath>

#include "game/track/qvterraintypes.h"

namespace {
tRotationEntry gRotation[256];
}

tRumble Rumble(float speed, int32_t terrainA, int32_t terrainB) {
    const tTerrainRecord& a = TerrainRecord(terrainA);
    const tTerrainRecord& b = TerrainRecord(terrainB);
    tRumble r;
    float s = std::min(speed / 200.0f, 1.0f);
    r.amplitude = s * s * 0.5f * (a.rough + b.rough);
    const tTerrainRecord& rougher = b.rough > a.rough ? b : a;
    r.terrain = rougher.id;
    r.frequency = rougher.grain > 0 && r.amplitude != 0 ? speed / rougher.grain : 0.0f;
    return r;
}

// Hits do not add up: the stronger one stands, capped at 1.
void tShake::Add(float v) { value = std::max(value, std::min(v, 1.0f)); }

void tShake::Fade(float dt) {
    if (value <= 0) return;
    value *= std::exp2(-dt / 0.08f);
    if (value < 0.01f) value = 0;
}

int32_t CoatStep(int32_t amount, int32_t wheels, int32_t tick, int32_t span) {
    int64_t r = std::max(wheels, 1);
    // The step is the difference of two floored running totals, so successive spans lose no
    // fraction. With one wheel and span 4, tick 0 gives 2 - 0 = 2 and tick 28 gives 17 - 14 = 3.
    int64_t phase = ((tick % 480) + 480) % 480;
    int64_t b = phase * r * 255;
    int64_t d = ((phase + span) * r * 255) / 480 - b / 480;
    int64_t a = amount;
    a = wheels >= 1 ? std::min<int64_t>(a + d, 255) : std::max<int64_t>(a - d, 0);
    return static_cast<int32_t>(a);
}

const tRotationEntry& RotationAt(float angle) {
    // The mask wraps whole turns and negative angles: index -1 becomes 255.
    int32_t i = static_cast<int32_t>(std::lround(angle * 256.0 / (2 * M_PI))) & 255;
    return gRotation[i];
}

uint32_t TyreSeed(int32_t car, int32_t wheel) {
    return static_cast<uint32_t>(wheel + 4 * car + 1) * 0x9E3779B1u;
}

void InitTyres() {
    for (int32_t i = 0; i < 256; i++) {
        double a = 2 * M_PI * i / 256;
        gRotation[i].s = static_cast<int32_t>(std::lround(256 * std::sin(a)));
        gRotation[i].c = static_cast<int32_t>(std::lround(-256 * std::cos(a)));
    }
}
