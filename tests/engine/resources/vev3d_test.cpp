// V3D models: colour ramps, the light rotation, the reader's checks and the volumes it makes.
#include "engine/resources/vev3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/core/vebits.h"
#include "engine/core/vedebug.h"
#include "engine/core/vestream.h"
#include "engine/core/veutils.h"
#include "engine/resources/veassets.h"
#include "support/testmachine.h"
#include "tools/p37encoder.h"
#include "tools/samplecars.h"
#include "tools/v3dwriter.h"

using testing_support::TestMachine;

namespace {

TEST(Swatch, RampsThroughTheColour) {
    RGBA c = MakeRGBA(200, 100, 0);
    tSwatch one = BuildSwatch(1, 0, c);
    EXPECT_EQ(RGBAToHex(one[0]), "c86400");
    EXPECT_EQ(one[1].a, 255);
    EXPECT_EQ(RGBAToHex(one[1]), "000000");

    // Sixteen shades put the full colour at index 10. Shades below it climb from 0.3 of the
    // colour, and shades above it move towards white. So red only goes from 200 to 219, while
    // blue, which starts at 0, rises to 89.
    tSwatch s = BuildSwatch(16, 0, c);  // m = 10
    EXPECT_EQ(s[0].r, 60);              // 200 x 0.3
    EXPECT_EQ(s[5].r, 130);             // 200 x (0.3 + 0.7 x 5 / 10)
    EXPECT_EQ(RGBAToHex(s[10]), "c86400");
    EXPECT_EQ(s[15].r, 219);  // 200 + 55 x 0.35
    EXPECT_EQ(s[15].b, 89);   // 0 + 255 x 0.35
    // The second ramp kind starts darker and ends lighter: red begins at 24, which is 200 x 0.12.
    // Index 4 lies past the four shades asked for and stays black, as index 1 did in the one-shade
    // swatch.
    tSwatch bright = BuildSwatch(4, 1, c);  // m = 2
    EXPECT_EQ(bright[0].r, 24);
    EXPECT_EQ(bright[3].g, 224);  // 100 + 155 x 0.8
    EXPECT_EQ(RGBAToHex(bright[4]), "000000");
    // These are the nearest values outside each end of the range, so an off-by-one in either bound
    // would let one through.
    for (int32_t bad : {0, 17}) {
        try {
            BuildSwatch(bad, 0, c);
            ADD_FAILURE();
        } catch (const tValueError& e) {
            EXPECT_EQ(e.Message(), "V3D swatch of " + std::to_string(bad) + " shades, the range is 1..16");
        }
    }
}

TEST(Swatch, EulerRotationIsTransposedAfterTheMatrix) {
    M4 id;
    // Indices 0, 5, 10 and 15 are the diagonal of the 4 x 4 matrix. The result is an identity only
    // because the other twelve elements start at zero.
    for (int i = 0; i < 4; i++) id.m[i * 5] = 1;
    // A quarter turn about z only: R maps x to y; the transpose maps y to x.
    tMatrix3 r = RotateByEuler(id, 0, 0, static_cast<float>(M_PI / 2));
    // The 3 x 3 result is indexed as row x 3 + column. The signs matter here: without the
    // transpose the 1 would be at index 3 and the -1 at index 1.
    EXPECT_NEAR(r.m[1], 1.0f, 1e-6);   // row 0, column 1
    EXPECT_NEAR(r.m[3], -1.0f, 1e-6);  // row 1, column 0
    // About x first, then z: (M3 R)^T applied to z.
    tMatrix3 q = RotateByEuler(id, static_cast<float>(M_PI / 2), 0, static_cast<float>(M_PI / 2));
    // R = Rz Rx: R e_z = Rz(-e_y) = e_x, so row 2 of R^T is e_x.
    EXPECT_NEAR(q.m[6], 1.0f, 1e-6);
    // This zero settles the order of the turns. With z first and x second, z would end up at -y
    // and this element would be -1.
    EXPECT_NEAR(q.m[7], 0.0f, 1e-6);
    EXPECT_NEAR(q.m[8], 0.0f, 1e-6);
}

// A small model: 4 x 2 x 3 voxels, a paint with custom slot 1 and a plain dark material.
tools::tV3DSource Tiny(bool distances = false) {
    // The two solid voxels sit in opposite corners, so the solid box is the whole model. Materials
    // are numbered from 1 in the order they are added, paint 1 and dark 2, while shades count from
    // 0. Tests patch the written file at fixed offsets, so a change of size or of material count
    // here moves those offsets.
    tools::tV3DSource m;
    m.shades = 4;
    m.Resize(4, 2, 3);
    m.storeDistances = distances;
    uint8_t paint = m.Material("paint", MakeRGBA(200, 0, 0), 1);
    uint8_t dark = m.Material("dark", MakeRGBA(40, 40, 40));
    m.At(0, 0, 0) = {paint, 1};
    m.At(3, 1, 2) = {dark, 3};
    return m;
}

using tFile = std::vector<uint8_t>;

// The file with its sheet replaced by this page, stored in this colour space.
tFile WithSheet(tFile f, size_t materials, size_t frames, const tPage& page, uint8_t colourSpace = 0) {
    // Cuts the file right after its tables: a 16-byte header, 128 bytes per material and 8 per
    // frame, which is 280 bytes for the tiny model. The new sheet must follow at exactly that
    // offset, as the reader looks for it there.
    f.resize(16 + 128 * materials + 8 * frames);
    tP37EncodeOptions o;
    o.colourSpace = colourSpace;
    tBytes sheet = EncodeP37(page, 32, o);
    f.insert(f.end(), sheet.begin(), sheet.end());
    return f;
}

// The tiny model's sheet with one pixel changed.
tFile WithPixel(uint32_t pixel) {
    tFile f = tools::WriteV3D(Tiny());
    auto page = tPage::CreateSize(4, 6, true);
    // Every other voxel is made empty, so an error can only come from the pixel under test. Index
    // 5 in a sheet 4 wide is x 1, y 1, z 0. A pixel holds alpha in its top byte, then material,
    // shade and ao, so 0xFF010400 is a solid voxel of material 1 and shade 4.
    for (size_t i = 0; i < page->PixelCount(); i++) page->pixels[i] = 0;
    page->pixels[5] = pixel;
    return WithSheet(f, 2, 1, *page);
}

// The base class supplies the folder that the tests write to and load from by bare name. The units
// are started here because loading a model also decodes its P37 sheet.
struct V3DMachine : TestMachine {
    V3DMachine() {
        SetClockRate(233e6);
        InitUtils();
        InitBits();
        InitP37();
    }
    // The string is only a byte container. It is built from a range, so zero bytes inside the file
    // do not end it early.
    void Save(const std::string& name, const tFile& f) { folder.Write(name, std::string(f.begin(), f.end())); }
    // Returns the refusal's text, or "(loaded)" when there was none, so that a damaged file that
    // loads shows up as a plain mismatch. Only tValueError is caught; another exception type fails
    // the test. The file name is reused, so each call overwrites the last file.
    std::string LoadError(const tFile& f) {
        Save("m.v3d", f);
        tV3DModel m;
        try {
            m.LoadFromFile("m.v3d");
        } catch (const tValueError& e) {
            return e.Message();
        }
        return "(loaded)";
    }
};

TEST(V3D, DamagedFilesGiveTheReadersErrors) {
    V3DMachine tm;
    const tFile good = tools::WriteV3D(Tiny());
    // Works on a copy of the good file, so each case carries just its own damage.
    auto patch = [&](std::function<void(tFile&)> change) {
        tFile f = good;
        change(f);
        return f;
    };
    // One voxel high, so the rows equal the depth. 65535 is still a legal depth, which lets the
    // file pass that check and reach the limit on sheet rows.
    tools::tV3DSource deep;
    deep.Resize(1, 1, 1);
    deep.Material("a", MakeRGBA(1, 2, 3));
    tFile deepFile = tools::WriteV3D(deep);
    StoreLE16(deepFile.data() + 10, 65535);
    auto opaque = tPage::CreateSize(4, 6, true);
    struct Case {
        tFile file;
        std::string message;
    };
    // The patches rely on the layout. The header has the version at 4, width at 6, height at 8,
    // depth at 10, then single bytes for materials, shades, frames and flags from 12 to 15. The
    // second material starts at 16 + 128 with its slot at byte 48. The frame record starts at 16 +
    // 256 with the box's upper corner in bytes 3 to 5 and its alpha flags in byte 7. Cases that
    // clear byte 15 make the file claim stored distances, since otherwise the bounds would be
    // refused first.
    const std::vector<Case> cases = {
        {tFile(good.begin(), good.begin() + 15), "V3D file is 15 bytes, the header alone is 16"},
        {patch([](tFile& f) { f[0] = 'X'; }), "Not a v3d file (tag \"XV3D\")"},
        {patch([](tFile& f) { StoreLE16(f.data() + 4, 3); }), "V3D version 3, this build reads 2"},
        {patch([](tFile& f) { f[15] = 4; }), "V3D has flags $4, this build knows $3"},
        {patch([](tFile& f) { f.resize(16 + 128 + 20); }), "V3D file ends inside its tables of 2 materials and 1 frames"},
        {patch([](tFile& f) { StoreLE16(f.data() + 6, 48); }), "V3D width 48 must be a power of two, 1..128"},
        {patch([](tFile& f) { StoreLE16(f.data() + 6, 256); }), "V3D width 256 must be a power of two, 1..128"},
        {patch([](tFile& f) { StoreLE16(f.data() + 8, 0); }), "V3D height 0 must be a power of two, 1..128"},
        {patch([](tFile& f) { StoreLE16(f.data() + 10, 0); }), "V3D depth 0, the range is 1..65535"},
        {deepFile, "V3D sheet of 1 frames would be 65535 rows, the limit is 16384"},
        {patch([](tFile& f) { f[12] = 0; }), "V3D needs 1..255 materials, this model has 0"},
        {patch([](tFile& f) { f[13] = 17; }), "V3D has 17 shades, the range is 1..16"},
        {patch([](tFile& f) { f[16 + 128 + 48] = 4; }), "V3D material \"dark\" is custom slot 4, the limit is 3"},
        {patch([](tFile& f) { f[16 + 128 + 48] = 1; }), "V3D custom slot 1 is claimed by both \"paint\" and \"dark\""},
        {patch([](tFile& f) { f[16 + 256 + 3] = 4; }), "V3D frame 0 stores bounds but the file stores no distance"},
        {patch([](tFile& f) { f[15] = 0, f[16 + 256 + 3] = 4, f[16 + 256 + 4] = 2, f[16 + 256 + 5] = 3, f[16 + 256 + 7] = 2; }),
         "V3D frame 0 has alpha flags $2, this build knows $1"},
        {patch([](tFile& f) { f[15] = 0, f[16 + 256 + 3] = 5, f[16 + 256 + 4] = 2, f[16 + 256 + 5] = 3; }),
         "V3D frame 0 has a solid box 0,0,0..5,2,3 outside its 4x2x3"},
        {patch([](tFile& f) { f[16 + 256 + 8] = 'X'; }), "V3D sheet does not start after its tables of 2 materials and 1 frames"},
        {patch([](tFile& f) { StoreLE16(f.data() + 10, 2); }), "V3D sheet is 4x6, the model is 4x2x2 in 1 frames"},
        {WithSheet(good, 2, 1, *opaque, 1), "V3D sheet must be csRGB"},
        {WithPixel(0xFF030000u), "V3D voxel has material 3 of 2"},
        {WithPixel(0xFF010400u), "V3D voxel has shade 4 of 4"},
        {WithPixel(0xFF000000u), "V3D has a solid voxel with no material"},
        {WithPixel(0xFB000000u), "V3D stores no distance, but a voxel has alpha 251"},
        {WithPixel(0x00000005u), "V3D stores no ao, but a voxel has B 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(tm.LoadError(c.file), c.message);
    // What passes: both known flags, the highest material and shade.
    EXPECT_EQ(tm.LoadError(patch([](tFile& f) { f[15] = 3; })), "(loaded)");
    // Material 2 of 2 and shade 3 of 4 are the last legal values, one below the refused 3 and 4,
    // because materials count from 1 and shades from 0.
    EXPECT_EQ(tm.LoadError(WithPixel(0xFF020300u)), "(loaded)");
    // A frame count of 0 is read as one frame.
    tm.Save("zero.v3d", patch([](tFile& f) { f[14] = 0; }));
    // The record table is also sized for one frame, or the sheet would not be found at its place.
    // The depth of 3 shows that the frame covers the whole sheet.
    tV3DModel zero;
    zero.LoadFromFile("zero.v3d");
    EXPECT_EQ(zero.frames, 1);
    EXPECT_EQ(zero.FrameToVoxel(0, {})->depth, 3);
}

TEST(V3D, FramesBecomeColouredVolumes) {
    V3DMachine tm;
    tm.Save("t.v3d", tools::WriteV3D(Tiny()));
    tV3DModel m;
    m.LoadFromFile("t.v3d");
    EXPECT_EQ(m.materials[0].name, "paint");
    EXPECT_EQ(m.materials[0].slot, 1);
    EXPECT_FALSE(m.storesDistance);
    EXPECT_EQ(m.FindMaterial("dark"), 2);
    // With no swatches passed in, the paint keeps the colours from the file even though it has a
    // custom slot.
    auto v = m.FrameToVoxel(0, {});
    EXPECT_EQ(v->width, 4);
    EXPECT_EQ(v->depth, 3);
    EXPECT_EQ(v->count, 24);
    EXPECT_EQ(v->logWidth, 2);
    // The diagonal of the 4 x 2 x 3 box: 16 + 4 + 9 = 29.
    EXPECT_NEAR(v->diagonal, std::sqrt(29.0f), 1e-5);
    // A row of the volume is z x height + y, so this is voxel 0,0,0, paint in shade 1. The top
    // byte is 255 only for a solid voxel, and the colour is compared with that byte masked off.
    uint32_t solid = v->page->Row(0)[0];
    EXPECT_EQ(solid >> 24, 255u);
    EXPECT_EQ(solid & 0xFFFFFF, RGBAToLongWord(m.materials[0].colours[1]) & 0xFFFFFF);
    EXPECT_EQ(v->page->Row(0)[1] >> 24, 251u);  // next to a solid voxel
    // The upper corner is exclusive: the last solid voxel has x 3 and the box ends at 4. The
    // lowest alpha follows 255 - 4 x distance, so a distance of 2 gives 247.
    EXPECT_EQ(v->bounds.min.x, 0.0f);
    EXPECT_EQ(v->bounds.max.x, 4.0f);
    EXPECT_EQ(v->bounds.max.z, 3.0f);
    EXPECT_EQ(v->bounds.lowestAlpha, 247);  // two voxels from the nearest solid one
    // A custom swatch colours the paint, not the dark material.
    tSwatch blue = BuildSwatch(4, 0, MakeRGBA(0, 0, 255));
    // The first swatch in the list belongs to slot 1. Row 2 x 2 + 1 at x 3 is the dark voxel,
    // which has no slot and so must match the unpainted volume.
    auto painted = m.FrameToVoxel(0, {blue});
    EXPECT_EQ(painted->page->Row(0)[0] & 0xFFFFFF, RGBAToLongWord(blue[1]) & 0xFFFFFF);
    EXPECT_EQ(painted->page->Row(2 * 2 + 1)[3], v->page->Row(2 * 2 + 1)[3]);
    try {
        m.FrameToVoxel(1, {});
        FAIL();
    } catch (const tValueError& e) {
        EXPECT_EQ(e.Message(), "V3D frame 1, this model has 1");
    }

    // Stored distances and bounds read back as the reader would compute them.
    tm.Save("d.v3d", tools::WriteV3D(Tiny(true)));
    tV3DModel d;
    d.LoadFromFile("d.v3d");
    ASSERT_TRUE(d.storesDistance);
    ASSERT_TRUE(d.frameTable[0].hasBounds);
    auto dv = d.FrameToVoxel(0, {});
    // Whole pixels are compared, alpha included, so a stored distance that differs from the
    // computed one fails here, as would a wrong colour. The sheet has 2 x 3 = 6 rows.
    for (int32_t y = 0; y < 6; y++)
        for (int32_t x = 0; x < 4; x++) EXPECT_EQ(dv->page->Row(y)[x], v->page->Row(y)[x]) << x << "," << y;
    EXPECT_EQ(dv->bounds.max.y, 2.0f);
}

TEST(V3D, DistancesReachEightVoxels) {
    V3DMachine tm;
    tools::tV3DSource m;
    // One solid voxel at the start of a line of 16 makes x itself the distance. Alpha is 255 - 4 x
    // distance: 227 at 7 and 223 at 8. Nine would give 219, but the value stops at 223.
    m.Resize(16, 1, 1);
    m.At(0, 0, 0) = {m.Material("a", MakeRGBA(9, 9, 9)), 0};
    m.storeDistances = true;
    tFile f = tools::WriteV3D(m);
    f[16 + 128 + 0] = f[16 + 128 + 1] = f[16 + 128 + 2] = f[16 + 128 + 3] = f[16 + 128 + 4] = f[16 + 128 + 5] =
        f[16 + 128 + 6] = f[16 + 128 + 7] = 0;  // eight zero bytes: no bounds, though distances are stored
    tm.Save("line.v3d", f);
    tV3DModel model;
    model.LoadFromFile("line.v3d");
    EXPECT_FALSE(model.frameTable[0].hasBounds);
    auto v = model.FrameToVoxel(0, {});
    const uint32_t* row = v->page->Row(0);
    EXPECT_EQ(row[1] >> 24, 251u);
    EXPECT_EQ(row[7] >> 24, 227u);
    EXPECT_EQ(row[9] >> 24, 223u);  // nine or more away
    EXPECT_EQ(row[15] >> 24, 223u);
    // The zeroed record gives no box, so this one has to come from the voxels themselves. The
    // centre is measured from the middle of the model: the box's middle is 0.5, less half of 16 is
    // -7.5.
    EXPECT_EQ(v->bounds.max.x, 1.0f);
    EXPECT_NEAR(v->Centre().x, (0 + 1 - 16) * 0.5f, 1e-6);
    EXPECT_THROW(tVoxel(tPage::CreateSize(3, 2, true), 1), tValueError);
    try {
        // Six rows divide evenly by 3, so it is the height alone that is refused.
        tVoxel(tPage::CreateSize(4, 6, true), 3);  // NOLINT(bugprone-unused-raii): only its refusal counts
        FAIL();
    } catch (const tValueError& e) {
        EXPECT_EQ(e.Message(), "Invalid voxel height 3, must be power of 2, and < 256");
    }
}

// Every sample car and wheel loads through the game's reader, in steps, the same on every run.
TEST(V3D, SampleModelsLoadInSteps) {
    V3DMachine tm;
    for (const tools::tSampleModel& s : tools::SampleModels()) {
        // Model names use backslashes. The copy on disk needs forward slashes, while the asset is
        // given the name unchanged.
        std::string path = s.file;
        std::replace(path.begin(), path.end(), '\\', '/');
        tm.Save(path, tools::WriteV3D(s.model));
        int32_t counts[2];
        for (int run = 0; run < 2; run++) {
            tV3DAsset asset(s.file, true);
            // Starts at 1 because the loop counts only calls that return false; the call that
            // finishes is the one already counted. Two unfinished calls and a last one make 3.
            int32_t steps = 1;
            while (!asset.LoadStep(1)) steps++;
            counts[run] = steps;
            // The model passes out of the asset here and is freed at the end of the run, so the
            // second run loads it afresh.
            std::unique_ptr<tV3DModel> model = asset.TakeModel();
            ASSERT_TRUE(model->sheet) << s.file;
            auto v = model->FrameToVoxel(0, {});
            EXPECT_GT(v->bounds.max.x - v->bounds.min.x, 0.0f) << s.file;
            if (StartsWith(s.file, "wheels")) {
                EXPECT_GT(model->FindMaterial("rubber"), 0) << s.file;
            }
            if (s.file == "cars\\police.v3d") {
                EXPECT_GT(model->FindMaterial("sirenred"), 0);
                EXPECT_GT(model->FindMaterial("sirenblue"), 0);
            }
        }
        EXPECT_EQ(counts[0], counts[1]) << s.file;
        EXPECT_GE(counts[0], 3) << s.file;  // open, the pieces and the header, the sheet
    }
}

}  // namespace
