/*
 * Draws small figures at fixed places on a scenery picture and returns a text description, a
 * colour atlas with depth in its alpha, and a shadow atlas. PlacesOf lists the figures of a
 * folder, and Bake turns each place into a rectangle, cell sizes and a depth read from the decoded
 * picture. The atlases are sized from the baked instances, so all of them are baked before
 * anything is drawn. DrawKind then paints each frame through a tArt, and the text repeats the same
 * cell positions, so layout, drawing and text must change together.
 */
#include "tools/scenerybaked.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/core/vecolour.h"
#include "engine/core/vestream.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vegraph8.h"
#include "engine/video/vej37.h"
#include "tools/j37encoder.h"
#include "tools/p37encoder.h"

namespace tools {

namespace {

// Where one frame of one figure is drawn: its cell in the atlas, the size of a drawing unit in
// pixels, the depth every pixel of it stands at, and the instance's colour variant.
struct tArt {
    // Borrowed, not owned: the page has to outlive the tArt.
    tPage* atlas = nullptr;
    int32_t x = 0, y = 0, w = 0, h = 0;  // the cell, in pixels
    int32_t unit = 1;
    int32_t depth = 64;
    int32_t variant = 0;

    // Fills one drawing unit as a block of pixels: with unit 2, the unit (3, 4) covers columns 6
    // to 7 and rows 8 to 9 of the cell. Pixels outside the cell are dropped, so a figure cannot
    // spill into the next frame or the instance below it. Later calls overwrite earlier ones, so
    // the drawing order decides what is in front.
    void Put(int32_t ux, int32_t uy, RGBA c) const {
        for (int32_t j = 0; j < unit; j++)
            for (int32_t i = 0; i < unit; i++) {
                const int32_t px = ux * unit + i, py = uy * unit + j;
                if (px < 0 || py < 0 || px >= w || py >= h) continue;
                // The colour's own top byte is masked off and replaced by the depth, which must
                // therefore fit in 0 to 255; Bake caps it.
                atlas->Row(y + py)[x + px] = (RGBAToLongWord(c) & 0xFFFFFFu) | uint32_t(depth) << 24;
            }
    }
    void Box(int32_t ux, int32_t uy, int32_t uw, int32_t uh, RGBA c) const {
        for (int32_t j = uy; j < uy + uh; j++)
            for (int32_t i = ux; i < ux + uw; i++) Put(i, j, c);
    }
};

// The variant wraps round the five shirts, so 7 picks index 2, the yellow one. It must not be
// negative.
RGBA Shirt(int32_t variant) {
    const RGBA shirts[] = {MakeRGBA(214, 48, 44), MakeRGBA(46, 96, 212), MakeRGBA(240, 196, 40), MakeRGBA(60, 160, 80),
                           MakeRGBA(236, 236, 240)};
    return shirts[variant % int32_t(std::size(shirts))];
}

// A spectator, 7 x 14 units: arms down, then both arms up.
void DrawWaver(const tArt& a, int32_t frame) {
    const RGBA skin = MakeRGBA(226, 180, 140), legs = MakeRGBA(44, 50, 84);
    a.Box(2, 9, 1, 5, legs);
    a.Box(4, 9, 1, 5, legs);
    a.Box(1, 4, 5, 5, Shirt(a.variant));
    a.Box(2, 0, 3, 3, skin);
    a.Box(2, 0, 3, 1, MakeRGBA(70, 44, 28));
    // The neck fills the one-row gap between the head, rows 0 to 2, and the shirt, which starts at
    // row 4.
    a.Put(3, 3, skin);
    if (frame == 1) {
        // Raised arms reach the top of the cell in its outermost columns, which is why the body
        // keeps columns 0 and 6 free.
        a.Box(0, 0, 1, 5, skin);
        a.Box(6, 0, 1, 5, skin);
    } else {
        a.Box(0, 5, 1, 4, skin);
        a.Box(6, 5, 1, 4, skin);
    }
}

// A sheep (white) or a ram (dark), 11 x 7 units: grazing, then looking up.
void DrawSheep(const tArt& a, int32_t frame, bool dark) {
    const RGBA wool = dark ? MakeRGBA(58, 52, 56) : MakeRGBA(238, 236, 226), shade = dark ? MakeRGBA(40, 36, 40) : MakeRGBA(204, 200, 190);
    const RGBA face = dark ? MakeRGBA(24, 22, 24) : MakeRGBA(52, 44, 40);
    a.Box(2, 5, 1, 2, face);
    a.Box(7, 5, 1, 2, face);
    a.Box(1, 2, 8, 3, wool);
    a.Box(2, 1, 6, 1, wool);
    // Painted over the lowest row of the wool, so it has to follow it.
    a.Box(1, 4, 8, 1, shade);
    if (frame == 1) {
        // The head overlaps the wool in column 8 and is drawn last to stay in front. Looking up
        // moves it three rows higher than grazing.
        a.Box(8, 0, 2, 3, face);
        a.Put(10, 1, face);
    } else {
        a.Box(8, 3, 2, 3, face);
        a.Put(10, 5, face);
    }
}

// A windmill, 15 x 26 units: its tower and four turns of its sails.
void DrawWindmill(const tArt& a, int32_t frame) {
    for (int32_t y = 8; y < 26; y++) {
        // The tower widens downwards: half is 2 at row 8, a width of 5, and 2 + 17 / 6 = 4 at row
        // 25, a width of 9.
        const int32_t half = 2 + (y - 8) / 6;
        a.Box(7 - half, y, 2 * half + 1, 1, y % 5 == 0 ? MakeRGBA(196, 190, 176) : MakeRGBA(226, 220, 204));
    }
    a.Box(6, 21, 3, 5, MakeRGBA(96, 60, 40));
    a.Box(5, 6, 5, 3, MakeRGBA(150, 56, 44));
    // Each frame turns the sails by 22.5 degrees. Four frames reach 67.5, and the next step would
    // be 90, where four equal arms look as they did at the start, so the loop has no jump.
    const double turn = frame * 3.14159265 / 8;
    for (int32_t arm = 0; arm < 4; arm++) {
        const double angle = turn + arm * 3.14159265 / 2;
        for (int32_t r = 1; r <= 7; r++) {
            // The hub is at (7, 7) and the arms are 7 long, so the sails span columns 0 to 14,
            // exactly the width of the cell.
            const int32_t x = 7 + int32_t(std::lround(r * std::cos(angle))), y = 7 + int32_t(std::lround(r * std::sin(angle)));
            a.Put(x, y, r > 2 ? MakeRGBA(246, 242, 232) : MakeRGBA(90, 70, 60));
        }
    }
    a.Put(7, 7, MakeRGBA(60, 44, 36));
}

// A cactus, 7 x 14 units, that stands still.
void DrawCactus(const tArt& a, int32_t) {
    const RGBA green = MakeRGBA(64, 130, 70), dark = MakeRGBA(40, 96, 52);
    a.Box(3, 0, 2, 14, green);
    // Shades the right-hand column of the trunk, leaving its top unit light.
    a.Box(4, 1, 1, 13, dark);
    a.Box(0, 3, 1, 5, green);
    a.Box(1, 7, 2, 1, green);
    a.Box(6, 1, 1, 5, green);
    a.Box(5, 5, 1, 1, green);
}

// A checkered flag on a pole, 9 x 16 units, in three beats of its cloth.
void DrawFlag(const tArt& a, int32_t frame) {
    a.Box(0, 0, 1, 16, MakeRGBA(190, 190, 196));
    for (int32_t x = 1; x < 9; x++) {
        // The factor (x - 1) / 7 is 0 next to the pole and 1 at the free edge, so the cloth stays
        // attached while its end moves by at most one unit. A step of 2.1 radians is about a third
        // of a wave, so three frames close the cycle.
        const int32_t lift = int32_t(std::lround(std::sin(x * 0.9 + frame * 2.1) * (x - 1) / 7.0));
        for (int32_t y = 0; y < 5; y++)
            a.Put(x, 1 + y + lift, ((x + y) % 2) == 0 ? MakeRGBA(20, 20, 24) : MakeRGBA(240, 240, 236));
    }
}

// A crew member holding up a pit board, 8 x 14 units: the board low, then high.
void DrawCrew(const tArt& a, int32_t frame) {
    const RGBA suit = MakeRGBA(232, 110, 30), skin = MakeRGBA(214, 166, 124), board = MakeRGBA(24, 24, 30);
    a.Box(2, 9, 1, 5, suit);
    a.Box(4, 9, 1, 5, suit);
    a.Box(1, 4, 5, 5, suit);
    a.Box(2, 0, 3, 3, skin);
    a.Box(2, 0, 3, 1, MakeRGBA(250, 250, 250));
    // The board, its mark and the hand all hang from this row, so they move together. At 4 the
    // board ends at row 7 and the hand takes rows 8 and 9.
    const int32_t top = frame == 1 ? 0 : 4;
    a.Box(5, top, 3, 4, board);
    a.Box(6, top + 1, 1, 2, MakeRGBA(255, 230, 80));
    a.Box(5, top + 4, 1, 2, skin);
}

// A kind's cell size, frame names and clip text. The names used in clips must be among those in
// frames, and the order of frames is the order of the frame numbers passed to the drawing
// functions.
struct tKindArt {
    const char* name;
    int32_t w, h;  // units
    // Separated by single spaces, since FrameCount counts the spaces.
    const char* frames;
    const char* clips;  // the clip sections after the kind's own
    int32_t shade;      // the shadow's shade factor
};

// A new kind also needs its own branch in DrawKind, whose last case draws any other name as the
// crew member.
const tKindArt kKinds[] = {
    {"waver", 7, 14, "rest wave",
     "[waver.mood.idle]\r\nseq=rest,20\r\nmix=wave\r\nhold=20,120\r\n"
     "[waver.gesture.wave]\r\nseq=wave,5 rest,5 wave,5 rest,5 wave,8\r\n",
     150},
    {"sheep", 11, 7, "graze look",
     "[sheep.mood.idle]\r\nseq=graze,40\r\nmix=look\r\nhold=30,150\r\n[sheep.gesture.look]\r\nseq=look,36\r\n", 160},
    {"ram", 11, 7, "graze look",
     "[ram.mood.idle]\r\nseq=graze,30\r\nmix=look\r\nhold=40,160\r\n[ram.gesture.look]\r\nseq=look,30\r\n", 160},
    {"windmill", 15, 26, "s0 s1 s2 s3", "[windmill.mood.idle]\r\nseq=s0,5 s1,5 s2,5 s3,5\r\n", 170},
    {"cactus", 7, 14, "stand", "[cactus.mood.idle]\r\nseq=stand,60\r\n", 150},
    {"flag", 9, 16, "b0 b1 b2", "[flag.mood.idle]\r\nseq=b0,4 b1,4 b2,4\r\n", 170},
    {"crew", 8, 14, "low high",
     "[crew.mood.idle]\r\nseq=low,30\r\nmix=show\r\nhold=30,90\r\n[crew.gesture.show]\r\nseq=high,40\r\n", 150},
};

// Raises an error for an unknown name, so a misspelt place stops the build.
int32_t KindIndex(const std::string& name) {
    for (size_t i = 0; i < std::size(kKinds); i++)
        if (name == kKinds[i].name) return int32_t(i);
    throw std::runtime_error("scenery props: no kind " + name);
}

// "s0 s1 s2 s3" has three spaces and so four frames; a single name gives one.
int32_t FrameCount(const tKindArt& k) {
    return int32_t(std::count(k.frames, k.frames + std::char_traits<char>::length(k.frames), ' ')) + 1;
}

void DrawKind(const tArt& a, int32_t kind, int32_t frame) {
    const std::string name = kKinds[size_t(kind)].name;
    if (name == "waver") DrawWaver(a, frame);
    else if (name == "sheep") DrawSheep(a, frame, false);
    else if (name == "ram") DrawSheep(a, frame, true);
    else if (name == "windmill") DrawWindmill(a, frame);
    else if (name == "cactus") DrawCactus(a, frame);
    else if (name == "flag") DrawFlag(a, frame);
    else DrawCrew(a, frame);
}

// A place: the kind, the column of its feet and the row they stand on (or, with skyline set,
// that many rows below the top of the hills at the column), its unit and its cast slot.
struct tPlace {
    const char* kind;
    int32_t footX, row;
    bool skyline;
    // Slot 0 means no cast slot. Places with the same slot are alternatives for one spot, like the
    // sheep and the ram of the meadow.
    int32_t unit, slot;
};

// The order matters: it sets the instance numbers, the atlas positions, the seeds and, for places
// without a slot, the shirt.
std::vector<tPlace> PlacesOf(const std::string& folder) {
    if (folder == "meadow")
        return {{"windmill", 44, 4, true, 1, 0}, {"waver", 268, 3, true, 1, 0}, {"waver", 281, 4, true, 1, 0},
                {"waver", 294, 3, true, 1, 0},   {"sheep", 18, 236, false, 2, 1}, {"ram", 18, 236, false, 2, 1},
                {"sheep", 40, 222, false, 2, 2}, {"ram", 40, 222, false, 2, 2}};
    if (folder == "desert")
        return {{"cactus", 30, 4, true, 2, 0},  {"cactus", 292, 4, true, 2, 0},   {"cactus", 252, 3, true, 1, 0},
                {"waver", 68, 3, true, 1, 0},   {"waver", 16, 236, false, 2, 0},  {"cactus", 42, 224, false, 2, 0}};
    if (folder == "pits")
        return {{"flag", 204, 72, false, 1, 0},  {"flag", 296, 72, false, 1, 0},  {"waver", 214, 82, false, 1, 0},
                {"waver", 230, 87, false, 1, 0}, {"waver", 246, 82, false, 1, 0}, {"waver", 262, 92, false, 1, 0},
                {"waver", 278, 84, false, 1, 0}, {"crew", 16, 236, false, 2, 0},  {"flag", 44, 226, false, 2, 0}};
    throw std::runtime_error("scenery props: the scenery " + folder + " has no baked props of its own");
}

// Does no range check, so x and y must lie inside the picture.
int32_t DepthAt(const tPage& p, int32_t x, int32_t y) { return int32_t(p.Row(y)[x] >> 24); }

// An instance as it is baked: its rect on the picture, its cell in each atlas, its depth.
struct tBaked {
    // The rect is as wide as the shadow, and the figure's cell sits one unit in from its left
    // edge. atlasY and shadeY are filled in by the caller while it stacks the cells.
    int32_t kind = 0, slot = 0, unit = 1, depth = 0, variant = 0;
    int32_t rectX = 0, rectY = 0, cellW = 0, cellH = 0, shadowW = 0, shadowH = 0;
    int32_t atlasY = 0, shadeY = 0;
};

// Works out where a place lands on the picture and raises an error if it leaves the picture or
// would stand behind something in it.
tBaked Bake(const tPage& picture, const tPlace& p, int32_t variant) {
    tBaked b;
    b.kind = KindIndex(p.kind);
    b.slot = p.slot;
    b.unit = p.unit;
    b.variant = variant;
    const tKindArt& k = kKinds[size_t(b.kind)];
    b.cellW = k.w * p.unit;
    b.cellH = k.h * p.unit;
    // The shadow sticks out one unit on each side of the figure. Its height is odd, so its middle
    // row falls on the row of the feet.
    b.shadowW = b.cellW + 2 * p.unit;
    b.shadowH = 2 * p.unit + 1;
    int32_t feet = p.row;
    if (p.skyline) {
        // Walks down the column to the first pixel of depth 2 or more. If there is none, top ends
        // at the picture's height and the bounds check below rejects the place.
        int32_t top = 0;
        while (top < picture.height && DepthAt(picture, p.footX, top) < 2) top++;
        feet = top + p.row;
    }
    // For a waver of unit 1 at column 268 the shadow is 9 wide, so the rect starts at 264, the
    // cell at 265, and the figure's middle column is 268 again.
    b.rectX = p.footX - b.shadowW / 2;
    b.rectY = feet - (b.cellH - 1);
    // The shadow reaches below the feet: a waver of unit 1 has 14 rows, but its rect needs 14 - 1
    // - 1 + 3 = 15.
    const int32_t rectH = std::max(b.cellH, b.cellH - 1 - b.shadowH / 2 + b.shadowH);
    if (b.rectX < 0 || b.rectY < 0 || b.rectX + b.shadowW > picture.width || b.rectY + rectH > picture.height)
        throw std::runtime_error(std::string("scenery props: a ") + p.kind + " is off the picture");
    // It stands just in front of the ground at its feet, and so in front of all it covers.
    b.depth = std::min(255, DepthAt(picture, p.footX, feet) + 1);
    // A larger depth is nearer. The whole cell is tested, not just the pixels the figure paints,
    // so a nearer object beside its outline also rejects the place.
    for (int32_t y = b.rectY; y <= feet; y++)
        for (int32_t x = b.rectX + p.unit; x < b.rectX + p.unit + b.cellW; x++)
            if (DepthAt(picture, x, y) > b.depth)
                throw std::runtime_error(std::string("scenery props: a ") + p.kind + " stands behind the picture");
    return b;
}

}  // namespace

std::vector<tContentFile> BuildSceneryBakedProps(const std::string& folder, const tBytes& pictureJ37) {
    tBytes bytes = pictureJ37;
    tMemoryStream stream(bytes.data(), uint32_t(bytes.size()));
    const std::unique_ptr<tPage> picture = DecodeJ37(stream);
    const std::vector<tPlace> places = PlacesOf(folder);
    std::vector<tBaked> baked;
    // Each instance gets its own band in both atlases, with its frames side by side. Widths
    // therefore grow to the widest band, while heights add up.
    int32_t atlasW = 8, atlasH = 0, shadeW = 8, shadeH = 0;
    for (size_t i = 0; i < places.size(); i++) {
        // Figures of one cast slot wear one shirt, so the slot keeps its look whichever stands.
        tBaked b = Bake(*picture, places[i], places[i].slot ? places[i].slot : int32_t(i));
        b.atlasY = atlasH;
        b.shadeY = shadeH;
        atlasW = std::max(atlasW, b.cellW * FrameCount(kKinds[size_t(b.kind)]));
        atlasH += b.cellH;
        shadeW = std::max(shadeW, b.shadowW);
        shadeH += b.shadowH;
        baked.push_back(b);
    }
    auto atlas = tPage::CreateCleared(atlasW, atlasH);
    atlas->Clear(RGBA{});  // empty: depth 0
    auto shade = tPage8::Create(shadeW, shadeH, 0, 255);
    for (const tBaked& b : baked) {
        const tKindArt& k = kKinds[size_t(b.kind)];
        for (int32_t f = 0; f < FrameCount(k); f++)
            DrawKind(tArt{atlas.get(), f * b.cellW, b.atlasY, b.cellW, b.cellH, b.unit, b.depth, b.variant}, b.kind, f);
        for (int32_t y = 0; y < b.shadowH; y++)
            for (int32_t x = 0; x < b.shadowW; x++) {
                // Pixel centres are scaled to -1..1 and those inside the unit circle are shaded.
                // In a 9 x 3 shadow the middle row is filled completely, while the top and bottom
                // rows lose one pixel at each end.
                const double dx = (x + 0.5 - b.shadowW / 2.0) / (b.shadowW / 2.0), dy = (y + 0.5 - b.shadowH / 2.0) / (b.shadowH / 2.0);
                if (dx * dx + dy * dy < 1) shade->Row(b.shadeY + y)[x] = uint8_t(k.shade);
            }
    }
    std::string text = "; " + folder + ": figures standing on the scenery (generated).\r\n[anim]\r\nfps=30\r\n";
    // Several instances can share a kind, but its sections are written just once.
    std::vector<bool> used(std::size(kKinds), false);
    for (const tBaked& b : baked) used[size_t(b.kind)] = true;
    for (size_t i = 0; i < std::size(kKinds); i++)
        if (used[i]) text += std::string("[") + kKinds[i].name + "]\r\nframes=" + kKinds[i].frames + "\r\n" + kKinds[i].clips;
    // Nothing here depends on time or chance, so building a scenery again gives the same seeds.
    uint32_t seed = 0x5ce7e000u ^ uint32_t(folder.size() * 7919u);
    for (size_t i = 0; i < baked.size(); i++) {
        const tBaked& b = baked[i];
        const tKindArt& k = kKinds[size_t(b.kind)];
        seed = seed * 1664525u + 1013904223u;
        // The same sum as in Bake, which checked the resulting rect against the picture; the two
        // must stay equal.
        const int32_t shadowY = b.cellH - 1 - b.shadowH / 2;
        const int32_t rectH = std::max(b.cellH, shadowY + b.shadowH);
        // The remainder plus one keeps the seed from 1 to 0x7FFFFFFE, so it is never zero and fits
        // a signed 32-bit number.
        text += Format("[instance.%d]\r\nkind=%s\r\nseed=%d\r\n", {int32_t(i), k.name, int64_t(1 + seed % 0x7FFFFFFEu)});
        if (b.slot) text += Format("cast_slot=%d\r\n", {b.slot});
        text += Format("rect=%d,%d,%d,%d\r\n", {b.rectX, b.rectY, b.shadowW, rectH});
        // Each line holds the figure's atlas cell and its offset in the rect, then the same for
        // the shadow. For a waver of unit 1, frame 1 reads its cell at column 7 and places it at
        // 1,0, with the shadow at 0,12. All frames share one shadow.
        for (int32_t f = 0; f < FrameCount(k); f++)
            text += Format("f%d=%d,%d,%d,%d @%d,%d  %d,%d,%d,%d @%d,%d\r\n",
                           {f, f * b.cellW, b.atlasY, b.cellW, b.cellH, b.unit, 0, 0, b.shadeY, b.shadowW, b.shadowH, 0, shadowY});
    }
    tJ37EncodeOptions o;
    o.alpha = 1;
    o.lumaQuantiser = 2;
    o.chromaQuantiser = 2;
    const std::string dir = "scenery/" + folder + "/";
    return {{dir + "sa.dat", tBytes(text.begin(), text.end())},
            {dir + "sa.j37", EncodeJ37(*atlas, o)},
            {dir + "ss.p37", EncodeP37(*shade, tP37EncodeOptions())}};
}

}  // namespace tools
