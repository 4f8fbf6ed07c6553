// Ground stamps: patches of oil, mud or sand that grow cell by cell over a number of ticks,
// turning the track's terrain map into the stamp's terrain and, unless the run is headless,
// repainting the matching pixels of the track picture. The cells of a stamp are sorted by the
// tick they fall due when the stamp is laid, so each tick applies only what is due. At most 16
// stamps grow at once; shapes are made once per radius and kept for the program.
#pragma once
#include <cstdint>

#include "engine/core/vecolour.h"
#include "engine/core/verect.h"

class tRaceTrack;

// Colours one picture pixel of a stamp (alpha is not used).
using tStampPainter = RGBA (*)(int32_t x, int32_t y);

inline constexpr int32_t kStampSlots = 16;
inline constexpr int32_t kMaxStampSteps = 960;

// Binds the track, makes the slots (none growing), closes shape making, clears the peak and
// the once-only warnings.
void ResetGroundStamps(const tRaceTrack* track);
// Frees the slots, unbinds the track and opens shape making.
void ClearGroundStamps();
// Lays a stamp of a terrain kind centred on the world point (x, y); its outline wobbles by the
// seed; it grows over steps ticks (0..960) from the start tick.
void LayGroundStamp(const tRaceTrack* track, uint8_t terrain, tStampPainter painter, uint32_t seed, int32_t steps,
                    int32_t startTick, float radius, float x, float y);
// Applies every cell that is due by the tick.
void StepGroundStamps(int32_t tick);
// Makes the shape of that radius unless one exists (before a race, so none is made racing).
void PrepareStampShape(float radius);
// Forgets every shape made (tests start from none, as a program does).
void ForgetStampShapes();
int32_t GroundStampPeak();
int32_t GroundStampsGrowing();
// The picture pixels repainted since the last call: the bounding rectangle (empty when none).
tRect TakeStampRepaints();

// The painters and the noise they share.
uint8_t StampNoise(int32_t x, int32_t y, int32_t w, int32_t h, int32_t offset);
// The permutation of 0..255 that the painters and the blobs' tumble read.
const uint8_t* NoiseTable();
RGBA OilPainter(int32_t x, int32_t y);
RGBA MudPainter(int32_t x, int32_t y);
RGBA SandPainter(int32_t x, int32_t y);
// Sand for sand, mud for mud, oil for every other terrain.
tStampPainter StampPainterFor(uint8_t terrain);
// Whether a stamp may change a cell of this terrain.
bool StampableTerrain(uint8_t terrain);
