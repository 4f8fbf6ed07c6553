/*
 * Keeps one fixed pool of short-lived particles (dirt, stones, drops, spray, bubbles, puffs,
 * leaves), moves them, draws them and lets some leave marks in the track picture. Game code spawns
 * during a tick and CountParticleFrame closes that tick; StepParticles then moves everything by
 * the ticks gathered, and DrawParticlesInto paints the result. Particles born inside a step wait
 * in a pending list until the step is over. The emitters for cars and wheels at the end feed the
 * same pool. Height z grows downward here, so rising means a negative z velocity and "above the
 * ground" means a smaller z.
 */
#include "game/render/qvparticles.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/core/veutils.h"
#include "engine/video/vegraph32.h"
#include "game/sim/qvcar.h"
#include "game/sim/qvsimclock.h"
#include "game/track/qvpicturestamp.h"
#include "game/track/qvracetrack.h"
#include "game/track/qvterraintypes.h"

namespace {

// The simulation runs 120 ticks a second; lives are counted in these ticks, speeds in units a
// second.
constexpr float kTick = 1.0f / 120.0f;
constexpr float kSkin = 0.08f;  // how close to the ground counts as touching it
constexpr uint8_t kTerrainGrass = 2, kTerrainDirt = 3, kTerrainWater = 6, kTerrainSand = 7, kTerrainMud = 9, kTerrainOil = 11;

// All state of the particle system. The live particles are items[0..count), without gaps and in no
// lasting order, since a removal moves the last one into the hole.
struct tPool {
    alignas(32) std::array<tParticle, kParticlePool> items;
    int32_t count = 0;
    std::array<tParticle, kParticlePending> pending;
    int32_t pendingCount = 0;
    bool stepping = false;
    // The live count after each of the frame's first ticks, and the count at the frame's start.
    std::array<int32_t, kParticleTickRecords> records{};
    // ticks counts the ticks closed since the last step. Particles at or above frameStart were
    // born since then and have moved for only part of the frame.
    int32_t ticks = 0, frameStart = 0;
    tRect clip;
    bool clipped = false;
    uint32_t random = 12345;
    tParticleStats stats;
    tParticleWorld world;
    tParticleCatch catcher;
};

tPool gPool;

// Leaf sprites: 8 tilt rows x 16 headings of 2x2 cells, each 0 (empty) or 1 + a shade 0..3.
std::array<std::array<uint8_t, 4>, 128> gLeaves{};
bool gLeavesBuilt = false;

const RGBA kLeafPalette[4] = {{28, 78, 34, 255}, {36, 106, 46, 255}, {46, 138, 63, 255}, {58, 168, 102, 255}};

void BuildLeaves() {
    if (gLeavesBuilt) return;
    gLeavesBuilt = true;
    // A flat leaf with two lit faces, turned by its heading and tipped by its tilt, seen from
    // above: a cell is set when more than 20 of its 64 samples fall on the leaf.
    for (int32_t tilt = 0; tilt < 8; tilt++)
        for (int32_t h = 0; h < 16; h++) {
            // The heading covers the full circle in 16 steps, the tilt half a turn in 8. Tilt 0 is
            // the leaf lying flat.
            const double a = double(h) * 2 * kPi / 16, t = double(tilt) * kPi / 8;
            const double ca = std::cos(a), sa = std::sin(a), ct = std::cos(t);
            std::array<int32_t, 4> cover{}, lit{};
            for (int32_t sy = 0; sy < 16; sy++)
                for (int32_t sx = 0; sx < 16; sx++) {
                    // The sample in the leaf's own frame: undo the turn, then the tip.
                    double x = (sx + 0.5) / 8 - 1, y = (sy + 0.5) / 8 - 1;
                    double u = x * ca + y * sa, v = -x * sa + y * ca;
                    // Seen edge on, the leaf covers nothing. Of the eight tilts only row 4 (cosine
                    // 0) falls here, so its sprites stay empty; skipping it also keeps the
                    // division below away from zero.
                    if (std::fabs(ct) < 0.2) continue;
                    v /= ct;
                    if (std::fabs(u) > 0.8 || std::fabs(v) > 0.95 - 0.3 * std::fabs(u)) continue;
                    int32_t cell = (sy / 8) * 2 + sx / 8;
                    cover[size_t(cell)]++;
                    // Tilts 0 to 2 count as lit from above and score 2 or 3 a sample, the steeper
                    // ones 0 or 1; the lower score goes to one half of the leaf. The cell's shade
                    // is the mean over its covered samples.
                    lit[size_t(cell)] += (ct > 0.7 ? 3 : 1) + (u + v > 0 ? 0 : -1);
                }
            for (size_t c = 0; c < 4; c++) {
                if (cover[c] <= 20) continue;
                int32_t shade = std::clamp(int32_t(std::lround(double(lit[c]) / cover[c])), 0, 3);
                gLeaves[size_t(tilt * 16 + h)][c] = uint8_t(1 + shade);
            }
        }
}

// The alpha byte of a target pixel holds a depth code, not an opacity, which is why it is passed
// apart from the colour.
inline uint32_t Pixel(RGBA c, uint32_t alpha) {
    return (alpha << 24) | (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
}

// Moves each channel w/256 of the way to c and keeps the depth in the alpha byte. The sums are
// signed because c may be darker: 100 toward 200 with w = 128 gives 150, 200 toward 100 also 150.
// w must stay within 0..256 or a channel could leave its byte.
inline uint32_t Blend(uint32_t under, RGBA c, int32_t w) {
    int32_t r = int32_t((under >> 16) & 255), g = int32_t((under >> 8) & 255), b = int32_t(under & 255);
    r += ((int32_t(c.r) - r) * w) / 256;
    g += ((int32_t(c.g) - g) * w) / 256;
    b += ((int32_t(c.b) - b) * w) / 256;
    return (under & 0xFF000000u) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// Ground height and terrain id under a point. False without a track or off the terrain map, and
// the callers must not use the two outputs then. Failed queries are counted too.
bool GroundAt(const V3D& p, float& ground, int32_t& terrain) {
    const tRaceTrack* track = gPool.world.track;
    gPool.stats.heightQueries++;
    if (!track || !track->OnTerrainMap(p)) return false;
    return track->HeightAndTerrainAt(p, terrain, ground);
}

const tTerrainRecord& TerrainOf(int32_t id) { return TerrainRecord(id); }

void AddParticle(const tParticle& p) {
    tPool& pool = gPool;
    // During a step the loops walk items by index and RemoveAt fills holes from the end, so a
    // newcomer there could be moved or skipped. It waits in pending and is counted as spawned only
    // when StepParticles adds it for real.
    if (pool.stepping) {
        if (pool.pendingCount >= kParticlePending) {
            pool.stats.dropped++;
            return;
        }
        pool.pending[size_t(pool.pendingCount++)] = p;
        return;
    }
    // A full pool drops the newcomer; no older particle gives way to it.
    if (pool.count >= kParticlePool) {
        pool.stats.dropped++;
        return;
    }
    pool.items[size_t(pool.count++)] = p;
    pool.stats.spawned++;
    pool.stats.perKind[p.kind % kParticleKinds]++;
    pool.stats.peak = std::max(pool.stats.peak, pool.count);
}

// The particle just spawned when the live and pending counts grew past before; else none.
tParticle* JustSpawned(int32_t before) {
    // Callers take before as count + pendingCount right ahead of the spawn. An unchanged sum means
    // the spawn was refused or dropped. The pointer is good only for immediate changes, as later
    // steps move particles about.
    tPool& pool = gPool;
    if (pool.count + pool.pendingCount == before) return nullptr;
    return pool.stepping ? &pool.pending[size_t(pool.pendingCount - 1)] : &pool.items[size_t(pool.count - 1)];
}

tParticle MakeParticle(uint8_t kind, uint8_t motion, const V3D& position, const V3D& velocity, RGBA colour,
                       float lifeSeconds) {
    tParticle p;
    p.position = position;
    p.velocity = velocity;
    // The launch height stands as reference until something better is known. Its meaning depends
    // on the motion: the water surface for drops and bubbles, the last ground height seen for the
    // others that fall.
    p.reference = position.z;
    p.kind = kind;
    p.motion = motion;
    p.colour = colour;
    p.stamp = colour;
    // 192/256, so a stain laid later covers three quarters of the ground's colour.
    p.stamp.a = 192;
    p.variant = 1;
    p.drawFlags = 0;
    // Seconds to ticks: 2.0 becomes 240. At least one tick, and at most what the 16-bit counter
    // holds, about 546 seconds.
    double ticks = std::round(double(lifeSeconds) * 120.0);
    p.life = uint16_t(std::clamp(ticks, 1.0, 65535.0));
    p.initialLife = p.life;
    return p;
}

// True for a spawn whose picture position lies outside the clip. Without a clip or a track nothing
// is refused.
bool Refused(const V3D& position) {
    tPool& pool = gPool;
    if (!pool.clipped || !pool.world.track) return false;
    tPoint at = pool.world.track->ProjectToPicture(position);
    return !RectContains(pool.clip, at.x, at.y);
}

// ---- stains where particles end ----

// One picture pixel blended toward a colour (lit by the light map) with weight a/256, through
// the prop canvas's hooks; false off the picture.
bool StampGround(tPage& picture, int32_t x, int32_t y, RGBA colour, uint32_t a) {
    if (!RectContains(picture.Rect(), x, y)) return false;
    uint32_t* target = StampPixelTarget(picture, x, y);
    // The stain takes the light of the spot it falls on. With weight 192 an old channel of 100 and
    // a lit one of 200 give (100 * 64 + 200 * 192) / 256 = 175. The old alpha is kept, so a stain
    // doesn't change the picture's depth.
    const RGBA lit = gPool.world.track->LightColour(x, y, colour);
    const uint32_t old = *target;
    const uint32_t r = (((old >> 16) & 255) * (256 - a) + lit.r * a) / 256;
    const uint32_t g = (((old >> 8) & 255) * (256 - a) + lit.g * a) / 256;
    const uint32_t b = ((old & 255) * (256 - a) + lit.b * a) / 256;
    *target = (old & 0xFF000000u) | (r << 16) | (g << 8) | b;
    StampPixelDone(x, y);
    return true;
}

void StampStain(const tParticle& p) {
    const tParticleWorld& w = gPool.world;
    // Simulated and re-run ticks must leave the picture as it is; a mark made there would stay.
    if (!w.stamps || !w.track || Simulating || Rerunning) return;
    tPage* picture = w.track->Picture();
    if (!picture) return;
    float ground = 0;
    int32_t terrain = 0;
    if (!GroundAt(p.position, ground, terrain)) return;
    // Particles whose life ran out in the air leave nothing. The limit fits MoveFalling: a contact
    // that ends a particle may leave it at the start of its sub-step, up to one unit higher than
    // the point that touched, and touching begins 0.08 above the ground.
    if (ground - p.position.z > 1.08f) return;
    if (TerrainOf(terrain).splash) return;
    // Where the picture shows something standing above the ground here, only mud lands; the
    // bare ground has exactly its own depth and takes the stain.
    tPoint at = w.track->ProjectToPicture(p.position);
    const tPoint base = w.track->ProjectToPicture(MakeV3D(p.position.x, p.position.y, 0));
    // Rows between this point and the same spot at height 0, plus 64, the depth code of height 0.
    // A point drawn 12 rows above its base has 76, and a mask above that belongs to something
    // standing there.
    const int32_t need = std::clamp(base.y - at.y + 64, 1, 255);
    if (GroundMaskAt(*w.track, at.x, at.y) > need && terrain != kTerrainMud) return;
    const int32_t pixels = p.kind == pkStone ? 2 : 1;
    bool any = false;
    // The call stands before "|| any" so that a stone's second pixel is stamped even when the
    // first one succeeded.
    for (int32_t i = 0; i < pixels; i++) any = StampGround(*picture, at.x + i, at.y, p.stamp, p.stamp.a) || any;
    if (any) gPool.stats.stains++;
}

// ---- motion ----

// Moves a falling particle over s ticks in closed form; false when the move ends it.
bool MoveFalling(tParticle& p, int32_t s) {
    tPool& pool = gPool;
    const float G = pool.world.gravity;
    const float t = float(s) * kTick;
    V3D& v = p.velocity;
    // The whole frame's gravity goes into the speed first; c below takes back what that adds too
    // much to the path.
    v.z += t * G;
    const float m = t * std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
    int32_t sub = 1;
    // Enough sub-steps that no axis moves a full unit in one of them: 2.5 units are split into 3.
    if (m >= 1) sub = int32_t(std::floor(m)) + 1;
    // More than 8 sub-steps a tick means a speed of 960 units a second or more. Such a particle is
    // ended and counted instead of costing that many ground queries.
    if (sub > 8 * s) {
        pool.stats.limited++;
        return false;
    }
    const float ts = t / float(sub);
    // Makes s ticks at once land where s single ticks would, gravity before movement in each. The
    // final speed over the whole time counts s * s shares of gravity, single ticks count s * (s +
    // 1) / 2, and s * (s - 1) / 2 is the difference. For s = 4 that is 16 - 6 = 10 = 1 + 2 + 3 +
    // 4. The result is spread evenly over the sub-steps.
    const float c = float(double(s - 1) * double(s) / 2.0 * (1.0 / 14400.0)) * G / float(sub);
    const bool drop = p.motion == mcDrop || p.motion == mcSplashDrop;
    for (int32_t k = 0; k < sub; k++) {
        V3D start = p.position;
        V3D cand = MakeV3D(start.x + ts * v.x, start.y + ts * v.y, start.z + ts * v.z - c);
        float ground = 0;
        int32_t terrain = 0;
        if (!GroundAt(cand, ground, terrain)) return false;
        const tTerrainRecord& tr = TerrainOf(terrain);
        // A drop falling through its reference height over splashing terrain has met the water. A
        // splash drop at 20 or faster skips up once with half its speed and goes on as a plain
        // drop, so the next meeting ends it.
        if (drop && v.z > 0 && cand.z >= p.reference && tr.splash) {
            if (p.motion == mcSplashDrop && v.z >= 20) {
                p.motion = mcDrop;
                v = MakeV3D(0.8f * v.x, 0.8f * v.y, -0.5f * v.z);
                p.position = MakeV3D(cand.x, cand.y, p.reference - kSkin);
                continue;
            }
            return false;
        }
        // Still in the air. Particles other than drops note the ground below, which places their
        // shadow; a drop's reference must stay the water surface.
        if (cand.z < ground - kSkin) {
            p.position = cand;
            if (!drop) p.reference = ground;
            continue;
        }
        // A contact with the ground.
        pool.stats.contacts++;
        // Drops end at the ground, ground that can be dug swallows whatever hits it, and spray
        // ends on splashing terrain. The position stays at the sub-step's start.
        if (drop || tr.dig > 0 || (p.motion == mcSpray && tr.splash)) return false;
        float frac = 1;
        V3D contact = cand;
        const float moved = std::sqrt((cand.x - start.x) * (cand.x - start.x) + (cand.y - start.y) * (cand.y - start.y) +
                                      (cand.z - start.z) * (cand.z - start.z));
        float startGround = 0;
        int32_t startTerrain = 0;
        // On a long diagonal sub-step the touching point is searched by halving four times, to a
        // sixteenth of the way. hi stays on the touching side, so contact is at or just past the
        // surface. On shorter moves frac stays 1 and the end point serves as contact.
        if (moved > 1 && GroundAt(start, startGround, startTerrain) && start.z < startGround - kSkin) {
            float lo = 0, hi = 1;
            for (int32_t i = 0; i < 4; i++) {
                const float mid = 0.5f * (lo + hi);
                V3D q = MakeV3D(start.x + (cand.x - start.x) * mid, start.y + (cand.y - start.y) * mid,
                                start.z + (cand.z - start.z) * mid);
                float g = 0;
                int32_t tq = 0;
                if (GroundAt(q, g, tq) && q.z >= g - kSkin) hi = mid;
                else lo = mid;
            }
            frac = hi;
            contact = MakeV3D(start.x + (cand.x - start.x) * frac, start.y + (cand.y - start.y) * frac,
                              start.z + (cand.z - start.z) * frac);
        }
        const V3D slope = pool.world.track->NormalAt(contact, 1);
        // The ground's normal, pointing up (negative z) and not of unit length. Dividing by nn, or
        // multiplying the limits by it, saves the square root: vn * vn < 196 * nn asks whether the
        // speed into the ground is below 14.
        const V3D n = MakeV3D(slope.x, slope.y, -1);
        const float vn = n.x * v.x + n.y * v.y + n.z * v.z, nn = n.x * n.x + n.y * n.y + n.z * n.z;
        const float f = p.motion == mcSpray ? 160.0f : (tr.friction + 1) * 160.0f;
        // Only a particle moving into the ground is turned; one already leaving keeps its
        // velocity.
        if (vn < 0) {
            const float q = vn / nn;
            if (p.motion == mcClod && vn * vn < 196 * nn) {
                p.position = contact;
                return false;
            }
            if (p.motion == mcClod) {
                // q * n is the part of v into the ground. This keeps 55% of the speed along the
                // ground and returns 35% of the speed into it (0.55 - 0.9): falling at 20 onto
                // flat ground gives 11 - 18 = -7, upward.
                v = MakeV3D(0.55f * v.x - 0.9f * q * n.x, 0.55f * v.y - 0.9f * q * n.y, 0.55f * v.z - 0.9f * q * n.z);
            } else if (p.motion == mcSpray && vn * vn >= 5776 * nn) {
                v = MakeV3D(0.55f * v.x - q * n.x, 0.55f * v.y - q * n.y, 0.55f * v.z - q * n.z);
            } else if (p.motion == mcSpray || vn * vn < 64 * nn) {
                // Sliding: the part into the ground is removed, then friction takes a fixed amount
                // of speed for the sub-step. Once the loss reaches the speed the particle stops,
                // so friction can't push it backward.
                v = MakeV3D(v.x - q * n.x, v.y - q * n.y, v.z - q * n.z);
                const float speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
                const float loss = ts * f;
                if (speed > loss) {
                    const float k = 1 - loss / speed;
                    v = MakeV3D(v.x * k, v.y * k, v.z * k);
                } else {
                    v = MakeV3D(0, 0, 0);
                }
            } else {
                // The other hard bounce: 92% along the ground, 42% back out of it (0.92 - 1.34).
                v = MakeV3D(0.92f * v.x - 1.34f * q * n.x, 0.92f * v.y - 1.34f * q * n.y, 0.92f * v.z - 1.34f * q * n.z);
            }
        }
        // What is left of the sub-step after the contact is travelled with the new velocity, then
        // the point is lifted clear of the ground there so the next sub-step starts above it.
        const float rest = (1 - frac) * ts;
        V3D next = MakeV3D(contact.x + rest * v.x, contact.y + rest * v.y, contact.z + rest * v.z);
        float g2 = 0;
        int32_t t2 = 0;
        if (!GroundAt(next, g2, t2)) return false;
        next.z = std::min(next.z, g2 - kSkin);
        p.position = next;
        p.reference = g2;
        if (p.motion == mcRolling || p.motion == mcSpray) {
            const float speed2 = v.x * v.x + v.y * v.y + v.z * v.z;
            const float pull = G * G * (slope.x * slope.x + slope.y * slope.y);
            // Slower than 3 and on a slope whose pull friction can hold: the particle has come to
            // rest and ends. On steeper ground it keeps going even when slow.
            if (speed2 < 9 && pull < f * f) return false;
        }
    }
    return true;
}

enum tTickEnd : uint8_t { teAlive, teLanded, teGone };

// One tick of a bubble, a puff or a leaf: whether it lives on, landed or is gone.
tTickEnd TickSlow(tParticle& p) {
    tPool& pool = gPool;
    V3D& v = p.velocity;
    if (p.kind == pkPuff) {
        v.x *= 0.975f;
        v.y *= 0.975f;
        // Sideways speed fades by 2.5% a tick, while the climb settles where loss and gain match:
        // (1/6) / 0.025, about 6.7 units a second upward.
        v.z = 0.975f * v.z - 1.0f / 6.0f;
        p.position = MakeV3D(p.position.x + v.x * kTick, p.position.y + v.y * kTick, p.position.z + v.z * kTick);
        return teAlive;
    }
    if (p.kind == pkBubble) {
        // A random wobble, held within 6 units a second; the speed of the rise itself isn't
        // touched.
        v.x = std::clamp(v.x + 3 * ParticleRandom(), -6.0f, 6.0f);
        v.y = std::clamp(v.y + 3 * ParticleRandom(), -6.0f, 6.0f);
        p.position = MakeV3D(p.position.x + v.x * kTick, p.position.y + v.y * kTick, p.position.z + v.z * kTick);
        // At the surface the bubble becomes a pop that stands still for 14 ticks. StepOne sees the
        // new kind at once and only counts its life down for the rest of the frame.
        if (p.position.z <= p.reference) {
            p.kind = pkPop;
            p.position.z = p.reference;
            v = MakeV3D(0, 0, 0);
            p.life = 14;
            p.initialLife = 14;
            if (p.variant >= 2)
                for (int32_t i = 0; i < 2; i++) {
                    const float rx = ParticleRandom(), ry = ParticleRandom(), rz = ParticleRandom();
                    tParticle d = MakeParticle(pkWater, mcSplashDrop, MakeV3D(p.position.x, p.position.y, p.reference - 0.08f),
                                               MakeV3D(12 * rx, 12 * ry, -(35 + 15 * rz)), RGBA{255, 240, 232, 245}, 1.0f);
                    // MakeParticle took the drop's own start, just above the water, as reference.
                    // The true surface is put back so the drop ends there. As this runs inside a
                    // step, AddParticle puts the drop in pending.
                    d.reference = p.reference;
                    AddParticle(d);
                }
        }
        return teAlive;
    }
    // A leaf sways down, turning.
    p.initialLife = uint16_t(p.initialLife + uint16_t(int8_t(p.colour.r)));
    // colour.g sets both the rhythm of the sway and its compass direction, so leaves with
    // different values fall differently. A drag of 9 a second on all axes keeps the speed bounded.
    const float a = (float(p.life) / 120.0f) * (5 + 0.7f * float(p.colour.g % 8));
    const float h = float(p.colour.g) / 256.0f * float(2 * kPi);
    const float sway = 170 * std::sin(a);
    v.x += (sway * std::cos(h) - 9 * v.x) / 120.0f;
    v.y += (sway * std::sin(h) - 9 * v.y) / 120.0f;
    v.z += (pool.world.gravity - 9 * v.z - 60 * std::cos(2 * a)) / 120.0f;
    p.position = MakeV3D(p.position.x + v.x * kTick, p.position.y + v.y * kTick, p.position.z + v.z * kTick);
    float ground = 0;
    int32_t terrain = 0;
    if (!GroundAt(p.position, ground, terrain)) return teGone;
    if (p.position.z >= ground - kSkin) {
        pool.stats.contacts++;
        p.position.z = ground - kSkin;
        return teLanded;
    }
    return teAlive;
}

bool LeavesStain(const tParticle& p) { return p.kind == pkDirt || p.kind == pkLeaf || p.kind == pkStone; }

// Advances one particle by n ticks; false when it ended (its stain laid).
bool StepOne(tParticle& p, int32_t n) {
    tPool& pool = gPool;
    pool.stats.steps++;
    // These kinds change speed every tick, so they are stepped one by one; the rest is moved in a
    // single call for all n ticks.
    if (p.kind == pkBubble || p.kind == pkPuff || p.kind == pkLeaf) {
        for (int32_t i = 0; i < n; i++) {
            // A leaf whose time runs out before it lands is gone without a stain.
            if (p.life <= 1) return false;
            p.life--;
            if (p.kind == pkPop) continue;
            const tTickEnd end = TickSlow(p);
            if (end == teAlive) continue;
            if (end == teLanded && LeavesStain(p)) StampStain(p);
            return false;
        }
        return true;
    }
    const bool last = p.life <= n;
    // The tick in which a life ends brings no movement: with 5 ticks left and n = 8, the particle
    // moves 4 ticks and then ends.
    const int32_t s = last ? int32_t(p.life) - 1 : n;
    bool alive = true;
    if (s > 0) {
        if (p.motion == mcDrift) {
            const float t = float(s) * kTick;
            p.position = MakeV3D(p.position.x + t * p.velocity.x, p.position.y + t * p.velocity.y, p.position.z + t * p.velocity.z);
        } else {
            alive = MoveFalling(p, s);
        }
    }
    // The hook may take flying dirt at its new position, for which it returns true. The particle
    // then ends without leaving a stain as well.
    if (alive && p.kind == pkDirt && pool.catcher && pool.catcher(p.position, p.velocity, p.colour)) return false;
    if (alive && !last) {
        p.life = uint16_t(p.life - n);
        return true;
    }
    if (LeavesStain(p)) StampStain(p);
    return false;
}

// Fills the hole with the last particle. The loops in StepParticles run from high to low for this
// reason: what moves in has already had its step.
void RemoveAt(int32_t i) {
    tPool& pool = gPool;
    pool.items[size_t(i)] = pool.items[size_t(pool.count - 1)];
    pool.count--;
}

}  // namespace

// The settings are built on first use and shared, so a caller that wants other values changes its
// own copy.
const tParticleEmitter& WheelSplashEmitter() {
    static const tParticleEmitter e = [] {
        tParticleEmitter x;
        x.kind = pkWater;
        x.motion = mcSplashDrop;
        x.speed = 55;
        x.speedSpread = 0.5f;
        x.lift = 150;
        x.liftSpread = 0.4f;
        x.inherit = 0.6f;
        x.life = 2.0f;
        x.colours[0] = MakeRGBA(225, 235, 239);
        x.colours[1] = MakeRGBA(228, 237, 240);
        x.colours[2] = MakeRGBA(231, 239, 242);
        x.colours[3] = MakeRGBA(234, 241, 243);
        return x;
    }();
    return e;
}

const tParticleEmitter& WheelDustEmitter() {
    static const tParticleEmitter e = [] {
        tParticleEmitter x;
        x.kind = pkDirt;
        x.motion = mcClod;
        x.speed = 55;
        x.speedSpread = 0.5f;
        x.lift = 95;
        x.liftSpread = 0.4f;
        x.inherit = 0.6f;
        x.life = 3.5f;
        for (RGBA& c : x.colours) c = MakeRGBA(155, 112, 65);
        return x;
    }();
    return e;
}

// Empties the pool and puts the random sequence back to its start, so equal calls draw equal
// numbers again. The world and the catch hook stay set.
void ResetParticles() {
    tPool& pool = gPool;
    pool.count = 0;
    pool.pendingCount = 0;
    pool.stepping = false;
    pool.records.fill(0);
    pool.ticks = 0;
    pool.frameStart = 0;
    pool.clipped = false;
    RectClear(pool.clip);
    pool.random = 12345;
    pool.stats = tParticleStats{};
}

void SetParticleWorld(const tParticleWorld& world) { gPool.world = world; }
const tParticleWorld& ParticleWorld() { return gPool.world; }

void SpawnParticle(uint8_t kind, uint8_t motion, const V3D& position, const V3D& velocity, RGBA colour, float lifeSeconds) {
    // !(x > 0) rather than x <= 0, so that a life that is not a number is refused as well.
    if (!gPool.world.spawning || !(lifeSeconds > 0) || Refused(position)) return;
    AddParticle(MakeParticle(kind, motion, position, velocity, colour, lifeSeconds));
}

void SpawnParticleAt(const V3D& position, const V3D& velocity, RGBA colour, float lifeSeconds, uint8_t variant,
                     uint8_t drawFlags) {
    if (!gPool.world.spawning || !(lifeSeconds > 0) || Refused(position)) return;
    // variant becomes the puff's full radius in pixels; bit 0 of drawFlags makes it respect depth
    // when drawn.
    tParticle p = MakeParticle(pkPuff, mcDrift, position, velocity, colour, lifeSeconds);
    p.variant = variant;
    p.drawFlags = drawFlags;
    AddParticle(p);
}

void SetParticleClip(const tRect& rect) {
    // An empty rect switches the clip off. Otherwise 128 pixels are added on all sides, so
    // particles can be born outside the view and still fly into it.
    gPool.clipped = !RectEmpty(rect);
    gPool.clip = rect;
    if (gPool.clipped) RectInflate(gPool.clip, 128);
}

float ParticleRandom() { return RandomSigned(gPool.random); }
uint32_t ParticleRandomBelow(uint32_t n) { return RandomIntBelow(gPool.random, n); }

// Turns a steady rate into whole numbers and carries the fraction to the next call: 0.7 kept plus
// 0.625 gives 1 now and about 0.325 kept. The accumulator belongs to the caller, one for each
// source.
int32_t ParticleDebt(float& accumulator, float amount) {
    accumulator += amount;
    const float whole = std::floor(accumulator);
    accumulator -= whole;
    return int32_t(whole);
}

void SpawnBurst(const tParticleEmitter& e, const V3D& origin, const V3D& source, int32_t count) {
    if (!gPool.world.spawning || count <= 0) return;
    for (int32_t i = 0; i < count; i++) {
        float dx = 0, dy = 0, dz = 0, offset = 0;
        // Drawn for all shapes, the ring too, which doesn't use it. Moving or dropping a draw
        // shifts the random numbers of everything that follows.
        const float r = ParticleRandom();
        if (e.shape == esSphere) {
            dz = r;
            // An even height and an even angle spread the directions evenly over the sphere,
            // without crowding at the poles.
            const float flat = std::sqrt(std::max(0.0f, 1 - dz * dz)), angle = float(kPi) * ParticleRandom();
            dx = flat * std::cos(angle);
            dy = flat * std::sin(angle);
            offset = 0.5f * (1 + ParticleRandom()) * e.radius;
        } else if (e.shape == esRing) {
            // Equal spacing around the circle: with a count of 8 the particles stand 45 degrees
            // apart.
            const float angle = float(2 * kPi) * float(i) / float(count) + e.ringPhase;
            dx = std::cos(angle);
            dy = std::sin(angle);
            offset = e.radius;
        } else {
            const float angle = float(kPi) * r;
            dx = std::cos(angle);
            dy = std::sin(angle);
            // The square root spreads the starting points evenly over the disc; without it they
            // would crowd at the centre.
            if (e.radius > 0) offset = std::sqrt(0.5f * (1 + ParticleRandom())) * e.radius;
        }
        const float speed = e.speed * (e.speedSpread != 0 ? 1 + e.speedSpread * ParticleRandom() : 1.0f);
        const float lift = e.lift * (e.liftSpread != 0 ? 1 + e.liftSpread * ParticleRandom() : 1.0f);
        const V3D at = MakeV3D(origin.x + dx * offset, origin.y + dy * offset, origin.z + dz * offset);
        const V3D vel = MakeV3D(speed * dx + e.inherit * source.x, speed * dy + e.inherit * source.y,
                                speed * dz + e.inherit * source.z - lift);
        // Maps a draw in -1..1 to the colours 0..3; the minimum catches a draw of exactly 1.
        const int32_t pick = std::min(3, int32_t(std::floor((1 + ParticleRandom()) * 2)));
        const float life = e.life * (1 + e.lifeSpread * ParticleRandom());
        const int32_t before = gPool.count + gPool.pendingCount;
        SpawnParticle(e.kind, e.motion, at, vel, e.colours[pick], life);
        // A refused or dropped spawn gives no pointer, and the particle before it is left alone. A
        // variant of 0 counts as 1.
        if (tParticle* p = JustSpawned(before)) p->variant = e.variant ? e.variant : 1;
    }
}

// To be called once at the end of a tick, after its spawns: the count noted here tells
// StepParticles which particles were born by then. Ticks past the records are still counted.
void CountParticleFrame() {
    tPool& pool = gPool;
    if (pool.ticks < kParticleTickRecords) pool.records[size_t(pool.ticks)] = pool.count;
    pool.ticks++;
}

void StepParticles() {
    tPool& pool = gPool;
    // With no tick closed since the last step nothing moves.
    if (pool.ticks == 0) return;
    pool.stepping = true;
    const int32_t ticks = pool.ticks, recorded = std::min(ticks, kParticleTickRecords);
    // The newborn, from the highest index down: born during tick j, moved by ticks - j + 1.
    const int32_t oldCount = std::min(pool.frameStart, pool.count);
    for (int32_t i = pool.count - 1; i >= oldCount; i--) {
        // With counts 5, 7 and 9 after three ticks, index 6 was born in the second tick and moves
        // by 3 - 2 + 1 = 2 ticks. Removals don't spoil this, since they only disturb indices
        // already dealt with.
        if (i >= pool.count) continue;
        int32_t born = recorded;  // beyond the records: as if born in the last recorded tick
        for (int32_t j = 0; j < recorded; j++)
            if (i < pool.records[size_t(j)]) {
                born = j + 1;
                break;
            }
        if (!StepOne(pool.items[size_t(i)], ticks - born + 1)) RemoveAt(i);
    }
    // The older ones by the whole frame.
    for (int32_t i = oldCount - 1; i >= 0; i--)
        if (!StepOne(pool.items[size_t(i)], ticks)) RemoveAt(i);
    // Must be cleared before the pending ones are added, or AddParticle would put them straight
    // back into pending.
    pool.stepping = false;
    pool.ticks = 0;
    pool.records.fill(0);
    for (int32_t i = 0; i < pool.pendingCount; i++) AddParticle(pool.pending[size_t(i)]);
    pool.pendingCount = 0;
    // Taken after the pending ones came in, so they count as older particles and move by the whole
    // of the next frame.
    pool.frameStart = pool.count;
}

void DrawParticlesInto(tPage& target, int32_t originX, int32_t originY, bool depth,
                       const std::function<void(const tRect&)>& dirty) {
    tPool& pool = gPool;
    // The picture pixels stamped since the last draw.
    const tStampedPixels& stamped = TakeStampedPixels();
    // Reported ahead of the early return below, so that stains are redrawn even when no particle
    // is alive.
    if (dirty) {
        for (int32_t i = 0; i < stamped.count; i++) dirty(tRect{stamped.x[i], stamped.y[i], 1, 1});
        if (!RectEmpty(stamped.spill)) dirty(stamped.spill);
    }
    const tRaceTrack* track = pool.world.track;
    if (!track || pool.count == 0) return;
    BuildLeaves();
    // k is how far a unit of height moves a point in picture rows. Height 0 has code 64 and higher
    // points have larger codes; if k were 0.5, z = -20 would give 74. The larger code is nearer,
    // and drawn codes start at 1.
    const double k = TrackView().rows[1][2];
    auto code = [&](float z) { return std::clamp(int32_t(std::lround(64 - k * double(z))), 1, 255); };
    const int32_t w = target.width, h = target.height;
    // The target is a window on the picture that begins at the origin; points outside it give
    // null.
    auto at = [&](int32_t x, int32_t y) -> uint32_t* {
        x -= originX;
        y -= originY;
        if (x < 0 || y < 0 || x >= w || y >= h) return nullptr;
        return target.Row(y) + x;
    };
    // One depth-tested pixel; true when drawn.
    auto plot = [&](int32_t x, int32_t y, RGBA c, int32_t d) {
        uint32_t* px = at(x, y);
        if (!px) return false;
        // Equal depth hides the particle too, so something already drawn at the same code stays in
        // front.
        if (depth && int32_t(*px >> 24) >= d) return false;
        *px = Pixel(c, depth ? uint32_t(d) : (*px >> 24));
        return true;
    };
    auto note = [&](const tRect& r) {
        if (dirty) dirty(r);
    };
    // Soft shadows of the flying dirt and stones.
    if (pool.world.softShadows)
        for (int32_t i = 0; i < pool.count; i++) {
            const tParticle& p = pool.items[size_t(i)];
            if (p.kind != pkDirt && p.kind != pkStone) continue;
            // A shadow appears once the particle is more than 1.5 above the last ground height it
            // noted. The pixel keeps 5/8 of its light, 160 becoming 100, and its depth. Shadows go
            // first so that the particles are drawn over them.
            if (p.reference - p.position.z <= 1.5f) continue;
            tPoint g = track->ProjectToPicture(MakeV3D(p.position.x, p.position.y, p.reference));
            uint32_t* px = at(g.x, g.y);
            if (!px) continue;
            if (depth && code(p.reference) <= int32_t(*px >> 24)) continue;
            uint32_t v = *px;
            uint32_t r = ((v >> 16) & 255) * 5 / 8, gg = ((v >> 8) & 255) * 5 / 8, b = (v & 255) * 5 / 8;
            *px = (v & 0xFF000000u) | (r << 16) | (gg << 8) | b;
            pool.stats.shadows++;
            note(tRect{g.x, g.y, 1, 1});
        }
    static const RGBA kSpray[4] = {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 223, 175, 255}, {255, 132, 90, 255}};
    for (int32_t i = 0; i < pool.count; i++) {
        const tParticle& p = pool.items[size_t(i)];
        const tPoint s = track->ProjectToPicture(p.position);
        const int32_t d = code(p.position.z);
        switch (p.kind) {
            case pkBubble:
            case pkPop: {
                static const int32_t kBubble[2][4][2] = {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
                static const int32_t kPopAt[2][4][2] = {{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}, {{-2, 0}, {2, 0}, {0, -1}, {0, 1}}};
                const bool big = p.variant >= 2;
                int32_t wgt;
                if (p.kind == pkBubble) {
                    // Fainter the deeper the bubble: 240 at the surface, 180 at 4 units down, and
                    // no less than 110.
                    wgt = std::clamp(int32_t(std::lround(240 * (1 - (p.position.z - p.reference) / 16))), 110, 240);
                } else {
                    wgt = std::clamp(int32_t(std::lround(220 * float(p.life) / 14.4f)), 0, 220);
                }
                // Tested against the surface's depth rather than the bubble's own, which lies
                // below it; the water would otherwise hide it. The 2 extra let it pass the
                // surface's own pixels.
                const int32_t sd = std::min(255, code(p.reference) + 2);
                // A small bubble is one pixel. Its four table entries are the same, and running
                // all of them would blend it four times.
                const int32_t n = p.kind == pkBubble && !big ? 1 : 4;
                bool drew = false;
                for (int32_t j = 0; j < n; j++) {
                    const int32_t* o = p.kind == pkBubble ? kBubble[big][j] : kPopAt[big][j];
                    uint32_t* px = at(s.x + o[0], s.y + o[1]);
                    if (!px || (depth && int32_t(*px >> 24) >= sd)) continue;
                    *px = Blend(*px, p.colour, wgt);
                    drew = true;
                }
                if (drew) {
                    pool.stats.drawn++;
                    note(tRect{s.x - 2, s.y - 1, 5, 3});
                } else {
                    pool.stats.hidden++;
                }
                break;
            }
            case pkPuff: {
                // Age from 0 to 1. The puff grows from 45% of its radius to all of it while it
                // fades from 235 to 0. At a quarter of its life, with variant 4, the radius is 4 *
                // 0.725 = 2.9 and the strength 206.
                const float g = p.initialLife ? 1 - float(p.life) / float(p.initialLife) : 1;
                const float sq = std::sqrt(std::max(0.0f, g));
                const float radius = float(p.variant) * (0.45f + 0.55f * sq);
                const int32_t strength = int32_t(std::lround(235 * (1 - g * sq)));
                const bool tested = depth && (p.drawFlags & 1);
                const int32_t reach = int32_t(std::floor(radius));
                for (int32_t dy = -reach - 1; dy <= reach + 1; dy++)
                    for (int32_t dx = -reach - 1; dx <= reach + 1; dx++) {
                        const float dist = std::sqrt(float(dx * dx + dy * dy));
                        if (dist > radius + 0.5f) continue;
                        uint32_t* px = at(s.x + dx, s.y + dy);
                        if (!px || (tested && int32_t(*px >> 24) >= d)) continue;
                        // Full weight inside, falling to nothing over the last pixel of the
                        // radius, which gives a soft rim.
                        const float edge = std::clamp(radius + 0.5f - dist, 0.0f, 1.0f);
                        *px = Blend(*px, p.colour, int32_t(float(strength) * edge));
                    }
                pool.stats.drawn++;
                note(tRect{s.x - reach - 1, s.y - reach - 1, 2 * reach + 3, 2 * reach + 3});
                break;
            }
            case pkLeaf: {
                // variant picks the tilt row and the angle kept in initialLife the heading. The 4
                // added to the depth below keep a leaf near the ground from being hidden by it.
                const auto& sprite = gLeaves[size_t((p.variant & 7) * 16 + (p.initialLife / 256) % 16)];
                const int32_t ld = std::min(255, d + 4);
                bool drew = false;
                for (int32_t c = 0; c < 4; c++) {
                    if (!sprite[size_t(c)]) continue;
                    drew |= plot(s.x + (c & 1), s.y + (c >> 1), kLeafPalette[sprite[size_t(c)] - 1], ld);
                }
                if (drew) {
                    pool.stats.drawn++;
                    note(tRect{s.x, s.y, 2, 2});
                } else {
                    pool.stats.hidden++;
                }
                break;
            }
            default: {
                RGBA c = p.colour;
                if (p.kind == pkSpray && p.initialLife) {
                    // The four spray colours follow the quarters of its life: 92 of 192 ticks gone
                    // gives 4 * 92 / 192 = 1, the second.
                    const int32_t quarter = std::clamp(4 * (p.initialLife - p.life) / p.initialLife, 0, 3);
                    c = kSpray[quarter];
                }
                bool drew = plot(s.x, s.y, c, d);
                if (p.kind == pkStone) drew |= plot(s.x + 1, s.y, c, d);
                if (drew) {
                    pool.stats.drawn++;
                    note(tRect{s.x, s.y, p.kind == pkStone ? 2 : 1, 1});
                } else {
                    pool.stats.hidden++;
                }
            }
        }
    }
}

void SetParticleCatch(tParticleCatch hook) { gPool.catcher = std::move(hook); }

void EmitCarParticles(const tCar& car, float amount) {
    const tParticleWorld& w = gPool.world;
    if (!w.spawning || Simulating || Rerunning || !(amount > 0) || !w.track) return;
    for (int32_t wheel = 0; wheel < 4; wheel++) {
        // The same wheel numbering as in UpdateWetWheels: bit 1 picks the end of the car's box and
        // bit 0 its side.
        V3D at = car.LocalToWorld(wheel < 2 ? -1.0f : 1.0f, (wheel & 1) ? 1.0f : -1.0f);
        float ground = 0;
        int32_t terrain = 0;
        if (!GroundAt(at, ground, terrain)) continue;
        at.z = ground;
        const tTerrainRecord& tr = TerrainOf(terrain);
        if (tr.splash) {
            tParticleEmitter e = WheelSplashEmitter();
            float surface = 0;
            V3D start = MakeV3D(at.x, at.y, ground - 0.2f);
            // Starts at the water's surface where that is higher than 0.2 above the bottom. An
            // amount of 1 then gives 4 drops a wheel.
            if (w.track->InWaterAt(at, surface)) start.z = std::min(start.z, surface);
            SpawnBurst(e, start, car.velocity, int32_t(std::lround(amount * 11 * 0.375f)));
            continue;
        }
        if (!(tr.particles > 0)) continue;
        tParticleEmitter e = WheelDustEmitter();
        // Lift grows with the amount only up to one half, so strong bursts throw more dirt but not
        // higher.
        e.lift *= std::min(amount, 0.5f);
        if (tr.stones) {
            e.kind = pkStone;
            e.motion = mcRolling;
        }
        int32_t count = int32_t(std::lround(amount * 8));
        const V3D start = MakeV3D(at.x, at.y, ground - 0.2f);
        auto colours = [&](const tTerrainRecord& r) {
            // A clod colour with alpha 0 is unset and falls back to the terrain's first; if that
            // is unset too, the plain dust colour is used.
            for (int32_t i = 0; i < 4; i++) e.colours[i] = r.clods[i].a ? r.clods[i] : r.clods[0];
            if (!r.clods[0].a) for (RGBA& c : e.colours) c = WheelDustEmitter().colours[0];
        };
        if (terrain == kTerrainGrass) {
            colours(tr);
            // On grass half the clods are grass and half dirt. An odd count gives its spare to the
            // dirt: 5 makes 2 and 3.
            SpawnBurst(e, start, car.velocity, count / 2);
            colours(TerrainOf(kTerrainDirt));
            SpawnBurst(e, start, car.velocity, count - count / 2);
        } else {
            colours(tr);
            SpawnBurst(e, start, car.velocity, count);
        }
    }
}

void EmitWheelSpray(const tCar& car, float& accumulator, float amount) {
    if (!gPool.world.spawning || Simulating || Rerunning || !(amount > 0)) return;
    // The rate is 75 for an amount of 1, with the fraction left in the caller's accumulator.
    const int32_t n = ParticleDebt(accumulator, amount * 75);
    for (int32_t i = 0; i < n; i++) {
        // A point of the car's outline: on its box's edge.
        const float ix = ParticleRandom(), iy = ParticleRandom() > 0 ? 1.0f : -1.0f;
        const V3D at = car.LocalToWorld(ix, iy);
        float dx = at.x - car.position.x, dy = at.y - car.position.y;
        // The lower bound avoids a division by zero should the point fall on the car's centre.
        const float len = std::max(0.01f, std::sqrt(dx * dx + dy * dy));
        dx /= len;
        dy /= len;
        const float out = 60 * (0.7f + 0.3f * ParticleRandom()), up = 210 * (0.65f + 0.35f * ParticleRandom());
        SpawnParticle(pkSpray, mcSpray, MakeV3D(at.x, at.y, car.position.z - 0.5f),
                      MakeV3D(dx * out + car.velocity.x, dy * out + car.velocity.y, car.velocity.z - up),
                      MakeRGBA(255, 255, 255), 1.6f * (0.8f + 0.2f * ParticleRandom()));
    }
}

// Prints a 2x2 mark and returns how many of its pixels were stamped, 0 to 4.
int32_t StampWheelPrint(const V3D& at, RGBA colour, int32_t strength) {
    const tParticleWorld& w = gPool.world;
    if (!w.stamps || !w.track || Simulating || Rerunning || strength <= 0) return 0;
    tPage* picture = w.track->Picture();
    float ground = 0;
    int32_t terrain = 0;
    if (!picture || !GroundAt(at, ground, terrain) || TerrainOf(terrain).splash) return 0;
    const tPoint p = w.track->ProjectToPicture(MakeV3D(at.x, at.y, ground));
    // Negative for ground above height 0, the opposite sign to the one in StampStain. Ground drawn
    // 10 rows up gives -10 and a mask limit of 74; the bound of 191 brings the limit just to 255.
    const int32_t need = std::clamp(p.y - w.track->ProjectToPicture(MakeV3D(at.x, at.y, 0)).y, -191, 191);
    int32_t n = 0;
    for (int32_t dy = 0; dy < 2; dy++)
        for (int32_t dx = 0; dx < 2; dx++) {
            // Only bare ground takes a print, not what stands on it.
            if (GroundMaskAt(*w.track, p.x + dx, p.y + dy) > std::clamp(64 - need, 1, 255)) continue;
            n += StampGround(*picture, p.x + dx, p.y + dy, colour, uint32_t(std::min(strength, 255))) ? 1 : 0;
        }
    if (n > 0) gPool.stats.prints++;
    return n;
}

void UpdateWetWheels(const tCar& car, tWetWheels& wheels) {
    if (Simulating || Rerunning || !gPool.world.track) return;
    for (int32_t i = 0; i < 4; i++) {
        tWetWheel& w = wheels[size_t(i)];
        const V3D at = car.LocalToWorld(i < 2 ? -1.0f : 1.0f, (i & 1) ? 1.0f : -1.0f);
        const float dx = at.x - w.last.x, dy = at.y - w.last.y;
        // On the first call there is no earlier position, so no distance is counted and no trail
        // runs in from elsewhere.
        const float distance = w.placed ? std::sqrt(dx * dx + dy * dy) : 0;
        w.last = at;
        w.placed = true;
        const uint8_t terrain = car.WheelTerrain(i);
        const RGBA clod = TerrainOf(terrain).clods[0];
        // Water cleans the wheel completely.
        if (terrain == kTerrainWater) {
            w.state = kTerrainWater;
            w.wetness = 0;
        } else if (terrain == kTerrainSand) {
            if (w.state != kTerrainSand) w.wetness = 0;
            w.state = kTerrainSand;
            // A sand step: the colour picked up gathers over the wheel's roll.
            w.colour = clod.a ? clod : MakeRGBA(196, 170, 120);
            // Rolling on sand saves up clods, one for each 20 units. They fall together with the
            // first ones shed after leaving it.
            w.trail += distance / 20;
            w.wetness = 1;
        } else if (terrain == kTerrainMud) {
            // Wetness from sand or oil doesn't count as mud. A clean wheel needs 20 units of mud
            // to be fully coated.
            if (w.state != kTerrainMud) w.wetness = 0;
            w.state = kTerrainMud;
            w.colour = clod.a ? clod : MakeRGBA(81, 71, 64);
            w.wetness = std::min(1.0f, w.wetness + distance / 20);
        } else if (terrain == kTerrainOil) {
            w.state = kTerrainOil;
            // Oil coats the wheel at once, however short the touch.
            w.wetness = 1;
        } else if (distance > 0 && w.wetness > 0) {
            const bool spawning = gPool.world.spawning;
            // The terrain ids below sand stand for nothing the wheel could carry.
            if (w.state < kTerrainSand) {
                w.wetness = 0;
            } else if (w.state == kTerrainSand) {
                // The wheel dries over other ground by distance rolled: sand lasts 32 units and
                // sheds a clod every 6, mud prints fade over 160, oil prints over 22.5. Drying
                // goes on even while spawning is off.
                if (spawning)
                    for (int32_t n = ParticleDebt(w.trail, distance / 6); n > 0; n--) {
                        float ground = 0;
                        int32_t under = 0;
                        if (!GroundAt(at, ground, under)) break;
                        // The draws one by one: the order of a call's arguments is the compiler's.
                        const float rx = ParticleRandom(), ry = ParticleRandom(), rz = ParticleRandom();
                        SpawnParticle(pkDirt, mcClod, MakeV3D(at.x, at.y, ground - 0.3f),
                                      MakeV3D(car.velocity.x * 0.3f + 6 * rx, car.velocity.y * 0.3f + 6 * ry, -20 - 10 * rz),
                                      w.colour, 0.8f);
                    }
                w.wetness -= distance / 32;
            } else if (w.state == kTerrainMud) {
                if (spawning) StampWheelPrint(at, w.colour, int32_t(std::lround(115 * w.wetness)));
                w.wetness -= distance / 160;
            } else if (w.state == kTerrainOil) {
                if (spawning) StampWheelPrint(at, MakeRGBA(24, 20, 32), int32_t(std::lround(255 * w.wetness)));
                w.wetness -= distance / 22.5f;
            }
            w.wetness = std::max(0.0f, w.wetness);
        }
    }
}

namespace {

const RGBA kBubbleColour = MakeRGBA(236, 246, 255), kDripColour = MakeRGBA(228, 237, 240);

}  // namespace

void UpdateSunkCar(const tCar& car, float bottom, float height, tSunkCar& state) {
    const tParticleWorld& w = gPool.world;
    if (Simulating || Rerunning || !w.track) return;
    float surface = 0;
    // Works per tick, as the rates below are multiplied by the tick's length; the debts in state
    // carry the fractions between calls.
    const bool inWater = w.track->InWaterAt(car.position, surface);
    const float depth = bottom - surface;  // how far the body's bottom is under the surface
    // Half its height under the surface counts as wholly sunk.
    state.sunk = inWater ? std::clamp(depth / std::max(0.01f, 0.5f * height), 0.0f, 1.0f) : 0.0f;
    if (state.sunk > 0) {
        // Refilled on each tick in the water, so the full dripping time starts when the car comes
        // out.
        state.drips = kDripSeconds;
        state.dripDebt = 0;
        if (!w.spawning) return;
        for (int32_t n = ParticleDebt(state.bubbleDebt, state.sunk * kSunkBubblesPerSecond * ::kTick); n > 0; n--) {
            // From just outside the body's sides and ends, under the surface and above the
            // ground there, rising at 7 to 10 units a second for as long as it takes to reach
            // the surface, and a little more.
            const float along = 1.1f * ParticleRandom(), side = ParticleRandom() < 0 ? -1.15f : 1.15f;
            V3D at = ParticleRandomBelow(2) ? car.LocalToWorld(along, side) : car.LocalToWorld(side, along);
            float ground = 0, here = 0;
            int32_t terrain = 0;
            const float r = ParticleRandom();
            if (!GroundAt(at, ground, terrain) || !w.track->InWaterAt(at, here)) continue;
            // Between a tenth of the depth and the whole of it below the surface, at least 0.25,
            // but kept above the ground. Where the water is too shallow for that, the check below
            // gives the bubble up.
            at.z = std::min(ground - kSkin, here + std::max(0.25f, depth * (0.55f + 0.45f * r)));
            if (at.z <= here) continue;
            const float rise = 8.5f + 1.5f * ParticleRandom(), rx = ParticleRandom(), ry = ParticleRandom();
            const V3D velocity = MakeV3D(0.2f * car.velocity.x + 3 * rx, 0.2f * car.velocity.y + 3 * ry, -rise);
            const bool big = ParticleRandomBelow(2) == 0;
            const int32_t before = gPool.count + gPool.pendingCount;
            // A bubble 4 units down rising at 8 lives 0.5 + 0.5 = 1 second, so it gets to the
            // surface and pops before its time is out.
            SpawnParticle(pkBubble, mcDrift, at, velocity, kBubbleColour, (at.z - here) / rise + 0.5f);
            if (tParticle* p = JustSpawned(before)) {
                // The bubble pops at its reference. Left at the start height, it would pop on its
                // first tick.
                p->reference = here;
                p->variant = big ? 2 : 1;
            }
        }
        return;
    }
    state.bubbleDebt = 0;
    if (!(state.drips > 0)) return;
    // The dripping thins out evenly as the time left runs down to nothing.
    const float share = state.drips / kDripSeconds;
    state.drips = std::max(0.0f, state.drips - ::kTick);
    if (!w.spawning) return;
    for (int32_t n = ParticleDebt(state.dripDebt, share * kDripsPerSecond * ::kTick); n > 0; n--) {
        // From under the body, falling with the car's speed; over water they end at its surface.
        const float ix = ParticleRandom(), iy = ParticleRandom(), rx = ParticleRandom(), ry = ParticleRandom(),
                    rz = ParticleRandom();
        V3D at = car.LocalToWorld(0.9f * ix, 0.9f * iy);
        at.z = bottom;
        const V3D velocity = MakeV3D(0.9f * car.velocity.x + 2 * rx, 0.9f * car.velocity.y + 2 * ry,
                                     std::max(0.0f, car.velocity.z) + 5 * (1 + rz));
        float water = 0;
        // Only water below the body counts; the drop then ends at that surface instead of at its
        // own starting height.
        const bool overWater = w.track->InWaterAt(at, water) && water > at.z;
        const int32_t before = gPool.count + gPool.pendingCount;
        SpawnParticle(pkWater, mcDrop, at, velocity, kDripColour, 1.5f);
        if (tParticle* p = JustSpawned(before); p && overWater) p->reference = water;
    }
}

int32_t LiveParticles() { return gPool.count; }
// i must be below LiveParticles(). An index doesn't follow a particle across a step, since
// removals reorder the pool.
const tParticle& ParticleAt(int32_t i) { return gPool.items[size_t(i)]; }
const tParticleStats& ParticleStats() { return gPool.stats; }

// The counts run from the last ResetParticles.
std::string ParticleStatsText() {
    const tParticleStats& s = gPool.stats;
    return Format("particles: dirt=%d water=%d debris=%d bubble=%d peak=%d dropped=%d limited=%d contacts=%d drawn=%d "
                  "hidden=%d stains=%d shadows=%d spray=%d prints=%d",
                  {s.perKind[pkDirt], s.perKind[pkWater], s.perKind[pkDebris], s.perKind[pkBubble], s.peak, s.dropped,
                   s.limited, s.contacts, s.drawn, s.hidden, s.stains, s.shadows, s.perKind[pkSpray], s.prints});
}
