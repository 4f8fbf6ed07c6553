// The small text description of a track that the track baker reads (content/tracks/*.txt): one
// directive a line, "#" starts a comment. Positions of route nodes and places are picture
// pixels of the ground (where a point at height 0 lands on the track picture); lengths, widths
// and heights are world units; "at", "from" and "to" are fractions of the lap from the start
// line; a side is left or right of the direction of travel as the picture shows it.
//
//   track   NAME "Display name"        base name (at most 7 characters) and the shown name
//   picture W H                        the picture's size in pixels
//   laps N / reflap MS / aipar P / song "S" / theme "T" / zero Z / seed N
//   land    KIND HEIGHT HILLS WAVE     the open land: its terrain, height, hill size, hill spacing
//   node    U V HALFWIDTH [RAISE]      a route node (closed loop, in driving order)
//   jump    AT LENGTH LIP              the road climbs to LIP over LENGTH, then drops
//   ford    AT LENGTH DEPTH            water across the road; the bed DEPTH below the road
//   patch   KIND AT OFFSET ALONG ACROSS   an oval of KIND (mud, sand, oil, water, gravel, grass, dirt)
//   trap    KIND FROM TO SIDE WIDTH    a band of KIND off the road's edge
//   road    KIND FROM TO               the road's own surface over a stretch
//   kerbs   CURVE                      kerbs where the road turns more sharply than 1/CURVE
//   wall    FROM TO SIDE GAP HEIGHT    a concrete wall GAP off the edge
//   fence   FROM TO SIDE GAP HEIGHT    a wire fence
//   tyres   AT SIDE GAP COUNT          a row of tyre stacks
//   sign    AT SIDE GAP CELLS SCALE    a sign board
//   check   AT...                      checkpoints besides the start line
//   trees   COUNT GAP                  trees scattered over the land, GAP off the road
//   wood    U V RADIUS COUNT           a wood
//   rocks   COUNT GAP                  rocks scattered over the land
//   house   U V HX HY DEG HEIGHT       a building
//   stand   AT SIDE GAP LENGTH         a grandstand beside the road
//   prop    KIND AT OFFSET DEG         a movable prop of a props.dat kind, OFFSET across the road
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct tDescNode {
    float u = 0, v = 0;
    float halfWidth = 0;
    float raise = 0;
};

enum tDescWhat : uint8_t { dwJump, dwFord, dwPatch, dwTrap, dwRoad, dwWall, dwFence, dwTyres, dwSign, dwStand,
                          dwCheck, dwTrees, dwRocks, dwWood, dwHouse, dwProp };

struct tDescItem {
    std::string what;   // the directive
    tDescWhat code = dwJump;
    std::string kind;   // a terrain name where the directive takes one
    std::vector<float> values;
    int32_t side = 0;   // the world's sideways sign: +1 left in the world (right on the picture)
    int32_t line = 0;
};

struct tTrackDesc {
    std::string source;
    std::string name;
    std::string display;
    int32_t width = 1024, height = 1024;
    int32_t laps = 3;
    int32_t refLap = 0;
    int32_t aiPar = 0;
    std::string song, theme;
    int32_t zero = 0;
    uint32_t seed = 1;
    std::string landKind = "grass";
    float landHeight = 8, hills = 0, hillWave = 300;
    float kerbCurve = 0;  // 0: no kerbs
    std::vector<tDescNode> nodes;
    std::vector<tDescItem> items;
};

// Raises std::runtime_error naming the source and the line on a bad line.
tTrackDesc ParseTrackDesc(const std::vector<std::string>& lines, const std::string& source);

}  // namespace tools
