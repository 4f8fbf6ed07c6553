// The level file "tracks\<name>.lvl": everything about a track that is not a picture (header
// values, route and checkpoints, finish line, start grid, banners, fences, solids, fixed props,
// hazards, movable props, trees, boost pads and the computer drivers' racing lines), read into a
// plain holder of arrays. Values are kept as the whole numbers written; the level parts convert
// them into world units. A track editor writes these files; the game only reads them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/veinifile.h"
#include "engine/core/vemaths.h"
#include "engine/core/veutils.h"

inline constexpr int32_t kLevelVersion = 3;
inline constexpr int32_t kMaxPolygonCorners = 64;

struct tCarAiPar {
    std::string car;
    int32_t percent = 0;
};

struct tSpawnPoint {
    int32_t x = 0, y = 0;
    int32_t deg = 0;  // the heading of travel in whole degrees
};

// A route node: x and y as written (z and w 0) and half the road's width.
struct tRouteNode {
    V3D position;
    float halfWidth = 0;
};

struct tCheckpoint {
    int32_t node = 0;
    int32_t left = 0, right = 0;  // how far the gate reaches on each side
};

// A board in the track picture that signs are painted on: x, y its top-left picture pixel,
// scale the pixels per font pixel, slope the shear of its columns in hundredths of a row per
// column, cells the characters it holds.
struct tBannerFace {
    int32_t x = 0, y = 0;
    int32_t scale = 0;
    int32_t slope = 0;
    int32_t cells = 0;
    RGBA colour;
};

struct tFenceSegment {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int32_t height = 0;
};

// A fixed prop in tenths of a unit: round (r above 0, no corners) or a polygon (corners).
struct tFixedPlace {
    int32_t kind = 0;
    int32_t x = 0, y = 0, r = 0;
    int32_t height = 0;
    tInt32s cornersX, cornersY;
};

struct tPropPlace {
    int32_t kind = 0;
    int32_t x = 0, y = 0;
    int32_t deg = 0, scale = 0;
    int32_t mass = 0, tilt = 0, roll = 0;
};

struct tTreePlace {
    int32_t x = 0, y = 0;
    int32_t trunkR = 0, leafR = 0;
    int32_t base = 0, top = 0;
};

struct tPadPlace {
    int32_t x = 0, y = 0;
    int32_t deg = 0, len = 0, w = 0;
    int32_t level = 0;
};

// A hazard area: a circle (one point and r above 0) or a polygon of 3 to 64 corners; pass is
// the side it is best passed on (-1, 0 or 1).
struct tHazardShape {
    tInt32s x, y;
    int32_t pass = 0;
    int32_t r = 0;
    bool circle = false;
};

enum tSolidKind : uint8_t { skStrip, skBox };

struct tSolidPlace {
    tSolidKind kind = skBox;
    int32_t height = 0;
    int32_t material = 0;
    // box
    int32_t cx = 0, cy = 0, hx = 0, hy = 0, deg = 0;
    // strip
    tInt32s x, y;
    int32_t width = 0, offset = 0;
    bool closed = false;
};

struct tLevelLine {
    int32_t skill = 0;
    tInt32s offsets;
    tInt32s speeds;  // empty when the line has none
};

class tLevel {
public:
    tLevel() = default;
    // A level parsed from a reader (headless runs build one from a lines reader of their own).
    tLevel(tINIReader& reader, const std::string& label);

    // The parse; every mistake raises an error (logged) that begins with the label.
    void Parse(tINIReader& reader, const std::string& label);

    int32_t version = 0;
    int32_t trackMajor = 0, trackMinor = 0;
    std::string name;
    std::string displayName;
    int32_t cols = 0, rows = 0, cell = 0;
    int32_t laps = 0;
    int32_t refLap = 0;  // ms, 0 when not given
    int32_t aiPar = 0;
    std::vector<tCarAiPar> carAiPars;
    std::string song;
    std::string theme;

    bool hasFinish = false;
    float finishX0 = 0, finishY0 = 0, finishX1 = 0, finishY1 = 0;  // world units

    std::vector<tSpawnPoint> spawns;
    std::vector<tRouteNode> route;
    std::vector<tCheckpoint> checkpoints;
    std::vector<tBannerFace> banners;
    std::vector<tFenceSegment> fences;
    std::vector<tSolidPlace> solids;
    std::vector<tHazardShape> hazards;
    tStrings fixedKinds;
    std::vector<tFixedPlace> fixedPlaces;
    tStrings propKinds;
    std::vector<tPropPlace> props;
    std::vector<tTreePlace> trees;
    std::vector<tPadPlace> pads;
    std::vector<tLevelLine> lines;
};

// A new level from the file; nullptr when the file does not exist.
std::unique_ptr<tLevel> LoadLevel(const std::string& path);
// The [line] sections of any file (a level, a headless run's lines file), in file order; a
// mistake in one raises with "<name>" [line] <n>.
std::vector<tLevelLine> ReadLevelLines(tINIReader& reader, const std::string& name);
