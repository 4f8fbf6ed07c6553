// Movable props: the kinds of "data\props.dat", the props placed on a track (from the level,
// along the route's fences, or a stress-test block), their grid, the step that moves, floats,
// bumps and settles them, and the 70-byte state record that recordings and the network carry.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/vemaths.h"
#include "game/sim/qvcar.h"
#include "game/sim/qvground.h"
#include "game/sim/qvracesettings.h"

inline constexpr int32_t kMaxProps = 256;
inline constexpr int32_t kPropStateSize = 70;

struct tKindDef {
    std::string name;
    std::string model;
    bool isStatic = false;
    float mass = 1;
    float friction = 0.8f;
    float hitFriction = 0.5f;
    float bounce = 0.2f;
    float spring = 0;
    bool round = false;
    V3D box;  // half-extents; 0 = from the model
    float density = 0.5f;
    int32_t spare[2] = {};
};

// The three further motion values of a prop: the strength of the last knock (fading), the
// calm time, and how far it has drifted since its calm began.
enum : int32_t { pmHit = 0, pmCalm = 1, pmDrift = 2 };

struct tLiveProp {
    int32_t kind = 0;
    V3D position;
    float prevX = 0, prevY = 0;
    Quat rotation;
    V3D velocity, angular;
    float motion[3] = {};
    bool atRest = true, knocked = false;
    float heightAboveGround = 0;
    int32_t wakeTick = 0;
    // Kept beside the record's fields.
    float hx = 4, hy = 4, hz = 4, mass = 1;
    bool grounded = false, resting = false, stilled = false;
    float sunk = 0;       // the share under a liquid's surface
    int32_t carTick = 0;  // the last tick a car touched it
    bool reported = false;
    int32_t cellKey = -1;
};

// The prop state record, as it travels.
struct tPropState {
    uint8_t index = 0;
    uint8_t flags = 0;  // bit 0 at rest, bit 1 knocked
    float position[3] = {};
    float rotation[4] = {};
    float velocity[3] = {};
    float angular[3] = {};
    float motion[3] = {};
    int32_t ticks = 0;  // since the prop woke, 0 at rest
};
void WritePropState(const tPropState& s, uint8_t out[kPropStateSize]);
tPropState ReadPropState(const uint8_t in[kPropStateSize]);

// A grid of 32-unit cells, hashed into 64 x 64 buckets, that finds the props near a point.
class tPropGrid {
public:
    void Clear();
    void Insert(int32_t prop, float x, float y, int32_t& key);
    void Remove(int32_t prop, int32_t& key);
    // The props listed in the cells a circle touches, in index order.
    void Near(float x, float y, float radius, std::vector<int32_t>& out) const;

private:
    static int32_t Key(float x, float y);
    std::vector<int32_t> buckets_[64 * 64];
};

// Reads "data\props.dat" of the asset folder (once) and the kinds' models; a missing file
// leaves no kinds.
void LoadPropKinds(const std::string& assetPrefix);
// Kinds from another file, their models under the asset folder's "props"; replaces what was
// read.
void LoadPropKindsFrom(const std::string& path, const std::string& assetPrefix);
const std::vector<tKindDef>& PropKinds();
int32_t FindPropKind(const std::string& name);

// The kinds must have been read.
void PlaceLevelProps(const tGround& track);
void PlaceRouteProps(const tGround& track);
void PlaceStressProps(const tGround& track, int32_t count);
// The race's props as its settings ask, the kinds read first: a stress block (--propstress),
// else route props (--props), else the level's unless none (--noprops).
void PlaceRaceProps(const tGround& track, const tRaceSettings& settings);
// One prop of a kind at a place (tests, stress rounds); its index.
int32_t PlaceProp(const tGround& track, int32_t kind, float x, float y, float degrees, float scale = 1,
                  float tilt = 0, float roll = 0);
void ClearProps();
int32_t PropCount();
// The track the props were placed on; none before the first placing.
const tGround* PropTrack();
int32_t MovingPropCount();
const tLiveProp& Prop(int32_t i);
// Wakes a prop with a push (stress rounds, tests).
void KickProp(int32_t i, const V3D& velocity);
void PackPropState(int32_t i, tPropState& out);
void ApplyPropState(const tPropState& in);
int32_t PropLayoutSerial();

// One tick of the props; every-th tick they move that many ticks at once (1 to 4).
void StepProps(tCar* const* cars, int32_t count, const V3D* before, int32_t every);

// Unit start of qvLiveProps: no kinds read, no props.
void InitLiveProps();
