/*
 * Generates sample props as content files: pictures drawn by code plus a text that describes them.
 * BuildBakedProps searches a baked track for free ground near the start line, draws an atlas row
 * for each spot found, adds a shared shadow sheet and writes matching frame rectangles.
 * BuildSceneryLiveProps does the same for a fixed set of birds and a walker, without looking at a
 * track. The drawing code and the text share cell sizes and frame order, so a change to one needs
 * the same change in the other. Nothing random from outside goes in, so equal input gives equal
 * pictures and text.
 */
#include "tools/samplebaked.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vecolour.h"
#include "engine/core/veutils.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vegraph8.h"
#include "tools/j37encoder.h"
#include "tools/p37encoder.h"

namespace tools {

namespace {

// The kinds' cells: fans are 8 x 18 with a 12 x 5 shadow, flags 12 x 22 with a 16 x 4 one.
constexpr int32_t kFanW = 8, kFanH = 18, kFlagW = 12, kFlagH = 22;
// The frame counts must match the frame names listed in the text and the frame cases in DrawFan
// and DrawFlag.
constexpr int32_t kFanFrames = 3, kFlagFrames = 5;
constexpr int32_t kFanShadowW = 12, kFanShadowH = 5, kFlagShadowW = 16, kFlagShadowH = 4;
// Each instance's rect, and where its body and shadow sit in it.
constexpr int32_t kFanRectW = 20, kFanRectH = 22, kFlagRectW = 28, kFlagRectH = 26;
constexpr int32_t kBodyX = 2;
// Body and shadow must both fit in the instance's rect, because FindSpots checks only that area
// for bare ground. The fan's shadow ends at column 6 + 12 = 18 of 20 and row 17 + 5 = 22 of 22,
// the flag's at 24 of 28 and 25 of 26.
constexpr int32_t kFanShadowX = 6, kFanShadowY = 17, kFlagShadowX = 8, kFlagShadowY = 21;
// The atlases: a row of cells for each instance, since each is baked for the ground depth of
// its own place; the shadows are shared.
constexpr int32_t kAtlasW = kFlagFrames * kFlagW, kRowH = kFlagH;
// Five flag shadows need 80 of the 96 columns. Fan shadows take rows 0..4 and flag shadows rows
// 8..11, so the two kinds don't overlap.
constexpr int32_t kShadeW = 96, kShadeH = 16, kFlagShadeY = 8;

// Packs the colour into the low 24 bits and the depth into the alpha byte. The depth is held to
// 1..255, since 0 marks an empty atlas pixel and a larger value would not fit the byte.
uint32_t Px(RGBA c, int32_t depth) { return (RGBAToLongWord(c) & 0xFFFFFFu) | uint32_t(std::clamp(depth, 1, 255)) << 24; }

// Where a figure's cell is: its corner in the atlas, its height, and the depth of the ground
// its feet stand on (the cell's last row).
struct tCell {
    int32_t x = 0, y = 0, h = 0, ground = 64;
};

// A pixel of a figure: its alpha is the ground's depth plus its height above its feet.
void Put(tPage& atlas, const tCell& cell, int32_t x, int32_t y, RGBA c) {
    // The right side is not checked: an x beyond the cell's width would land in the next frame's
    // cell, so callers have to keep within it.
    if (x < 0 || y < 0 || y >= cell.h) return;
    // For a fan on ground of depth 64, the bottom row 17 gets 64 and the top row 0 gets 64 + 17 =
    // 81.
    atlas.Row(cell.y + y)[cell.x + x] = Px(c, cell.ground + (cell.h - 1 - y));
}

void Box(tPage& atlas, const tCell& cell, int32_t x, int32_t y, int32_t w, int32_t h, RGBA c) {
    for (int32_t j = y; j < y + h; j++)
        for (int32_t i = x; i < x + w; i++) Put(atlas, cell, i, j, c);
}

// A fan: stand, cheer (arms up) and duck (crouched, as when a car comes too close).
void DrawFan(tPage& atlas, const tCell& cell, int32_t frame, RGBA shirt) {
    const RGBA skin = MakeRGBA(222, 176, 136), legs = MakeRGBA(46, 52, 88), hair = MakeRGBA(70, 46, 30);
    const int32_t drop = frame == 2 ? 5 : 0;  // ducking lowers everything above the legs
    // With a drop of 5 the legs start at row 14 and are 4 rows high, so they still end on row 17
    // and the feet stay on the ground. The shirt is shortened by the same 2 rows, and being drawn
    // later it covers the top of the legs.
    Box(atlas, cell, 2, 12 + drop / 2, 2, 6 - drop / 2, legs);
    Box(atlas, cell, 4, 12 + drop / 2, 2, 6 - drop / 2, MakeRGBA(40, 44, 76));
    Box(atlas, cell, 1, 6 + drop, 6, 6 - drop / 2, shirt);
    Box(atlas, cell, 2, 1 + drop, 4, 5, skin);
    Box(atlas, cell, 2, 1 + drop, 4, 1, hair);
    Put(atlas, cell, 3, 3 + drop, MakeRGBA(40, 30, 30));
    // Raised arms reach from row 0 to row 6, beside the head; otherwise they hang from just below
    // the shoulders and follow the drop.
    if (frame == 1) {
        Box(atlas, cell, 0, 0, 1, 7, skin);
        Box(atlas, cell, 7, 0, 1, 7, skin);
    } else {
        Box(atlas, cell, 0, 7 + drop, 1, 4, skin);
        Box(atlas, cell, 7, 7 + drop, 1, 4, skin);
    }
}

// A flag on a pole: four frames of its cloth waving, and one of it hanging after a knock.
void DrawFlag(tPage& atlas, const tCell& cell, int32_t frame) {
    Box(atlas, cell, 1, 0, 1, kFlagH, MakeRGBA(180, 180, 188));
    Put(atlas, cell, 1, 0, MakeRGBA(240, 220, 90));
    for (int32_t x = 2; x < kFlagW; x++)
        for (int32_t y = 0; y < 6; y++) {
            int32_t cx = x, cy = y + 1;
            if (frame == 4) {  // hanging down the pole
                if (x > 4) continue;
                cx = 2 + y % 3;
                cy = 1 + (x - 2) * 3 + y / 3;
            } else {
                // Each frame moves the wave on by a quarter turn, so the fourth leads back into
                // the first without a jump. The factor (x - 2) / 9 holds the cloth still at the
                // pole and lets it move one row at the free end, which keeps it in rows 0..7.
                cy += int32_t(std::lround(1.2 * std::sin(x * 0.9 + frame * 1.5708) * (x - 2) / 9.0));
            }
            // The checks follow the cloth's own x and y rather than the moved ones, so the pattern
            // travels with the wave.
            const bool check = ((x / 2) + (y / 2)) % 2 == 0;
            const double shade = frame == 4 ? 0.8 : 0.85 + 0.15 * std::cos(x * 0.9 + frame * 1.5708);
            const RGBA c = check ? MakeRGBA(int32_t(235 * shade), int32_t(40 * shade), int32_t(36 * shade))
                                 : MakeRGBA(int32_t(245 * shade), int32_t(240 * shade), int32_t(230 * shade));
            Put(atlas, cell, cx, cy, c);
        }
}

struct tSpot {
    int32_t kind = 0;  // 0 fan, 1 fan in blue, 2 flag
    // 0 for a spot that stands alone; spots with the same non-zero slot share one place.
    int32_t slot = 0;
    int32_t x = 0, y = 0;  // the rect's origin
    int32_t ground = 64;   // the depth of the ground at its feet
};

// Bare grass or dirt at about the depth of the ground at the feet: nothing stands there.
bool Ground(const tBakedTrack& t, int32_t u, int32_t v, int32_t depth) {
    // The picture and the terrain page are checked separately because their sizes may differ. A
    // position outside either one counts as unusable, which also keeps whole rects inside the
    // picture.
    if (u < 0 || v < 0 || u >= t.picturePage->width || v >= t.picturePage->height) return false;
    if (u >= t.terrainPage->width || v >= t.terrainPage->height) return false;
    const uint8_t ter = t.terrainPage->Row(v)[u];
    const int32_t a = int32_t(t.picturePage->Row(v)[u] >> 24);
    // A little slope is accepted: with a depth of 64 at the feet, 61..67 pass.
    return (ter == 1 || ter == 2) && a > 0 && std::abs(a - depth) <= 3;
}

// Gives 0 outside the picture, which FindSpots rejects along with pixels whose stored depth is 0.
int32_t DepthAt(const tBakedTrack& t, int32_t u, int32_t v) {
    if (u < 0 || v < 0 || u >= t.picturePage->width || v >= t.picturePage->height) return 0;
    return int32_t(t.picturePage->Row(v)[u] >> 24);
}

// Looks at every second pixel of a square around the point, so a reach of 6 takes 7 x 7 samples.
// Positions off the terrain page are skipped and do not count as road.
bool NearRoad(const tBakedTrack& t, int32_t u, int32_t v, int32_t reach) {
    for (int32_t dy = -reach; dy <= reach; dy += 2)
        for (int32_t dx = -reach; dx <= reach; dx += 2) {
            const int32_t x = u + dx, y = v + dy;
            if (x < 0 || y < 0 || x >= t.terrainPage->width || y >= t.terrainPage->height) continue;
            const uint8_t ter = t.terrainPage->Row(y)[x];
            if (ter == 5 || ter == 18) return true;
        }
    return false;
}

// Places beside the road around the start line whose whole rect is bare grass or dirt.
std::vector<tSpot> FindSpots(const tBakedTrack& t) {
    std::vector<tSpot> spots;
    std::vector<tRect> taken;
    // The kinds are placed in this order. The index moves on only when a place is found, so a kind
    // is tried until it fits, and a track with little room ends up with fewer than 12 places.
    const int32_t wanted[] = {2, 0, 2, 1, 0, 2, 1, 0, 2, 0, 1, 2};
    size_t next = 0;
    for (int32_t r = 24; r < 320 && next < std::size(wanted); r += 5)
        for (int32_t a = 0; a < 36 && next < std::size(wanted); a++) {
            // The search goes outwards in rings of 36 steps, each ring turned slightly against the
            // last so that the tries don't line up. Rings are flattened to 0.7 of their height:
            // radius 100 at step 0 has an angle of 1 radian and lands at +54, +59 from the start.
            const double angle = a * 6.2831853 / 36 + r * 0.01;
            const int32_t u = t.startU + int32_t(std::lround(r * std::cos(angle)));
            const int32_t v = t.startV + int32_t(std::lround(r * std::sin(angle) * 0.7));
            const int32_t kind = wanted[next];
            const int32_t w = kind == 2 ? kFlagRectW : kFanRectW, h = kind == 2 ? kFlagRectH : kFanRectH;
            const int32_t footX = kind == 2 ? kBodyX + 1 : kBodyX + kFanW / 2;
            // Sets the rect so that the figure's foot falls on (u, v). A flag at 300, 200 has its
            // pole in column 3 of the rect and its foot in row 21, so the rect starts at 297, 179.
            const tRect rect{u - footX, v - (kind == 2 ? kFlagH : kFanH) + 1, w, h};
            const int32_t depth = DepthAt(t, u, v);
            // The foot must have road within 16 pixels but none within 6, which puts figures
            // beside the road and not on its edge.
            bool ok = depth > 0 && NearRoad(t, u, v, 16) && !NearRoad(t, u, v, 6);
            for (int32_t y = rect.y; ok && y < rect.y + rect.h; y++)
                for (int32_t x = rect.x; ok && x < rect.x + rect.w; x++) ok = Ground(t, x, y, depth);
            // Widening the new rect by 6 on every side keeps a gap to the places already taken, so
            // shadows and bodies of neighbours stay apart.
            for (const tRect& o : taken)
                if (ok && !RectEmpty(RectIntersection(o, tRect{rect.x - 6, rect.y - 6, rect.w + 12, rect.h + 12}))) ok = false;
            if (!ok) continue;
            taken.push_back(rect);
            spots.push_back(tSpot{kind, 0, rect.x, rect.y, depth});
            next++;
        }
    // The first two fans' places are a cast: each shows one of the two fans, a different one.
    int32_t cast = 0;
    // The count is taken before the loop because the loop appends to spots; the added entries must
    // not be cast again. With all 12 places filled, two more entries bring the list to 14.
    const size_t count = spots.size();
    for (size_t i = 0; i < count && cast < 2; i++) {
        if (spots[i].kind == 2) continue;
        cast++;
        spots[i].slot = cast;
        // 1 - kind swaps fan 0 and fan 1. The partner has the same rect and slot but becomes an
        // instance with an atlas row of its own.
        spots.push_back(tSpot{1 - spots[i].kind, cast, spots[i].x, spots[i].y, spots[i].ground});
    }
    return spots;
}

// Writes the body's cell in the atlas and its offset in the rect, then the same for the shadow.
// Frame 1 of a fan at instance 2 gives "f1=8,44,8,18 @2,0  12,0,12,5 @6,17".
std::string FrameLine(int32_t f, int32_t bx, int32_t by, int32_t bw, int32_t bh, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                      int32_t shadowX, int32_t shadowY) {
    return Format("f%d=%d,%d,%d,%d @%d,%d  %d,%d,%d,%d @%d,%d\r\n", {f, bx, by, bw, bh, kBodyX, 0, sx, sy, sw, sh, shadowX, shadowY});
}

}  // namespace

bool HasSampleBakedProps(const std::string& track) { return track == "track11" || track == "canyon"; }

std::vector<tContentFile> BuildBakedProps(const tBakedTrack& track) {
    const std::vector<tSpot> spots = FindSpots(track);
    // At least one row is made, so the atlas has a height even when no spot was found.
    auto atlas = tPage::CreateCleared(kAtlasW, kRowH * std::max<int32_t>(1, int32_t(spots.size())));
    atlas->Clear(RGBA{});  // empty: depth 0
    const RGBA shirts[2] = {MakeRGBA(210, 40, 40), MakeRGBA(40, 90, 210)};
    for (size_t i = 0; i < spots.size(); i++) {
        const tSpot& s = spots[i];
        // The index in spots is the atlas row here and the instance number in the text below, so
        // both loops must walk the same unchanged list.
        const int32_t y = int32_t(i) * kRowH;
        if (s.kind == 2)
            for (int32_t f = 0; f < kFlagFrames; f++) DrawFlag(*atlas, tCell{f * kFlagW, y, kFlagH, s.ground}, f);
        else
            for (int32_t f = 0; f < kFanFrames; f++) DrawFan(*atlas, tCell{f * kFanW, y, kFanH, s.ground}, f, shirts[s.kind]);
    }
    auto shade = tPage8::Create(kShadeW, kShadeH, 0, 255);
    for (int32_t f = 0; f < kFanFrames; f++)
        for (int32_t y = 0; y < kFanShadowH; y++)
            for (int32_t x = 0; x < kFanShadowW; x++) {
                const double dx = (x - 5.5) / 6.0, dy = (y - 2.0) / 2.5;
                // Fills an ellipse: the middle row spans all 12 columns, the top and bottom rows
                // only columns 2..9. The ducking frame gets its own value.
                if (dx * dx + dy * dy < 1) shade->Row(y)[f * kFanShadowW + x] = uint8_t(f == 2 ? 170 : 150);
            }
    for (int32_t f = 0; f < kFlagFrames; f++)
        for (int32_t x = 0; x < kFlagShadowW; x++) {
            // A thin slanting line that steps down a row about every four columns, from row 0 to
            // row 3.
            const int32_t y = x * kFlagShadowH / (kFlagShadowW + 1);
            shade->Row(kFlagShadeY + y)[f * kFlagShadowW + x] = 160;
            // The waving frames get a second row under part of the line for the cloth. The test on
            // y + 1 stops it at the shadow cell's last row, so it shows in columns 9..12.
            if (x > 8 && f != 4 && y + 1 < kFlagShadowH) shade->Row(kFlagShadeY + y + 1)[f * kFlagShadowW + x] = 175;
        }
    std::string text = "; " + track.name + ": fans and flags beside the road near the start line (generated).\r\n" +
                       "[anim]\r\nfps=30\r\n";
    // Both fans share one script and differ only in section names. The names stand, cheer and duck
    // follow the frame numbers 0, 1 and 2 that DrawFan uses.
    for (const char* fan : {"fan", "fanb"})
        text += std::string("[") + fan + "]\r\nframes=stand cheer duck\r\n[" + fan + ".mood.idle]\r\nseq=stand,20\r\n" +
                "mix=cheer\r\nhold=30,150\r\n[" + fan + ".gesture.cheer]\r\nseq=cheer,6 stand,5 cheer,6 stand,5 cheer,10\r\n[" +
                fan + ".gesture.knock]\r\nseq=duck,45\r\n";
    text += "[flag]\r\nframes=w0 w1 w2 w3 down\r\n[flag.mood.idle]\r\nseq=w0,4 w1,4 w2,4 w3,4\r\n"
            "[flag.gesture.knock]\r\nseq=down,90\r\n";
    // The start value depends only on the length of the track's name, so a rebuild gives the same
    // seeds, and names of equal length share a sequence. The unsigned arithmetic wraps.
    uint32_t seed = 0x5eed0000u ^ uint32_t(track.name.size() * 977u);
    for (size_t i = 0; i < spots.size(); i++) {
        const tSpot& s = spots[i];
        seed = seed * 1664525u + 1013904223u;
        const bool flag = s.kind == 2;
        // The remainder plus 1 lies in 1..0x7FFFFFFE, so a seed is never 0 and fits a positive
        // 32-bit integer.
        text += Format("[instance.%d]\r\nkind=%s\r\nseed=%d\r\n", {int32_t(i), flag ? "flag" : s.kind == 0 ? "fan" : "fanb",
                                                                   int64_t(1 + seed % 0x7FFFFFFEu)});
        if (s.slot) text += Format("cast_slot=%d\r\n", {s.slot});
        text += Format("rect=%d,%d,%d,%d\r\n", {s.x, s.y, flag ? kFlagRectW : kFanRectW, flag ? kFlagRectH : kFanRectH});
        if (flag)
            for (int32_t f = 0; f < kFlagFrames; f++)
                text += FrameLine(f, f * kFlagW, int32_t(i) * kRowH, kFlagW, kFlagH, f * kFlagShadowW, kFlagShadeY, kFlagShadowW,
                                  kFlagShadowH, kFlagShadowX, kFlagShadowY);
        else
            for (int32_t f = 0; f < kFanFrames; f++)
                text += FrameLine(f, f * kFanW, int32_t(i) * kRowH, kFanW, kFanH, f * kFanShadowW, 0, kFanShadowW,
                                  kFanShadowH, kFanShadowX, kFanShadowY);
    }
    tJ37EncodeOptions o;
    o.alpha = 1;
    o.lumaQuantiser = 2;
    o.chromaQuantiser = 2;
    const std::string base = "tracks/" + track.name;
    // For the track "canyon" the names are tracks/canyona.dat, tracks/canyona.j37 and
    // tracks/canyons.p37.
    return {{base + "a.dat", tBytes(text.begin(), text.end())},
            {base + "a.j37", EncodeJ37(*atlas, o)},
            {base + "s.p37", EncodeP37(*shade, tP37EncodeOptions())}};
}

std::vector<tContentFile> BuildSceneryLiveProps(const std::string& folder) {
    // The sheet: a bird's three wing beats (5 x 3) and a walker's two steps (4 x 8); alpha is
    // opacity here.
    auto sheet = tPage::CreateCleared(32, 16);
    sheet->Clear(RGBA{});  // clear: alpha 0
    const uint32_t bird = 0xFF282830u, coat = 0xFF6A4A8Cu, skin = 0xFFDEB088u, boots = 0xFF303030u;
    // Each string is a 5 x 3 picture written row by row, with X for a set pixel. Frames sit 6
    // columns apart, which leaves one empty column between them and matches f0 to f2 in the text.
    const char* wings[3] = {"X...X.X.X...X..", ".....XXXXX.X.X.", ".....X.X.X.X.X."};
    for (int32_t f = 0; f < 3; f++)
        for (int32_t y = 0; y < 3; y++)
            for (int32_t x = 0; x < 5; x++)
                if (wings[f][y * 5 + x] == 'X') sheet->Row(y)[f * 6 + x] = bird;
    for (int32_t f = 0; f < 2; f++) {
        // The walker's cells start at columns 20 and 25 and cover rows 4..11, the rectangles
        // 20,4,4,8 and 25,4,4,8 of the text.
        const int32_t cx = 20 + f * 5;
        for (int32_t y = 0; y < 2; y++)
            for (int32_t x = 1; x < 3; x++) sheet->Row(4 + y)[cx + x] = skin;
        for (int32_t y = 2; y < 6; y++)
            for (int32_t x = 0; x < 4; x++) sheet->Row(4 + y)[cx + x] = coat;
        // The boots are together in columns 1 and 2 in the first step and apart in columns 0 and 3
        // in the second.
        sheet->Row(10)[cx + (f ? 0 : 1)] = boots;
        sheet->Row(11)[cx + (f ? 0 : 1)] = boots;
        sheet->Row(10)[cx + (f ? 3 : 2)] = boots;
        sheet->Row(11)[cx + (f ? 3 : 2)] = boots;
    }
    std::string text = "; " + folder + ": birds over the hills and a walker on the skyline (generated).\r\n"
                       "[live]\r\nfps=12\r\n"
                       "[bird]\r\nframes=up mid down\r\nf0=0,0,5,3 @-2,-1\r\nf1=6,0,5,3 @-2,-1\r\nf2=12,0,5,3 @-2,-1\r\n"
                       "seq=up:2 mid:1 down:2 mid:1\r\n[bird.gesture.glide]\r\nseq=mid:1\r\n"
                       "[walker]\r\nframes=left right\r\nf0=20,4,4,8 @-2,-8\r\nf1=25,4,4,8 @-2,-8\r\nseq=left:3 right:3\r\n";
    // The kind and loop values have to name sections or sequences in the text above: "glide" is
    // the bird's gesture, "seq" its plain sequence. In each row the period is larger than the last
    // key of the path, for example 18 against 14.
    const struct {
        const char* kind;
        const char* loop;
        int32_t ground;
        const char* path;
        int32_t period, start;
    } props[] = {
        {"bird", "seq", 40, "0:-8,38 6:120,30 14:330,44", 18, 0},
        {"bird", "seq", 48, "0:-8,50 15:330,36", 20, 7},
        {"bird", "glide", 26, "0:330,24 9:160,30 16:-8,20", 24, 12},
        {"walker", "seq", 92, "0:18,92 50:302,92", 56, 10},
    };
    int32_t n = 0;
    for (const auto& p : props)
        text += Format("[instance.%d]\r\nkind=%s\r\nloop=%s\r\nground=%d\r\npath=%s\r\nperiod=%d\r\nstart=%d\r\n",
                       {n++, p.kind, p.loop, p.ground, p.path, p.period, p.start});
    const std::string dir = "scenery/" + folder + "/";
    // The sheet is written at 32 bpp because its alpha is needed as opacity; 24 bpp would drop it.
    return {{dir + "sl.dat", tBytes(text.begin(), text.end())}, {dir + "sl.p37", EncodeP37(*sheet, 32, tP37EncodeOptions())}};
}

}  // namespace tools
