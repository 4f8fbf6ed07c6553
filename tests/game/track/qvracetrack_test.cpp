/*
 * Loads tracks from small made-up files and from the sample folder, then checks what tRaceTrack
 * answers about ground, mask, light, cells and route. Most tests write the files first, construct
 * the track and call Load until it returns true; queries come only after that. The terrain table
 * must be filled before a track is constructed, and the video driver is shared by all tests, so
 * the fixture sets both. Later tests cover the optional table file, loading in steps, J37 pictures
 * and vignettes, which are measured, not loaded.
 */
#include "game/track/qvracetrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/core/vedebug.h"
#include "engine/core/velz4.h"
#include "engine/core/vestream.h"
#include "engine/video/vevgadriver.h"
#include "support/testmachine.h"
#include "support/trackfiles.h"
#include "tools/j37encoder.h"
#include "tools/p37encoder.h"

using testing_support::ErrorOf;
using testing_support::tLogMark;
using testing_support::TestMachine;
using testing_support::tTinyTrack;

namespace {

// The world point whose map position is (gx, gy) in 8.8 units.
V3D AtMap(int32_t gx, int32_t gy) { return GroundAtPicture(float(gx) / 256, float(gy) / 256); }

// A machine with the sample terrain table and no screen to measure pictures against.
struct tTrackTest {
    TestMachine tm;
    // The terrains come first because the constructor of tRaceTrack throws without them. With no
    // driver there is no screen size to fall short of, so a 3x3 picture is accepted.
    tTrackTest() {
        testing_support::LoadSampleTerrains(tm);
        SetVideoDriver(nullptr);
    }
    // Writes the files, then loads them in one call. The null slot of size 0 leaves the track to
    // find its own memory.
    std::unique_ptr<tRaceTrack> Load(const tTinyTrack& t) {
        testing_support::WriteTinyTrack(tm, t);
        auto track = std::make_unique<tRaceTrack>("tracks\\" + t.name, nullptr, 0, false);
        EXPECT_TRUE(track->Load(kUnlimitedBudget));
        return track;
    }
};

// Values run row by row, so cell (x, y) is entry y * 3 + x: cell (1, 1) has height 50 and mud. All
// nine heights and terrains differ, so a wrong cell gives a wrong answer.
tTinyTrack ThreeByThree() {
    tTinyTrack t;
    t.width = t.height = 3;
    t.heights = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    t.terrain = {terTarmac, terGrass, terWater, terSand, terMud, terOil, terKerb, terDirt, terIce};
    t.zero = 12;
    return t;
}

// A stored height h becomes z = -(h + zero) / 6, since up is negative and there are 6 steps to a
// world unit.
TEST(RaceTrackQueries, HeightsOnATinyMap) {
    tTrackTest test;
    std::unique_ptr<tRaceTrack> track = test.Load(ThreeByThree());
    ASSERT_EQ(track->Zero(), 12);
    struct tCase {
        const char* what;
        int32_t gx, gy;
        float z;
    };
    // In "inside, bilinear" the point is column 1.5, row 0.25: row 0 gives 25, row 1 gives 55, and
    // 25 + 0.25 * 30 = 32.5. Past the last column the two missing samples count as +256 steps, a
    // deep pit, against -(30 + 12) = -42 and -(60 + 12) = -72. The negative position uses column
    // 0: 10 + 0.25 * 30 = 17.5.
    const tCase cases[] = {
        {"a cell corner", 256, 256, -(50 + 12) / 6.0f},
        {"inside, bilinear", 384, 64, -(32.5f + 12) / 6.0f},
        {"the last column samples a pit past it", 640, 128, (256 + 256 - 42 - 72) / 4.0f / 6.0f},
        {"the last corner cell", 512, 512, -(90 + 12) / 6.0f},
        {"a negative position clamps to cell 0", -300, 64, -(17.5f + 12) / 6.0f},
        {"off the map", 2560, 2560, 256 / 6.0f},
    };
    for (const tCase& c : cases) EXPECT_NEAR(track->HeightAtWorld(AtMap(c.gx, c.gy)), c.z, 1e-4) << c.what;
    // The answers off the map, query by query.
    V3D off = AtMap(2560, 2560);
    // Starts at 1 so that the 0 expected below proves that the failed query wrote to it.
    float z = 1;
    int32_t kind = 0;
    EXPECT_EQ(track->TerrainAtWorld(off), terDirt);  // 1, not 0
    EXPECT_FALSE(track->OnTerrainMap(off));
    EXPECT_FALSE(track->HeightAndTerrainAt(off, kind, z));
    EXPECT_EQ(kind, terDirt);
    EXPECT_EQ(z, 0);
    EXPECT_FALSE(track->TryHeightAt(off, z));
    // HeightAtWorld clamps this same negative position to cell 0, but TryHeightAt refuses it.
    EXPECT_FALSE(track->TryHeightAt(AtMap(-300, 64), z));
    // On the map: the nearest cell's terrain, the bilinear height.
    V3D in = AtMap(384 + 10, 64);
    // Column 394 / 256 = 1.54 rounds to 2, so the terrain is that of cell (2, 0), while the height
    // still blends columns 1 and 2.
    ASSERT_TRUE(track->HeightAndTerrainAt(in, kind, z));
    EXPECT_EQ(kind, terWater);  // nearest cell (2, 0)
    EXPECT_FLOAT_EQ(z, track->HeightAtWorld(in));
    EXPECT_TRUE(track->TryHeightAt(in, z));
    // 300 / 256 = 1.17 rounds to 1 on both axes: the mud in the middle.
    EXPECT_EQ(track->TerrainAtWorld(AtMap(300, 300)), terMud);
    EXPECT_TRUE(track->RoadAt(AtMap(0, 0)));
    EXPECT_FALSE(track->RoadAt(AtMap(256, 0)));
    // Cell (0, 2) is entry 6, the kerb.
    EXPECT_FLOAT_EQ(track->TerrainRecordAtWorld(AtMap(0, 512)).friction, TerrainRecord(terKerb).friction);
}

// An even slope has the same gradient wherever it is measured, so the answers of NormalAt and
// GroundPlaneAt can be compared directly.
TEST(RaceTrackQueries, SlopesEdgesAndTheView) {
    tTrackTest test;
    tTinyTrack t;
    t.width = t.height = 64;
    t.heights.resize(64 * 64);
    for (int32_t y = 0; y < 64; y++)
        for (int32_t x = 0; x < 64; x++) t.heights[size_t(y * 64 + x)] = uint8_t(2 * x);  // rises along map x
    std::unique_ptr<tRaceTrack> track = test.Load(t);
    // Map x runs along world (1, -1): z falls that way, 2 steps a cell.
    V3D p = AtMap(32 * 256, 32 * 256);
    V3D n = track->NormalAt(p, 4);
    // Two steps a cell make 2 / 6 of a world unit, negative because rising ground has falling z.
    // The factors of 0.707107 below split the slope along map x between world x and y.
    float perUnit = -2 / 6.0f * 256 * TrackView().r0;  // dz per world unit along map x
    EXPECT_NEAR(n.x, perUnit * 0.707107f, 0.01f);
    EXPECT_NEAR(n.y, -perUnit * 0.707107f, 0.01f);
    float z;
    V3D slope;
    track->GroundPlaneAt(p, z, slope);
    EXPECT_FLOAT_EQ(z, track->HeightAtWorld(p));
    EXPECT_NEAR(slope.x, n.x, 1e-3);
    EXPECT_NEAR(slope.y, n.y, 1e-3);
    // The edge: the band ends 8 cells inside the first and last cells.
    float dx, dy;
    // The band ends at column 63 - 8 = 55, 23 cells from column 32, against 24 to the low side at
    // 8. Row 32 is just as near its own high border, and the tie goes to x. The distance is
    // negative inside the band, and dx, dy point towards the border.
    EXPECT_EQ(track->DistanceToEdge(p, dx, dy), -23);  // nearest the high map x border
    EXPECT_NEAR(dx, 0.707107f, 1e-5);
    EXPECT_NEAR(dy, -0.707107f, 1e-5);
    // Column 2 lies 6 cells outside the band's start at 8, so the distance is positive and the
    // direction turns round to the low x side.
    float d = track->DistanceToEdge(AtMap(2 * 256, 32 * 256), dx, dy);
    EXPECT_EQ(d, std::round(6 * 256 * TrackView().r0));
    EXPECT_NEAR(dx, -0.707107f, 1e-5);
    EXPECT_NEAR(dy, 0.707107f, 1e-5);
    // Row 63 is 8 cells past row 55. Map y runs along world (1, 1), hence two positive parts.
    EXPECT_GT(track->DistanceToEdge(AtMap(32 * 256, 63 * 256), dx, dy), 0);
    EXPECT_NEAR(dx, 0.707107f, 1e-5);
    EXPECT_NEAR(dy, 0.707107f, 1e-5);
    std::unique_ptr<tRaceTrack> vignette = tRaceTrack::CreateVignette("title\\x\\v");
    // A vignette has no edge to run into: it answers with a huge negative distance, and does so
    // before any of its files are read.
    EXPECT_EQ(vignette->DistanceToEdge(p, dx, dy), -1e30f);
    // The view: height lifts a point up the picture.
    EXPECT_EQ(track->ProjectToPicture(AtMap(10 * 256, 20 * 256)).x, 10);
    EXPECT_EQ(track->ProjectToPicture(AtMap(10 * 256, 20 * 256)).y, 20);
    V3D up = AtMap(10 * 256, 20 * 256);
    up.z = -10;
    // 10 units of height cover 10 * 0.866 = 8.66 rows, rounded to 9.
    EXPECT_EQ(track->ProjectToPicture(up).y, 20 - 9);
}

// The top byte of a picture's pixel is its mask: 64 plus the number of rows the pixel stands above
// its ground. The test writes such pixels by hand after the load.
TEST(RaceTrackQueries, MaskLiquidSurfacesAndLight) {
    tTrackTest test;
    tTinyTrack t;
    t.width = 32;
    t.height = 48;
    t.terrain.assign(32 * 48, terGrass);
    for (int32_t y = 20; y < 30; y++)
        for (int32_t x = 0; x < 32; x++) t.terrain[size_t(y * 32 + x)] = terWater;
    std::unique_ptr<tRaceTrack> track = test.Load(t);
    // The track's own page, not a copy, so the edits below reach the queries that follow.
    tPage& picture = *track->Picture();
    // A water surface 5 rows up over the ground row 24 of column 8 (the rest of the column stands
    // taller); a wall in front of column 4.
    for (int32_t y = 0; y < 48; y++) picture.Row(y)[8] = (uint32_t(100) << 24) | 0x808080u;
    // Row 19 with 5 rows of height stands over ground row 19 + 5 = 24, which is water. The other
    // pixels of the column have 100 - 64 = 36 rows, so none of them can stand over row 24.
    picture.Row(19)[8] = (uint32_t(64 + 5) << 24) | 0x2040C0u;
    picture.Row(30)[4] = (uint32_t(64 + 12) << 24) | 0x808080u;
    V3D ground = AtMap(8 * 256, 24 * 256);
    float z;
    ASSERT_TRUE(track->LiquidSurfaceAt(ground, z));
    EXPECT_NEAR(z, -5 / 0.866025f, 1e-4);
    EXPECT_TRUE(track->InWaterAt(ground, z));
    EXPECT_TRUE(track->InLiquidAt(ground, z));
    EXPECT_FALSE(track->InSandAt(ground, z));
    // Ground row 4 lies outside the water rows 20 to 29.
    EXPECT_FALSE(track->InWaterAt(AtMap(8 * 256, 4 * 256), z));
    // MaskAt gives the raw byte, 64 + 5. Positions outside the picture give 0, here one column
    // before the first and one row after the last.
    EXPECT_EQ(track->MaskAt(8, 19), 69);
    EXPECT_EQ(track->MaskAt(-1, 19), 0);
    EXPECT_EQ(track->MaskAt(8, 48), 0);
    // Hidden: a point 3 rows up whose pixel the wall covers with 12 rows; not hidden 20 rows up.
    V3D low = AtMap(4 * 256, 33 * 256);
    // Ground row 33 less 3 rows is picture row 30, where the wall's 12 rows beat the point's 3.
    // Raised by 20 rows the point falls on row 13 instead, where the mask is 64 and covers
    // nothing.
    low.z = -3 / 0.866025f;
    EXPECT_TRUE(track->MaskCovers(low));
    low.z = -20 / 0.866025f;
    EXPECT_FALSE(track->MaskCovers(low));
    // Light: 128 leaves a colour alone; the inverse takes the light away again.
    tPage8& light = *track->Light();
    // One light byte serves 2x2 pixels, so pixel (6, 5) reads column 3 of row 2. 192 / 128 = 1.5
    // turns 100 into 150 and 40 into 60, and would turn 200 into 300.
    light.Row(2)[3] = 192;
    light.Row(2)[4] = 0;
    RGBA c = MakeRGBA(100, 200, 40, 17);
    RGBA lit = track->LightColour(6, 5, c);
    EXPECT_EQ(lit.r, 150);
    EXPECT_EQ(lit.g, 255);  // capped
    EXPECT_EQ(lit.b, 60);
    // Alpha passes through unlit.
    EXPECT_EQ(lit.a, 17);
    // Only red is compared: green was capped at 255 and would come back as 170, not 200.
    EXPECT_EQ(track->RemoveLight(6, 5, lit).r, 100);
    EXPECT_TRUE(RGBAEqual(track->LightColour(0, 0, c), c));
    // Column 500 is outside the light map, and the colour comes back as it was.
    EXPECT_TRUE(RGBAEqual(track->LightColour(500, 0, c), c));
    // Light of 0 cannot be divided out, so the colour is returned unchanged.
    EXPECT_TRUE(RGBAEqual(track->RemoveLight(8, 5, c), c));  // a byte of 0
}

// TerrainDwordBad tests four terrain ids at once and must say yes when at least one is over 20.
TEST(RaceTrackLoad, TheTerrainCheckAgreesWithAByteByByteTest) {
    for (uint32_t b = 0; b < 256; b++) {
        EXPECT_EQ(TerrainDwordBad(b * 0x01010101u), b > 20) << b;
        for (int k = 0; k < 4; k++) {
            // Puts b in byte k and the valid id 5 in the other three. A carry from one byte into
            // the next would show as a wrong answer for some b and k.
            uint32_t v = (0x05050505u & ~(0xFFu << (8 * k))) | (b << (8 * k));
            EXPECT_EQ(TerrainDwordBad(v), b > 20) << b << " at " << k;
        }
    }
}

// Each edit spoils one thing in a default 8x8 track, and the message must name the file and the
// fault.
TEST(RaceTrackLoad, MistakesInTheMapsStopTheLoad) {
    tTrackTest test;
    struct tCase {
        const char* what;
        std::function<void(tTinyTrack&)> edit;
        std::string message;
    };
    // Index 2 * 8 + 5 is column 5, row 2. The id at 7,7 is the very last byte of the map, where a
    // check that stops short would miss it. A missing zero= is refused with the same message as a
    // wrong quantity, although the three values it quotes are right.
    const tCase cases[] = {
        {"terrain id 21", [](tTinyTrack& t) { t.terrain.assign(8 * 8, terGrass), t.terrain[2 * 8 + 5] = 21; },
         "tracks\\tinyt.p37: terrain id 21 at 5,2, the highest is 20"},
        {"the last byte of a row", [](tTinyTrack& t) { t.terrain.assign(8 * 8, terGrass), t.terrain[7 * 8 + 7] = 200; },
         "tracks\\tinyt.p37: terrain id 200 at 7,7, the highest is 20"},
        {"no heights meta", [](tTinyTrack& t) { t.heightsMeta = "quantity=depth\r\nunit=world\r\nscale=6\r\nzero=0\r\n"; },
         "tracks\\tinyh.p37 does not say it is heights at 6 steps a world unit (quantity=depth unit=world scale=6)"},
        {"no zero", [](tTinyTrack& t) { t.heightsMeta = "quantity=height\r\nunit=world\r\nscale=6\r\n"; },
         "tracks\\tinyh.p37 does not say it is heights at 6 steps a world unit (quantity=height unit=world scale=6)"},
        {"zero past 8192", [](tTinyTrack& t) { t.zero = -9000; }, "tracks\\tinyh.p37: zero=-9000 is past 8192 steps"},
    };
    for (const tCase& c : cases) {
        tTinyTrack t;
        c.edit(t);
        testing_support::WriteTinyTrack(test.tm, t);
        EXPECT_EQ(ErrorOf([] { tRaceTrack("tracks\\tiny", nullptr, 0, false).Load(kUnlimitedBudget); }), c.message)
            << c.what;
    }
    // Sizes that do not match.
    tTinyTrack t;
    // Writes a good track again, then replaces only its height map with one of 8x9. The meta is
    // correct, so the size is the one thing left to complain about.
    testing_support::WriteTinyTrack(test.tm, t);
    auto other = tPage8::Create(8, 9);
    test.tm.folder.Write("tracks/tinyh.p37", [&] {
        tMeta meta;
        meta.ParseText("quantity=height\nunit=world\nscale=6\nzero=0\n");
        tP37EncodeOptions o;
        o.meta = &meta;
        tBytes b = EncodeP37(*other, o);
        return std::string(b.begin(), b.end());
    }());
    EXPECT_EQ(ErrorOf([] { tRaceTrack("tracks\\tiny", nullptr, 0, false).Load(kUnlimitedBudget); }),
              "HeightMap dims do not match background");
    // Empties the terrain table, after which the constructor itself throws, before any Load. This
    // has to stay last, since no track can be made in this test afterwards.
    InitTerrainTypes();
    EXPECT_EQ(ErrorOf([] { tRaceTrack("tracks\\tiny", nullptr, 0, false); }),
              "A track needs the terrains: call loadTerrains first.");
}

// These rules are applied by the constructor, so no Load is needed. They need a driver, which
// gives the screen's size.
TEST(RaceTrackLoad, PictureSizeRules) {
    tTrackTest test;
    auto driver = std::make_unique<tVGADriver>();
    driver->width = 320;
    driver->height = 240;
    SetVideoDriver(std::move(driver));
    // Writes a track of the given size and returns the constructor's error, empty when it is
    // accepted.
    auto sized = [&](int32_t w, int32_t h) {
        tTinyTrack t;
        t.width = w;
        t.height = h;
        t.light = false;
        testing_support::WriteTinyTrack(test.tm, t);
        return ErrorOf([] { tRaceTrack("tracks\\tiny", nullptr, 0, false); });
    };
    // Being narrower than the screen is enough to be refused, even with the height right.
    EXPECT_EQ(sized(300, 240), "track tiny is 300x240: smaller than the 320x240 screen");
    // 1300 / 128 is 10.2, rounded up to 11 chunks each way, and 11 * 11 = 121.
    EXPECT_EQ(sized(1300, 1300), "track tiny is 1300x1300: 121 chunks of 128, over 100");
    // A picture of exactly the screen's size is allowed.
    EXPECT_EQ(sized(320, 240), "");
    // The driver outlives this test unless it is taken away here.
    SetVideoDriver(nullptr);
}

// Marks are kept for cells of 8x8 pixels, so this 24x16 picture has 3x2 of them. A mark depends on
// the terrain under the ground point of each pixel, not on the terrain at the pixel itself.
TEST(RaceTrackLoad, CellMarksFollowTheMaskOverLiquids) {
    tTrackTest test;
    tTinyTrack t;
    t.width = 24;
    t.height = 16;
    t.terrain.assign(24 * 16, terGrass);
    // Water starts at column 8, a cell border, so cell column 0 has none and the other two have
    // nothing else.
    for (int32_t y = 0; y < 16; y++)
        for (int32_t x = 8; x < 24; x++) t.terrain[size_t(y * 24 + x)] = terWater;
    testing_support::WriteTinyTrack(test.tm, t);
    tRaceTrack track("tracks\\tiny", nullptr, 0, false);
    ASSERT_TRUE(track.Load(kUnlimitedBudget));
    // The tiny picture's mask is 64 + 0 everywhere: each pixel stands over its own cell.
    EXPECT_EQ(track.CellMark(0, 0), cmMasked);
    EXPECT_EQ(track.CellMark(1, 0), cmMasked | cmSomeLiquid | cmAllLiquid);
    EXPECT_EQ(track.CellMark(2, 1), cmMasked | cmSomeLiquid | cmAllLiquid);
    // A pixel of the water's cell whose ground lies off the map, and a cell with no mask.
    test.tm.folder.Write("tracks/tiny.p37", [&] {
        auto p = tPage::CreateSize(24, 16, false);
        for (int32_t y = 0; y < 16; y++)
            for (int32_t x = 0; x < 24; x++) p->Row(y)[x] = y >= 8 && x >= 16 ? 0 : 0x40000000u;
        // The pixel belongs to cell (1, 0). With its ground off the map it is not over liquid, so
        // that cell loses cmAllLiquid and keeps cmSomeLiquid.
        p->Row(3)[9] = 0x54000000u;  // 20 rows up: its ground row 23 is past the map
        tBytes b = EncodeP37(*p, 32, tP37EncodeOptions{});
        return std::string(b.begin(), b.end());
    }());
    // Marks are worked out during a load, so the new picture needs a new track.
    tRaceTrack again("tracks\\tiny", nullptr, 0, false);
    ASSERT_TRUE(again.Load(kUnlimitedBudget));
    EXPECT_EQ(again.CellMark(0, 0), cmMasked);
    EXPECT_EQ(again.CellMark(1, 0), cmMasked | cmSomeLiquid);
    EXPECT_EQ(again.CellMark(2, 1), 0);
}

// ---- level tables ----

struct tTables {
    uint16_t version = 2;
    // Added to the true sizes of the three files; 0 makes the table match them.
    int32_t terrainDelta = 0, pictureDelta = 0, levelDelta = 0;
    // The defaults fit the tiny 8x8 track, which makes a single cell.
    uint16_t layersW = 8, layersH = 8, across = 1, down = 1;
    // The byte stored for each cell. CellMark gives it back unchanged when the tables are
    // accepted.
    uint8_t mark = 0x5;
    // Kept apart from bannerTable so that the count can be made to disagree with the level.
    uint32_t banners = 0;
    tBytes bannerTable;
    uint32_t bannerTableSize = UINT32_MAX;  // as the table's length unless set
};

// Appends the n lowest bytes of v, lowest first, so the file is the same on any machine.
void Le(tBytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; i++) b.push_back(uint8_t(v >> (8 * i)));
}

// Builds the table file for the track now in the folder. It measures that track's files, so the
// track must be written first, and a table made before a rewrite may no longer match.
std::string TablesFile(TestMachine& tm, const tTables& t) {
    auto size = [&](const std::string& f) { return uint32_t(tm.folder.Read(f).size()); };
    tBytes h;
    Le(h, t.version, 2);
    Le(h, 0, 2);
    // A negative delta wraps round in unsigned arithmetic and so subtracts: adding uint32_t(-1)
    // makes the size one less.
    Le(h, size("tracks/tinyt.p37") + uint32_t(t.terrainDelta), 4);
    Le(h, size("tracks/tiny.p37") + uint32_t(t.pictureDelta), 4);
    Le(h, size("tracks/tiny.lvl") + uint32_t(t.levelDelta), 4);
    Le(h, t.layersW, 2);
    Le(h, t.layersH, 2);
    Le(h, t.across, 2);
    Le(h, t.down, 2);
    Le(h, t.banners, 4);
    uint32_t tableSize = t.bannerTableSize == UINT32_MAX ? uint32_t(t.bannerTable.size()) : t.bannerTableSize;
    Le(h, tableSize, 4);
    tMemoryStream s;
    tChunkWriter w(s, "LT37");
    w.WriteChunk('H', h.data(), uint32_t(h.size()));
    // The marks are as many as the header says, even when across is wrong, so that case differs
    // from the layers and not from its own header.
    tBytes marks(size_t(t.across) * t.down, t.mark), packed;
    LZ4CompressBlock(marks, LZ4DefaultConfig(), packed);
    w.WriteChunk('C', packed.data(), uint32_t(packed.size()));
    // Without banners there is no B chunk at all.
    if (tableSize > 0) {
        tBytes table = t.bannerTable;
        table.resize(tableSize);
        LZ4CompressBlock(table, LZ4DefaultConfig(), packed);
        w.WriteChunk('B', packed.data(), uint32_t(packed.size()));
    }
    tBytes out;
    s.ToBytes(out);
    return std::string(out.begin(), out.end());
}

// One banner of the table: its rectangle and columns of two runs of the given coverage.
tBytes BannerTable(int32_t x, int32_t y, int32_t w, int32_t h, int32_t runRow, int32_t runLength) {
    // Sizes for a banner 2 wide with runs of 2: 16 bytes of rectangle, 4 for the column count,
    // then 16 + 3 for each column, 58 in all.
    tBytes b;
    for (int32_t v : {x, y, w, h}) Le(b, uint32_t(v), 4);
    Le(b, uint32_t(w), 4);
    // Each column has a run at runRow with runLength bytes of coverage and a second, one byte
    // long, three rows below. All four numbers come before the coverage bytes.
    for (int32_t c = 0; c < w; c++) {
        Le(b, uint32_t(runRow), 4);
        Le(b, uint32_t(runRow + 3), 4);
        Le(b, uint32_t(runLength), 4);
        Le(b, 1, 4);
        for (int32_t i = 0; i < runLength; i++) b.push_back(32);
        b.push_back(32);
    }
    return b;
}

// A table file saves work but is never required: when it does not fit the track, the load says why
// in the log and works the tables out itself.
TEST(RaceTrackLoad, LevelTablesAreReadOrWorkedOut) {
    tTrackTest test;
    const std::string banner = "[banner]\nx=[1]\ny=[1]\nscale=[1]\nslope=[0]\ncells=[1]\nr=[9]\ng=[9]\nb=[9]\n";
    // Writes the track anew with the given level text. This changes the level's size, so
    // TablesFile is always called after it.
    auto setUp = [&](const std::string& levelExtra) {
        tTinyTrack t;
        t.level = testing_support::MinimalLevel(levelExtra);
        testing_support::WriteTinyTrack(test.tm, t);
    };
    // Accepted tables: the marks are taken as they are and the checks of the maps are spared.
    setUp("");
    test.tm.folder.Write("tracks/tinyd.dat", TablesFile(test.tm, tTables{}));
    {
        tLogMark log;
        tRaceTrack track("tracks\\tiny", nullptr, 0, false);
        ASSERT_TRUE(track.Load(kUnlimitedBudget));
        EXPECT_TRUE(track.TablesRead());
        EXPECT_EQ(track.CellMark(0, 0), 0x5);
        // The line appears when the terrain ids are gone through; its absence shows that accepted
        // tables spared that step.
        EXPECT_FALSE(log.Has("terrain ids checked"));
    }
    struct tCase {
        const char* what;
        std::string levelExtra;
        std::function<void(tTables&)> edit;
        std::string reason;
    };
    // The picture is 8x8, so a banner at x 5 with width 6 would end at 11. With 4 rows from row 1,
    // a second run at row 3 + 3 = 6 is past the end. Cutting the table to 30 bytes stops it inside
    // the first column, which starts at byte 20 and needs 16 for its numbers alone.
    const tCase cases[] = {
        {"another version", "", [](tTables& t) { t.version = 3; }, "version 3, the game reads 2"},
        {"a picture one byte longer", "", [](tTables& t) { t.pictureDelta = 1; }, "worked out from other files"},
        {"another level", "", [](tTables& t) { t.levelDelta = -1; }, "worked out from other files"},
        {"another terrain map", "", [](tTables& t) { t.terrainDelta = 4; }, "worked out from other files"},
        {"other layers", "", [](tTables& t) { t.layersW = 9; }, "for layers of another size"},
        {"cell counts that disagree", "", [](tTables& t) { t.across = 2; },
         "damaged: tables 2x1 cells; the layers make 1x1"},
        {"a banner the level has not", "", [](tTables& t) { t.banners = 1, t.bannerTable = BannerTable(1, 1, 2, 7, 1, 2); },
         "damaged: 1 banners for a level of 0"},
        {"a banner outside the picture", banner, [](tTables& t) { t.banners = 1, t.bannerTable = BannerTable(5, 1, 6, 7, 1, 2); },
         "damaged: banner 0 lies outside the picture"},
        {"a run past its column", banner, [](tTables& t) { t.banners = 1, t.bannerTable = BannerTable(1, 1, 2, 4, 3, 2); },
         "damaged: banner 0 column 0 runs past its rows"},
        {"a table that ends early", banner,
         [](tTables& t) { t.banners = 1, t.bannerTable = BannerTable(1, 1, 2, 7, 1, 2), t.bannerTable.resize(30); },
         "damaged: the banners' table ends early"},
        {"a table longer than its fields", banner,
         [](tTables& t) { t.banners = 1, t.bannerTable = BannerTable(1, 1, 2, 7, 1, 2), t.bannerTable.resize(t.bannerTable.size() + 3); },
         "damaged: the banners' table is 61 bytes, its fields take 58"},
    };
    for (const tCase& c : cases) {
        setUp(c.levelExtra);
        tTables tables;
        c.edit(tables);
        test.tm.folder.Write("tracks/tinyd.dat", TablesFile(test.tm, tables));
        tLogMark log;
        tRaceTrack track("tracks\\tiny", nullptr, 0, false);
        // The load must succeed in spite of the refused file.
        ASSERT_TRUE(track.Load(kUnlimitedBudget)) << c.what;
        EXPECT_FALSE(track.TablesRead()) << c.what;
        EXPECT_TRUE(log.Has("track: tracks\\tinyd.dat is " + c.reason + ": its tables are worked out"))
            << c.what << "\n" << log.Text();
        EXPECT_EQ(track.CellMark(0, 0), cmMasked) << c.what;  // worked out from the picture
    }
    // A table that is good: the banner's columns come from it.
    setUp(banner);
    tTables good;
    good.banners = 1;
    good.bannerTable = BannerTable(1, 1, 2, 7, 1, 2);
    test.tm.folder.Write("tracks/tinyd.dat", TablesFile(test.tm, good));
    tRaceTrack track("tracks\\tiny", nullptr, 0, false);
    ASSERT_TRUE(track.Load(kUnlimitedBudget));
    EXPECT_TRUE(track.TablesRead());
    ASSERT_EQ(track.Signs().Count(), 1);
    // The width of 2 is the table's own number, as is the row below: the second run starts at 1 +
    // 3 = 4.
    EXPECT_EQ(track.Signs().fields[0].rect.w, 2);
    EXPECT_EQ(track.Signs().fields[0].columns[1].edge[1].firstRow, 4);
}

// ---- the sample tracks ----

TEST(SampleTracks, LoadAndAnswerAlongTheWholeLoop) {
    // Each sample track gets its own machine, so files of one cannot answer for the other.
    for (const char* name : {"track11", "canyon"}) {
        tTrackTest test;
        testing_support::InstallSampleTrack(test.tm, name);
        tLogMark log;
        tRaceTrack track(std::string("tracks\\") + name, nullptr, 0, false);
        ASSERT_TRUE(track.Load(kUnlimitedBudget)) << name;
        // These two lines show that the ids were checked and the marks worked out from the maps,
        // not taken from a table file.
        EXPECT_TRUE(log.Has("terrain ids checked")) << name;
        EXPECT_TRUE(log.Has("cells marked")) << name;
        const tLevel& level = *track.Level();
        const tTrackRoute& route = track.Route();
        ASSERT_GT(route.NodeCount(), 50) << name;
        EXPECT_EQ(route.NodeCount(), static_cast<int32_t>(level.route.size()));
        // Every node locates on its own segment at its own distance.
        for (int32_t i = 0; i < route.NodeCount(); i++) {
            tRoutePos p;
            ASSERT_TRUE(route.Locate(route.NodePos(i).position, p));
            EXPECT_NEAR(p.distSq, 0, 1e-3) << name << " node " << i;
            // The remainder turns a distance of a whole lap back into 0, since the route is a loop
            // and its end is also its start.
            EXPECT_NEAR(std::fmod(p.distance, route.Length()), route.DistanceAtNode(i), 0.01f) << name << " node " << i;
        }
        // Round the lap in steps of 25: on the road (or in its water), with the ground under it.
        tRoutePos start;
        ASSERT_TRUE(route.Locate(route.NodePos(0).position, start));
        int32_t onRoad = 0, steps = 0;
        // The start is node 0 at distance 0, so the distance after advancing must equal d itself.
        for (float d = 0; d < route.Length(); d += 25, steps++) {
            tRoutePoint q;
            ASSERT_TRUE(route.Advance(start, d, q));
            EXPECT_NEAR(q.pos.distance, d, 0.05f);
            EXPECT_TRUE(track.OnTerrainMap(q.position));
            float dx, dy;
            // Negative means inside the edge band.
            EXPECT_LT(track.DistanceToEdge(q.position, dx, dy), 0) << name;
            int32_t kind;
            float z;
            ASSERT_TRUE(track.HeightAndTerrainAt(q.position, kind, z));
            // Up is negative, so the road stands above height 0 all the way round.
            EXPECT_LT(z, 0);
            // Road, or what lies across it: water, mud, sand.
            onRoad += TerrainRecord(kind).road || TerrainRecord(kind).splash || kind == terSand;
            if (!(TerrainRecord(kind).road || TerrainRecord(kind).splash || kind == terSand))
                ADD_FAILURE() << name << " at " << d << ": " << TerrainName(kind);
            // Tests a point 6 units above the ground, where z is less by 6. The picture must not
            // hide it.
            EXPECT_FALSE(track.MaskCovers(MakeV3D(q.position.x, q.position.y, z - 6))) << name << " at " << d;
        }
        EXPECT_GE(onRoad, steps - 2) << name;
        // The gates of the checkpoints lie on the route, the first at the finish line.
        ASSERT_GE(level.checkpoints.size(), 4u);
        EXPECT_EQ(level.checkpoints[0].node, 0);
        EXPECT_TRUE(level.hasFinish);
        V3D mid = MakeV3D((level.finishX0 + level.finishX1) / 2, (level.finishY0 + level.finishY1) / 2, 0);
        tRoutePos atLine;
        route.Locate(mid, atLine);
        // The middle of the finish line lies less than 2 units from the route, as the distance is
        // squared.
        EXPECT_LT(atLine.distSq, 4.0f);
        // The start grid stands on the road behind the line.
        for (const tSpawnPoint& s : level.spawns) EXPECT_TRUE(track.RoadAt(MakeV3D(float(s.x), float(s.y), 0))) << name;
        // Fixed props, solids, fences and trees are found where the level puts them.
        const tFixedProps& props = track.FixedProps();
        ASSERT_GT(props.Count(), 20);
        // FindAt takes y before x. A prop found at the centre is enough; its number is not
        // compared, as props may overlap.
        for (int32_t i = 0; i < props.Count(); i++)
            EXPECT_GE(props.FindAt(0, props.props[size_t(i)].cy, props.props[size_t(i)].cx), 0) << name << " prop " << i;
        const tSolids& solids = track.Solids();
        ASSERT_GT(solids.Count(), 10);
        for (int32_t i = 0; i < solids.Count(); i++) {
            const tSolid& s = solids.solids[size_t(i)];
            float cx = 0, cy = 0;
            // The mean of the corners, which lies inside a convex polygon.
            for (int32_t k = 0; k < s.polyCount; k++) cx += s.x[k] / float(s.polyCount), cy += s.y[k] / float(s.polyCount);
            EXPECT_TRUE(solids.Inside(i, cx, cy)) << name << " solid " << i;
        }
        for (int32_t i = 0; i < track.Fences().Count(); i++) {
            const tFence& f = track.Fences().fences[size_t(i)];
            // The fence's middle: its start plus half its length along its direction. The grid
            // cell there must list the fence.
            int32_t cell = track.Fences().grid.CellAt(f.x + f.dx * float(f.length) / 2, f.y + f.dy * float(f.length) / 2);
            bool listed = false;
            for (const int32_t* it = track.Fences().grid.Begin(cell); it != track.Fences().grid.End(cell); ++it)
                listed = listed || *it == i;
            EXPECT_TRUE(listed) << name << " fence " << i;
        }
        const tCanopyGrid& canopy = track.Canopy();
        ASSERT_EQ(canopy.Count(), static_cast<int32_t>(level.trees.size()));
        for (const tTreePlace& t : level.trees) {
            float z;
            ASSERT_TRUE(canopy.CanopyHeight(float(t.x), float(t.y), false, z)) << name;
            float ground = track.HeightAtWorld(MakeV3D(float(t.x), float(t.y), 0));
            // Height over the ground is ground - z because z falls upwards.
            EXPECT_NEAR(ground - z, float(t.top), 3.0f) << name;  // the noise moves the leaves a little
            // Halfway between base and top is well within the leaves.
            EXPECT_TRUE(canopy.InLeaves(MakeV3D(float(t.x), float(t.y), ground - float(t.base + t.top) / 2)));
        }
        // The start sign carries the track's name.
        EXPECT_GT(track.Signs().Count(), 0);
        EXPECT_EQ(track.SignCloth(), 0);
    }
}

// The track is built inside memory handed in by the caller, loaded in many small steps, and then
// reloaded in the same place.
TEST(SampleTracks, StepsInASlotAndAgainInPlace) {
    tTrackTest test;
    testing_support::InstallSampleTrack(test.tm, "track11");
    // The standard race-track block: a 1280 x 1280 picture, its terrain, cells, 64 KB for the
    // picture file and the light map.
    const uint32_t block = 1638400 * 4 + 1638400 + 51200 + 65536 + 409600;
    // Declared before the tracks that use it, so it is freed after them. The track does not own
    // it, as OwnsSlot shows below.
    std::vector<uint8_t> slot(block);
    tLogMark log;
    auto track = std::make_unique<tRaceTrack>("tracks\\track11", slot.data(), block, false);
    // The picture file is too big for its part of the slot. This is logged and the load still
    // completes.
    EXPECT_TRUE(log.Has("more than the 65536 of its part of the slot"));
    float progress = 0;
    int32_t steps = 0;
    // Progress may stand still between steps but must not go back. The limit of 10000 keeps a load
    // that never ends from hanging the test.
    while (!track->Load(1)) {
        EXPECT_GE(track->Progress(), progress);
        progress = track->Progress();
        ASSERT_LT(++steps, 10000);
    }
    EXPECT_GT(steps, 4);
    EXPECT_EQ(track->Progress(), 1);
    EXPECT_FALSE(track->OwnsSlot());
    // The picture's pixels lie at the very start of the slot.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(track->Picture()->pixels), slot.data());
    // A track loaded in one go without a slot serves as the reference. The strides of 37 and 11
    // only sample its mask, to save time.
    tRaceTrack whole("tracks\\track11", nullptr, 0, false);
    ASSERT_TRUE(whole.Load(kUnlimitedBudget));
    for (int32_t y = 0; y < whole.MaskHeight(); y += 37)
        for (int32_t x = 0; x < whole.MaskWidth(); x += 11) ASSERT_EQ(whole.MaskAt(x, y), track->MaskAt(x, y));
    // Noted before the move below, after which track is empty. The same address and light byte
    // afterwards show that the maps stayed where they were.
    tPage8* heights = track->Heights();
    uint8_t lightByte = track->Light()->Row(100)[100];
    std::unique_ptr<tRaceTrack> again = tRaceTrack::RecreateInPlace(std::move(track));
    EXPECT_TRUE(log.Has("track: track11 reloaded where it was, its height and light maps kept"));
    // The maps are kept, but the recreated track still has to go through Load before it answers.
    ASSERT_TRUE(again->Load(kUnlimitedBudget));
    EXPECT_EQ(again->Heights(), heights);
    EXPECT_EQ(again->Light()->Row(100)[100], lightByte);
    EXPECT_EQ(again->MaskAt(500, 500), whole.MaskAt(500, 500));
}

// A budget measured in time would normally give different steps on each run. The test machine's
// manual clock makes them repeatable.
TEST(SampleTracks, AFixedBudgetTakesTheSameStepsOnEveryRun) {
    tTrackTest test;
    testing_support::InstallSampleTrack(test.tm, "canyon");
    // The steps a load takes and the progress after each one, under the manual clock.
    auto run = [] {
        tRaceTrack track("tracks\\canyon", nullptr, 0, false);
        std::vector<float> progress;
        // Records progress after each unfinished step, and gives up past 10000 so that a stuck
        // load fails the size check below.
        while (!track.Load(8)) {
            progress.push_back(track.Progress());
            if (progress.size() > 10000) break;
        }
        return progress;
    };
    std::vector<float> first = run();
    EXPECT_GT(first.size(), 4u);
    EXPECT_LT(first.size(), 10000u);
    // Both the number of steps and each progress value must be exactly equal.
    EXPECT_EQ(run(), first);
    EXPECT_EQ(run(), first);
}

TEST(SampleTracks, AHeadlessTrackHasNoPictureAndNoLight) {
    tTrackTest test;
    testing_support::InstallSampleTrack(test.tm, "canyon");
    // The last argument makes the track headless.
    tRaceTrack track("tracks\\canyon", nullptr, 0, false, true);
    ASSERT_TRUE(track.Load(kUnlimitedBudget));
    EXPECT_EQ(track.Picture(), nullptr);
    EXPECT_EQ(track.Light(), nullptr);
    // With no picture to measure, the mask's width comes from the terrain map, and each mask byte
    // reads as 0.
    EXPECT_EQ(track.MaskWidth(), track.Terrain()->width);
    EXPECT_EQ(track.MaskAt(10, 10), 0);
    tRaceTrack full("tracks\\canyon", nullptr, 0, false);
    ASSERT_TRUE(full.Load(kUnlimitedBudget));
    V3D p = track.Route().NodePos(5).position;
    // Compared exactly, not nearly: heights and route must not depend on whether there is a
    // picture.
    EXPECT_EQ(track.HeightAtWorld(p), full.HeightAtWorld(p));
    EXPECT_EQ(track.Route().Length(), full.Route().Length());
}

// The sample tracks with their J37 pictures: the mask is the same to the byte, the colours near.
TEST(SampleTracks, AJ37PictureLoadsAsItsP37) {
    for (const char* name : {"track11", "canyon"}) {
        SCOPED_TRACE(name);
        tTrackTest test;
        testing_support::InstallSampleTrack(test.tm, name);
        const std::string base = std::string("tracks\\") + name;
        // Loaded before a .j37 is put beside it, because from then on the same base name loads the
        // J37.
        tRaceTrack p37(base, nullptr, 0, false);
        ASSERT_TRUE(p37.Load(kUnlimitedBudget));
        const tPage& want = *p37.Picture();
        std::ifstream in(std::string(QUORVEX_RES) + "/tracks/" + name + ".j37", std::ios::binary);
        std::string tiled((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Catches a sample that is not there, which would otherwise read as an empty file.
        ASSERT_FALSE(tiled.empty());
        tJ37EncodeOptions untiled;
        // Keeps the alpha values, which carry the mask.
        untiled.alpha = 1;
        tBytes plain = EncodeJ37(want, untiled);
        // The tiled picture in steps of no time at all, the untiled one whole.
        for (const std::string& file : {tiled, std::string(plain.begin(), plain.end())}) {
            // Each file replaces the one before, so both forms go through the same checks.
            test.tm.folder.Write(std::string("tracks/") + name + ".j37", file);
            tRaceTrack j37(base, nullptr, 0, false);
            int32_t steps = 0;
            while (!j37.Load(1)) ASSERT_LT(++steps, 100000);
            const tPage& got = *j37.Picture();
            ASSERT_EQ(got.width, want.width);
            ASSERT_EQ(got.height, want.height);
            for (int32_t y = 0; y < want.height; y++)
                for (int32_t x = 0; x < want.width; x++) ASSERT_EQ(j37.MaskAt(x, y), p37.MaskAt(x, y)) << x << "," << y;
            for (int32_t cy = 0; cy < p37.CellsDown(); cy++)
                for (int32_t cx = 0; cx < p37.CellsAcross(); cx++) ASSERT_EQ(j37.CellMark(cx, cy), p37.CellMark(cx, cy));
            // The colours lose a little in the J37; 38 decibels is the least accepted. The mask
            // above allows no loss, since depth is read from it.
            EXPECT_GE(J37Psnr(want, got), 38.0);
            EXPECT_LT(file.size(), size_t(FileSize(base + ".p37")));
        }
        // Without alpha values the picture has no mask, and says so.
        tJ37EncodeOptions opaque;
        opaque.alpha = 0;
        opaque.tiled = true;
        tBytes noAlpha = EncodeJ37(want, opaque);
        test.tm.folder.Write(std::string("tracks/") + name + ".j37", std::string(noAlpha.begin(), noAlpha.end()));
        tLogMark log;
        tRaceTrack bare(base, nullptr, 0, false);
        ASSERT_TRUE(bare.Load(kUnlimitedBudget));
        EXPECT_TRUE(log.Has("track: " + base + ".j37 has no mask: its J37 has no alpha"));
        // With no alpha the load still succeeds, and the mask reads 0, as it does outside a
        // picture.
        EXPECT_EQ(bare.MaskAt(want.width / 2, want.height / 2), 0);
    }
}

TEST(Vignettes, TheSampleVignettesMeasureWhole) {
    tTrackTest test;
    for (const char* name : {"track11", "canyon"}) {
        // The folder has to exist before the files can be copied into it.
        std::filesystem::create_directories(test.tm.folder.File(std::string("title/") + name));
        for (const char* suffix : {".ini", ".j37", "h.p37", "t.p37", "l.p37"})
            std::filesystem::copy_file(std::string(QUORVEX_RES) + "/title/" + name + "/v" + suffix,
                                       test.tm.folder.File(std::string("title/") + name + "/v" + suffix),
                                       std::filesystem::copy_options::overwrite_existing);
        std::unique_ptr<tRaceTrack> v = tRaceTrack::CreateVignette(std::string("title\\") + name + "\\v");
        int32_t steps = 0;
        while (!v->Measure(1048576)) steps++;
        // Measure returns false five times and true on the sixth call. A change in how its work is
        // divided shows up here.
        EXPECT_EQ(steps, 5);
        // The track's name comes from the vignette's v.ini.
        EXPECT_EQ(v->VignetteTrack(), std::string("tracks\\") + name);
        EXPECT_EQ(LoadJ37Header(std::string("title\\") + name + "\\v.j37").width, 320);
    }
    // An untiled J37 is no vignette view.
    auto view = tPage::CreateSize(8, 8, true);
    tBytes untiled = EncodeJ37(*view);
    // Replaces only the view of the vignette copied above, so its other files are still good and
    // the view alone is at fault.
    test.tm.folder.Write("title/track11/v.j37", std::string(untiled.begin(), untiled.end()));
    std::unique_ptr<tRaceTrack> v = tRaceTrack::CreateVignette("title\\track11\\v");
    EXPECT_EQ(ErrorOf([&] {
                  while (!v->Measure(1048576)) {
                  }
              }),
              "vignette title\\track11\\v: its view is not a tiled J37");
}

// The files are supplied bit by bit, and each stage must stop at the next thing that is wrong.
TEST(Vignettes, MeasuringRefusesWhatIsNotWhole) {
    tTrackTest test;
    // Measures to the end and returns the error, with a new vignette for each call.
    auto measure = [](const std::string& base) {
        return ErrorOf([&] {
            std::unique_ptr<tRaceTrack> v = tRaceTrack::CreateVignette(base);
            while (!v->Measure(1048576)) {
            }
        });
    };
    EXPECT_EQ(measure("title\\x\\v"), "vignette title\\x\\v is not whole");
    tTinyTrack t;
    // The name climbs out of tracks/, so the tiny track's files land in title/x under the
    // vignette's names.
    t.name = "../title/x/v";
    testing_support::WriteTinyTrack(test.tm, t);
    // A v.ini with other keys but no track= is refused.
    test.tm.folder.Write("title/x/v.ini", "view=1,2\nlayers = 0 0\n");
    EXPECT_EQ(measure("title\\x\\v"), "title\\x\\v.ini names no track");
    // A track name that leads out of the folder is refused, and the message repeats it.
    test.tm.folder.Write("title/x/v.ini", "track=..\\secret\n");
    EXPECT_NE(measure("title\\x\\v").find("..\\secret"), std::string::npos);
    // The empty track= stands under [other] and does not replace the first one. The error has
    // moved on to the view, which shows that this v.ini is accepted.
    test.tm.folder.Write("title/x/v.ini", "track=track11\nview=1,2\nprops=3, 4 5\n[other]\ntrack=\n");
    EXPECT_EQ(measure("title\\x\\v"), "vignette title\\x\\v: its view is not a tiled J37");
    std::unique_ptr<tRaceTrack> v = tRaceTrack::CreateVignette("title\\x\\v");
    // Two calls are enough to have v.ini read, and stop short of the error about the view.
    v->Measure(0);
    v->Measure(0);
    EXPECT_EQ(v->VignetteTrack(), "tracks\\track11");
    // The answer is the place in props=, counted from 0: the list 3, 4, 5 has 4 at place 1, with
    // commas and spaces both separating. A number not in the list gives -1.
    EXPECT_EQ(v->PropsLookup(4), 1);
    EXPECT_EQ(v->PropsLookup(7), -1);
}

}  // namespace
