// The tyres' per-car values that the car step feeds: the rumble of the ground under the
// wheels, the hit shake, and the whole-number oil coat step.
#pragma once
#include <cstdint>

struct tRumble {
    float amplitude = 0;
    float frequency = 0;
    int32_t terrain = 0;
};

// How hard two wheel terrains shake the wheels at a speed.
tRumble Rumble(float speed, int32_t terrainA, int32_t terrainB);

struct tShake {
    float value = 0;
    void Add(float v);
    void Fade(float dt);
};

// The coat amount after one coat update: up while wheels are on oil, down when none is.
int32_t CoatStep(int32_t amount, int32_t wheels, int32_t tick, int32_t span);

// The rotation table: entry i holds round(256 sin(2 pi i / 256)) and round(-256 cos(...)).
struct tRotationEntry {
    int32_t s, c;
};
const tRotationEntry& RotationAt(float angle);
// The seed of wheel w of car c.
uint32_t TyreSeed(int32_t car, int32_t wheel);

// Unit start of qvTyres: the rotation table.
void InitTyres();
