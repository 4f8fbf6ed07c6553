/*
 * Builds voxel models of cars and wheels from a table of parameters, and writes the two text files
 * that describe them. The table in Cars() feeds both halves: its shapes go through BuildBody or
 * BuildBuggy into a voxel grid, while its strings are copied into the text of CarsDatText. Both
 * builders draw through tBuilder in layers, where a later step overwrites or cuts an earlier one,
 * and shade the finished grid last. Names tie the halves together: a car's name is its lookup key,
 * its model's file name and its entry in the text.
 */
#include "tools/samplecars.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tools {

namespace {

// Car bodies: x runs from the nose (0) to the tail, y across, z down from the roof; heights
// below are counted up from the bottom layer (z = depth - 1 - h).
constexpr int32_t kCarW = 32, kCarH = 16, kCarD = 16;
// Wheels sit under the axles the car table gives (x 8 and 24, y 1 and 15).
constexpr int32_t kAxleX[2] = {8, 24};
// Centre height and radius of the round wheel arch, in cells. At floor level h = 3 the arch around
// the axle at x = 8 takes in x 3 to 12, and over the axle it reaches up to h = 7.
constexpr double kArchH = 3.5, kArchR = 4.6;

enum tStyle { stCar, stTruck, stVan, stBuggy };

// Parameters of one body. BuildBody reads the whole set; BuildBuggy takes just front, rear,
// halfWidth, floor and roof besides the three colours, so changing the belt or cabin of a buggy
// alters nothing. Note that rear is one past the last column, while cabRear is itself a cabin
// column.
struct tShape {
    tStyle style = stCar;
    int32_t front = 2, rear = 30;  // body from x = front to rear - 1
    int32_t halfWidth = 7;         // body y from 8 - halfWidth to 7 + halfWidth
    int32_t floor = 3, belt = 9;   // lowest and highest h of the lower body
    int32_t hoodDrop = 1;          // how far the nose of the hood falls below the belt
    int32_t cabFront = 11, cabRear = 22, roof = 12;
    int32_t screenSlope = 2, backSlope = 1;  // set-back of the roof over the windscreen and rear window
    bool stripe = false, twoTone = false, spoiler = false, sirens = false;
    RGBA body, accent, trim;
};

// A voxel grid together with the material indices the drawing code needs. Material 0 means an
// empty cell throughout, so clearing a cell is the same as setting it to 0.
struct tBuilder {
    tV3DSource m;
    uint8_t body, accent, trim, glass, bumper, headlight, taillight, chassis;

    explicit tBuilder(const tShape& s) {
        m.Resize(kCarW, kCarH, kCarD);
        body = m.Material("body", s.body, 1);
        accent = m.Material("accent", s.accent, 2);
        trim = m.Material("trim", s.trim, 3);
        glass = m.Material("glass", MakeRGBA(70, 92, 118));
        bumper = m.Material("bumper", MakeRGBA(44, 44, 48));
        headlight = m.Material("headlight", MakeRGBA(255, 238, 176));
        taillight = m.Material("taillight", MakeRGBA(214, 30, 34));
        chassis = m.Material("chassis", MakeRGBA(34, 34, 36));
    }
    // Turns a height into a layer, so h = 0 lands in z = 15 and h = 12 in z = 3. Cells outside the
    // grid are dropped silently, which lets callers draw past an edge without checking.
    void Set(int32_t x, int32_t y, int32_t h, uint8_t material) {
        int32_t z = kCarD - 1 - h;
        if (m.Inside(x, y, z)) m.At(x, y, z).material = material;
    }
    // Outside the grid this gives 0, the same answer as for an empty cell.
    uint8_t Get(int32_t x, int32_t y, int32_t h) const {
        int32_t z = kCarD - 1 - h;
        return m.Inside(x, y, z) ? m.At(x, y, z).material : 0;
    }
    void Clear(int32_t x, int32_t y, int32_t h) { Set(x, y, h, 0); }
    // Shades: a gradient up the body, lighter where a face looks up, darker underneath.
    void Shade() {
        for (int32_t z = 0; z < kCarD; z++)
            for (int32_t y = 0; y < kCarH; y++)
                for (int32_t x = 0; x < kCarW; x++) {
                    tVoxelCell& c = m.At(x, y, z);
                    if (!c.material) continue;
                    int32_t h = kCarD - 1 - z;
                    // The base runs from 6 at the bottom to 9 at h = 15. A roof cell at h = 12
                    // with nothing above and glass below gets 6 + 3 + 3 = 12; a floor cell at h =
                    // 3 on the flank gets 6 - 2 - 1 = 3.
                    int32_t s = 6 + h / 4;
                    // The test for the grid's edge comes first in each condition, so the neighbour
                    // outside the grid is not read. Just the neighbours' material counts here, not
                    // their shade, so the order in which cells are visited does not matter.
                    if (z == 0 || !m.At(x, y, z - 1).material) s += 3;
                    if (z == kCarD - 1 || !m.At(x, y, z + 1).material) s -= 2;
                    if (y == 0 || y == kCarH - 1 || !m.At(x, y - 1, z).material || !m.At(x, y + 1, z).material) s -= 1;
                    c.shade = static_cast<uint8_t>(std::clamp(s, 0, 15));
                }
    }
};

// Measures from the centre of the cell, hence the added halves. The axles are fixed, so a shape's
// front and rear move the bodywork but not its arches.
bool InArch(int32_t x, int32_t h) {
    for (int32_t ax : kAxleX) {
        double dx = x + 0.5 - ax, dh = h + 0.5 - kArchH;
        if (dx * dx + dh * dh <= kArchR * kArchR) return true;
    }
    return false;
}

// The order of the steps matters: the arches cut the finished lower body, the bumpers repaint what
// is left of it, and shading looks at the final outline.
tV3DSource BuildBody(const tShape& s) {
    tBuilder b(s);
    // The body is centred on the line between y = 7 and y = 8; a halfWidth of 7 gives y 1 to 14.
    int32_t y0 = 8 - s.halfWidth, y1 = 7 + s.halfWidth;
    // Lower body: the hood falls towards the nose, the tail a step; corners rounded.
    for (int32_t x = s.front; x < s.rear; x++) {
        int32_t top = s.belt;
        // The drop is rounded up, so a hood with any drop is at least one layer below the belt
        // right up to the cabin. For the wedge (front 1, cabFront 13, belt 8, drop 3) the top is 5
        // at x 1 to 4, 6 at x 5 to 8 and 7 at x 9 to 12.
        if (x < s.cabFront) top = s.belt - (s.hoodDrop * (s.cabFront - x) + s.cabFront - s.front - 1) / (s.cabFront - s.front);
        if (x == s.rear - 1) top = s.belt - 1;
        for (int32_t y = y0; y <= y1; y++)
            for (int32_t h = s.floor; h <= top; h++) {
                bool end = x == s.front || x == s.rear - 1, side = y == y0 || y == y1;
                // Leaves out the top and bottom cell of the four upright corner edges, which
                // rounds the body's ends.
                if (end && side && (h == top || h == s.floor)) continue;
                uint8_t mat = h == s.floor ? b.chassis : b.body;
                // The stripe colours existing flank cells and so stops where the hood is lower. On
                // the wedge it lies at h = 6 and begins at x = 5, as the nose before that tops out
                // at 5.
                if (s.stripe && side && h == s.belt - 2) mat = b.accent;
                b.Set(x, y, h, mat);
            }
    }
    // Wheel arches through the outer columns, their wells dark.
    for (int32_t x = s.front; x < s.rear; x++)
        for (int32_t y = y0; y <= y1; y++)
            for (int32_t h = s.floor; h <= s.belt; h++) {
                if (!InArch(x, h)) continue;
                // With y0 = 1 and y1 = 14 this opens y 1 to 4 and 11 to 14 for the wheels, and
                // darkens y 5 and 10 as the inner walls of the wells.
                if (y <= y0 + 3 || y >= y1 - 3) b.Clear(x, y, h);
                else if (y == y0 + 4 || y == y1 - 4) b.Set(x, y, h, b.chassis);
            }
    // Cabin: pillars and roof in the body colour (or the accent for a two-tone roof), glass between.
    int32_t cy0 = y0 + 1, cy1 = y1 - 1;
    int32_t span = std::max(1, s.roof - s.belt);
    for (int32_t h = s.belt + 1; h <= s.roof; h++) {
        int32_t up = h - s.belt;
        // Both ends close in as the layers rise, rounded up so that the full set-back is reached
        // at the roof. The wedge has three layers over its belt: the front goes 14, 15, 16 from
        // cabFront 13, and the rear 22, 21, 21 from cabRear 23.
        int32_t xa = s.cabFront + (s.screenSlope * up + span - 1) / span;
        int32_t xb = s.cabRear - (s.backSlope * up + span - 1) / span;
        int32_t mid = (xa + xb) / 2;
        for (int32_t x = xa; x <= xb; x++)
            for (int32_t y = cy0; y <= cy1; y++) {
                bool roofLayer = h == s.roof;
                // A van has no middle pillar; its sides turn to solid panels behind x = cabFront +
                // 8 instead. With cabFront 5, the side glass ends at x = 13.
                bool pillar = x == xa || x == xb || (s.style != stVan && x == mid) ||
                              (s.style == stVan && x > s.cabFront + 8 && (y == cy0 || y == cy1));
                bool corner = (y == cy0 || y == cy1) && (x == xa || x == xb) && roofLayer;
                if (corner) continue;
                uint8_t mat = b.glass;
                if (roofLayer) mat = s.twoTone ? b.accent : b.body;
                else if (pillar) mat = b.body;
                b.Set(x, y, h, mat);
            }
    }
    // Truck: an open bed behind the cabin.
    if (s.style == stTruck)
        for (int32_t x = s.cabRear + 1; x < s.rear; x++)
            for (int32_t y = y0; y <= y1; y++) {
                // The bed is closed by walls on both sides and at the tail, while its front is the
                // cabin. For the truck's belt of 9 the walls stand at h 10 and 11, the upper row
                // in trim as a rail.
                bool wall = y == y0 || y == y1 || x == s.rear - 1;
                for (int32_t h = s.belt + 1; h <= s.belt + 2; h++)
                    if (wall) b.Set(x, y, h, h == s.belt + 2 ? b.trim : b.body);
                // Repaints the top layer of the lower body as the floor of the bed.
                if (!wall) b.Set(x, y, s.belt, b.chassis);
            }
    // Bumpers, grille and lights.
    for (int32_t y = y0; y <= y1; y++)
        for (int32_t h = s.floor; h <= s.floor + 1; h++) {
            // Asking Get first means that just filled cells are repainted, so the cut corners stay
            // cut and no bumper fills an opening.
            if (b.Get(s.front, y, h)) b.Set(s.front, y, h, b.bumper);
            if (b.Get(s.rear - 1, y, h)) b.Set(s.rear - 1, y, h, b.bumper);
        }
    // The lights take the two rows directly above the bumper rows: h 5 and 6 for a floor of 3, but
    // 6 and 7 for the truck, whose floor is 4.
    int32_t noseTop = s.floor + 2;
    for (int32_t h = noseTop; h <= noseTop + 1; h++) {
        for (int32_t y : {y0 + 1, y0 + 2, y1 - 2, y1 - 1}) {
            b.Set(s.front, y, h, b.headlight);
            if (b.Get(s.rear - 1, y, h)) b.Set(s.rear - 1, y, h, b.taillight);
        }
        // The grille fills the nose between the lamps. For a halfWidth of 7 the lamps are at y 2,
        // 3, 12 and 13 and the grille at 5 to 10, so y 4 and 11 keep the colour they had.
        for (int32_t y = y0 + 4; y <= y1 - 4; y++) b.Set(s.front, y, h, b.trim);
    }
    if (s.spoiler) {
        for (int32_t y = y0; y <= y1; y++) b.Set(s.rear - 1, y, s.belt + 2, b.trim);
        for (int32_t y : {y0 + 2, y1 - 2}) b.Set(s.rear - 1, y, s.belt + 1, b.trim);
    }
    if (s.sirens) {
        // Two columns at the middle of the cabin, x 16 and 17 for the police car. The colours meet
        // between y 7 and 8. The bar needs a layer above the roof, so a roof of 15 would lose it
        // outside the grid.
        int32_t x = (s.cabFront + s.cabRear) / 2;
        for (int32_t dx = 0; dx < 2; dx++) {
            for (int32_t y = cy0 + 1; y < 8; y++) b.Set(x + dx, y, s.roof + 1, b.m.Material("sirenred", MakeRGBA(255, 40, 40)));
            for (int32_t y = 8; y < cy1; y++) b.Set(x + dx, y, s.roof + 1, b.m.Material("sirenblue", MakeRGBA(40, 90, 255)));
        }
    }
    // Must stay the last step, because any cell added or cleared afterwards would leave wrong
    // shades on itself and its neighbours.
    b.Shade();
    return b.m;
}

// The dune buggy: a low tub, a roll cage, its rider and an engine at the back.
tV3DSource BuildBuggy(const tShape& s) {
    tBuilder b(s);
    uint8_t suit = b.m.Material("rider", MakeRGBA(60, 60, 150));
    uint8_t helmet = b.m.Material("helmet", MakeRGBA(240, 240, 240));
    uint8_t visor = b.m.Material("visor", MakeRGBA(20, 20, 30));
    int32_t y0 = 8 - s.halfWidth, y1 = 7 + s.halfWidth;
    for (int32_t x = s.front; x < s.rear; x++)
        for (int32_t y = y0 + 1; y <= y1 - 1; y++)
            for (int32_t h = s.floor; h <= s.floor + 2; h++) {
                // Takes the upper outer edge off the first four columns, so the tub narrows
                // towards the nose.
                bool nose = x < s.front + 4 && h == s.floor + 2 && (y == y0 + 1 || y == y1 - 1);
                bool outer = y <= y0 + 3 || y >= y1 - 3;
                if (nose || (outer && InArch(x, h))) continue;
                b.Set(x, y, h, h == s.floor ? b.chassis : (y == y0 + 1 || y == y1 - 1) ? b.accent : b.body);
            }
    // Roll cage.
    for (int32_t x : {12, 21})
        for (int32_t y : {y0 + 2, y1 - 2})
            for (int32_t h = s.floor + 3; h <= s.roof; h++) b.Set(x, y, h, b.trim);
    // The cage's x positions 12 and 21 are written out here and in the uprights above, not taken
    // from cabFront and cabRear; move them together.
    for (int32_t x = 12; x <= 21; x++)
        for (int32_t y : {y0 + 2, y1 - 2}) b.Set(x, y, s.roof, b.trim);
    for (int32_t y = y0 + 2; y <= y1 - 2; y++) {
        b.Set(12, y, s.roof, b.trim);
        b.Set(21, y, s.roof, b.trim);
    }
    // The rider: seat, body, helmet with its visor to the front.
    for (int32_t x = 15; x <= 18; x++)
        for (int32_t y = 6; y <= 9; y++) {
            // Heights follow the floor while the cage follows the roof. With floor 3 the body
            // spans h 6 to 9 and the helmet 10 and 11, just below the cage at 12; a higher floor
            // or lower roof would bring the helmet level with the bars.
            for (int32_t h = s.floor + 3; h <= s.floor + 6; h++) b.Set(x, y, h, suit);
            if (x <= 17)
                for (int32_t h = s.floor + 7; h <= s.floor + 8; h++) b.Set(x, y, h, x == 15 ? visor : helmet);
        }
    // Engine block and exhausts at the back, lights at the nose.
    for (int32_t x = 22; x < s.rear; x++)
        for (int32_t y = 5; y <= 10; y++)
            for (int32_t h = s.floor + 3; h <= s.floor + 4; h++) b.Set(x, y, h, b.bumper);
    // These cells are set without asking whether they are filled, so they have to lie outside the
    // arch. At x = 3, h = 4 the squared distance is 20.25 + 1 = 21.25, barely over the limit of
    // 21.16.
    for (int32_t y : {y0 + 2, y0 + 3, y1 - 3, y1 - 2}) {
        b.Set(s.front, y, s.floor + 1, b.headlight);
        b.Set(s.rear - 1, y, s.floor + 1, b.taillight);
    }
    b.Shade();
    return b.m;
}

// One car of the table. Apart from the shape its values are ready-made text, copied unparsed into
// the cars file, so a typing error here does not show up in this code.
struct tSampleCar {
    const char* name;
    tShape shape;
    const char* wheel;
    const char* state;
    const char* special;
    const char* stats;
    const char* engine;
    // Whole lines of the cars file, each with its own line break. CarsDatText adds none after
    // them, so a missing last break would join the next key to this text.
    const char* engineExtra;
    // power powerLow powerMid mass grip airDrag airDragFlying turn
    const char* handling[8];
    const char* paints[3];
};

// Sets the parameters that differ from car to car. The floor, both slopes and the four flags keep
// the defaults of tShape until the caller changes them.
tShape Shape(tStyle style, int32_t front, int32_t rear, int32_t halfWidth, int32_t belt, int32_t hoodDrop,
             int32_t cabFront, int32_t cabRear, int32_t roof, RGBA body, RGBA accent, RGBA trim) {
    tShape s;
    s.style = style;
    s.front = front;
    s.rear = rear;
    s.halfWidth = halfWidth;
    s.belt = belt;
    s.hoodDrop = hoodDrop;
    s.cabFront = cabFront;
    s.cabRear = cabRear;
    s.roof = roof;
    s.body = body;
    s.accent = accent;
    s.trim = trim;
    return s;
}

// Filled on the first call and kept until the program ends, so references into it stay valid. Its
// order is also the order of the models and of the car sections in the cars file.
const std::vector<tSampleCar>& Cars() {
    static const std::vector<tSampleCar> cars = [] {
        std::vector<tSampleCar> v;
        tShape hatch = Shape(stCar, 3, 29, 7, 9, 1, 10, 26, 13, MakeRGBA(224, 64, 40), MakeRGBA(250, 250, 250),
                             MakeRGBA(180, 180, 188));
        hatch.backSlope = 1;
        v.push_back({"hatch", hatch, "std", "enabled", "kickflip", "3 4 4 2 3 4", "enge2",
                     "engineBlend = 180 320\nenginePitch = 1.1\nengineAirRevs = 360\nengineRevs = 120 0.2 0.45\n",
                     {"330", "300", "345", "0.9", "0.84", "26", "1", "3.2"},
                     {"body e0402a accent fafafa", "body 2a7de0 accent 101418", "body f2c230 accent 202020"}});
        tShape wedge = Shape(stCar, 1, 31, 7, 8, 3, 13, 23, 11, MakeRGBA(250, 200, 30), MakeRGBA(20, 20, 24),
                             MakeRGBA(200, 200, 210));
        wedge.screenSlope = 3;
        wedge.backSlope = 2;
        wedge.spoiler = true;
        wedge.stripe = true;
        v.push_back({"wedge", wedge, "std", "enabled", "nos", "5 4 3 2 3 2", "enge3 enge6",
                     "engineBlend = 160 300\nenginePitch = 1 1.2\nengineAirRevs = 400\nengineRevs = 130 0.18 0.4\n",
                     {"380", "280", "370", "0.95", "0.8", "24", "0.9", "2.9"},
                     {"body fac81e accent 141418", "body c81e1e accent f0f0f0", "body 1ea050 accent 141418"}});
        tShape truck = Shape(stTruck, 1, 31, 7, 9, 1, 8, 16, 14, MakeRGBA(40, 110, 60), MakeRGBA(230, 220, 200),
                             MakeRGBA(160, 160, 168));
        truck.floor = 4;
        truck.stripe = true;
        v.push_back({"truck", truck, "chunky", "enabled", "lob:mud", "3 3 3 5 2 3", "enge4",
                     "enginePitch = 0.9\nengineAirRevs = 320\nengineRevs = 110 0.25 0.55\n",
                     {"360", "380", "350", "1.25", "0.72", "30", "1.1", "2.6"},
                     {"body 286e3c accent e6dcc8", "body 8c1e1e accent e6dcc8", "body 2a2a30 accent f0a020"}});
        tShape van = Shape(stVan, 1, 31, 7, 8, 1, 5, 29, 14, MakeRGBA(236, 236, 232), MakeRGBA(40, 90, 200),
                           MakeRGBA(150, 150, 158));
        van.screenSlope = 2;
        // No slope keeps the rear wall upright: with six cabin layers the set-back is (0 + 5) / 6
        // = 0 in each of them.
        van.backSlope = 0;
        van.stripe = true;
        v.push_back({"van", van, "std", "enabled", "oil", "2 3 3 5 3 3", "engine2",
                     "enginePitch = 0.95\nengineAirRevs = 330\nengineRevs = 110 0.25 0.5\n",
                     {"350", "370", "340", "1.2", "0.74", "29", "1.1", "2.7"},
                     {"body ecece8 accent 285ac8", "body 3c3c44 accent e0b020", "body a0d0f0 accent 204060"}});
        // A copy of the van as it stands at this point, slopes and stripe included; later changes
        // to the van would not reach it.
        tShape mail = van;
        mail.body = MakeRGBA(230, 40, 30);
        mail.accent = MakeRGBA(250, 210, 40);
        mail.twoTone = true;
        v.push_back({"mailvan", mail, "std", "hidden", "lob:sand", "2 3 3 5 3 4", "engine2",
                     "enginePitch = 1\nengineAirRevs = 340\nengineRevs = 110 0.25 0.5\n",
                     {"355", "380", "345", "1.15", "0.76", "28", "1.1", "2.8"},
                     {"body e6281e accent fad228", "body 2050c0 accent fad228", "body 208040 accent f0f0f0"}});
        tShape police = Shape(stCar, 1, 31, 7, 9, 2, 10, 22, 12, MakeRGBA(20, 24, 40), MakeRGBA(240, 240, 240),
                              MakeRGBA(190, 190, 198));
        police.twoTone = true;
        police.sirens = true;
        v.push_back({"police", police, "std", "hidden", "siren", "4 4 4 3 3 3", "enge3 enge6",
                     "engineBlend = 170 310\nenginePitch = 1 1.15\nengineAirRevs = 390\nengineRevs = 125 0.2 0.45\n",
                     {"375", "320", "370", "1.05", "0.8", "25", "1", "3"},
                     {"body 141828 accent f0f0f0", "body f0f0f0 accent 141828", "body 1e3c8c accent f0f0f0"}});
        tShape rider = Shape(stBuggy, 3, 29, 7, 6, 0, 12, 21, 12, MakeRGBA(240, 120, 20), MakeRGBA(30, 30, 30),
                             MakeRGBA(200, 200, 200));
        v.push_back({"rider", rider, "chunky", "hidden", "kickflip", "4 5 3 1 4 5", "enge2 enge4",
                     "engineBlend = 150 290\nenginePitch = 1.2 1.3\nengineAirRevs = 420\nengineRevs = 140 0.15 0.35\n",
                     {"345", "360", "350", "0.8", "0.86", "27", "0.85", "3.4"},
                     {"body f07814 accent 1e1e1e", "body 28b4dc accent 1e1e1e", "body d2dc28 accent 1e1e1e"}});
        return v;
    }();
    return cars;
}

// An unknown name throws, so callers need not test for a missing car.
const tSampleCar& CarByName(const std::string& name) {
    for (const tSampleCar& c : Cars())
        if (name == c.name) return c;
    throw std::runtime_error("no sample car " + name);
}

}  // namespace

std::vector<std::string> SampleCarNames() {
    std::vector<std::string> names;
    for (const tSampleCar& c : Cars()) names.push_back(c.name);
    return names;
}

std::vector<std::string> SampleWheelNames() { return {"std", "chunky"}; }

// Builds a new model on each call; the caller owns the result.
tV3DSource BuildCarModel(const std::string& name) {
    const tSampleCar& c = CarByName(name);
    return c.shape.style == stBuggy ? BuildBuggy(c.shape) : BuildBody(c.shape);
}

// A wheel rolls about y: x along the car, z down; the tread is "rubber", the rim and hub metal.
tV3DSource BuildWheelModel(const std::string& name) {
    bool chunky = name == "chunky";
    if (!chunky && name != "std") throw std::runtime_error("no sample wheel " + name);
    tV3DSource m;
    // The axis runs through x = 4, z = 4, on the corner shared by four cells, so no cell centre
    // lies on it and the angle below is always defined.
    m.Resize(8, 4, 8);
    uint8_t rubber = m.Material("rubber", MakeRGBA(38, 38, 42));
    uint8_t rim = m.Material("rim", chunky ? MakeRGBA(90, 90, 96) : MakeRGBA(200, 200, 210));
    uint8_t hub = m.Material("hub", MakeRGBA(60, 60, 64));
    for (int32_t z = 0; z < 8; z++)
        for (int32_t x = 0; x < 8; x++) {
            double dx = x + 0.5 - 4, dz = z + 0.5 - 4, r = std::sqrt(dx * dx + dz * dz);
            // Cuts the circle into sixteen sectors of 22.5 degrees and keeps whether the sector is
            // odd, which alternates around the tread.
            int32_t sector = static_cast<int32_t>(std::floor((std::atan2(dz, dx) + M_PI) * 8 / M_PI)) & 1;
            // Odd sectors of the chunky wheel lose their outermost cells. The cell centred 3.5
            // across and 1.5 down from the axis has r = 3.81 and lies in sector 9, so it goes; the
            // one at 1.5 and 3.5 lies in sector 10 and stays. The plain wheel keeps both.
            double outer = chunky && sector ? 3.7 : 4.0;
            if (r > outer) continue;
            for (int32_t y = 0; y < 4; y++) {
                tVoxelCell& c = m.At(x, y, z);
                if (r > 2.4) {
                    c.material = rubber;
                    c.shade = static_cast<uint8_t>(sector ? 8 : 5);
                } else {
                    // The hub is the four cells around the axis, at r = 0.71; the next ones, at
                    // 1.58, are already rim. The two outer faces are lighter than the inside.
                    c.material = r < 1.1 ? hub : rim;
                    c.shade = static_cast<uint8_t>(y == 0 || y == 3 ? 11 : 7);
                }
            }
        }
    return m;
}

// The file names are the model names of the cars file with folder and extension added, so both
// have to change together.
std::vector<tSampleModel> SampleModels() {
    std::vector<tSampleModel> out;
    for (const std::string& n : SampleCarNames()) out.push_back({"cars\\" + n + ".v3d", BuildCarModel(n)});
    for (const std::string& n : SampleWheelNames()) out.push_back({"wheels\\" + n + ".v3d", BuildWheelModel(n)});
    return out;
}

std::string CarsDatText() {
    // Paired by position with tSampleCar::handling; reordering one list without the other would
    // give values to the wrong keys.
    static const char* const kHandlingKeys[8] = {"power", "powerLow", "powerMid", "mass",
                                                 "grip",  "airDrag",  "airDragFlying", "turn"};
    std::string t =
        "; Quorvex cars: the wheels, every car with its own handling, and the starting grid.\n"
        "; airDrag is in ten-thousandths. Colours are rrggbb.\n\n";
    t += "[wheel]\nname = std\nmodel = std\nradius = 4\n\n";
    t += "[wheel]\nname = chunky\nmodel = chunky\nradius = 4\n\n";
    for (const tSampleCar& c : Cars()) {
        t += "[car]\nname = " + std::string(c.name) + "\nmodel = " + c.name + "\nwheel = " + c.wheel + "\n";
        // The same geometry as the voxel bodies, measured from the car's middle: axles at x 8 and
        // 24 of a length of 32 become -8 and 8, and wheels at y 1 and 15 are 7 away from the
        // centre line at 8.
        t += "length = 32\naxleFront = -8\naxleRear = 8\naxleHalfTrack = 7\naxleDrop = 2.5\n";
        t += "base = " + RGBAToHex(c.shape.body) + "\n";
        t += "paint = " + std::string(c.paints[0]) + "\npaint2 = " + c.paints[1] + "\npaint3 = " + c.paints[2] + "\n";
        t += "core = " + std::string(std::string(c.state) == "enabled" ? "1" : "0") + "\n";
        t += "state = " + std::string(c.state) + "\nspecial = " + c.special + "\nstats = " + c.stats + "\n";
        t += "engine = " + std::string(c.engine) + "\n" + c.engineExtra;
        t += "engineVolume = 0.35 0.9 0.8 0.4 0.3\n";
        for (int i = 0; i < 8; i++) t += std::string(kHandlingKeys[i]) + " = " + c.handling[i] + "\n";
        t += "\n";
    }
    // The grid names cars by hand, so renaming or removing a car in Cars() means changing this
    // line as well.
    t += "[grid]\ncars = hatch wedge truck van hatch wedge truck van\nstart = hatch wedge truck van\n";
    return t;
}

std::string WorldDatText() {
    return "; Quorvex world: what every car shares.\n\n"
           "[world]\ngravity = 400\nflyingDrag = 30\n\n"
           "[ramps]\npush = 1.5\nspeedFloor = 20\nspeedCap = 120\ncurve = 1\n\n"
           "[hits]\nbounce = 0.35\nrub = 0.3\nheat = 1\nfit = 1\nround = 0.5\n\n"
           "[walls]\nspinFrom = 140\nspinGrip = 0.6\n";
}

}  // namespace tools
