// The splat renderer: materials, model building, batch states, depth against the target's
// alpha, and coverage: a solid cube leaves no hole at any angle or scale, on either path.
#include "engine/video/vesplat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/core/vedebug.h"
#include "engine/resources/vev3d.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

// The splat renderer's batch, materials, lights, path and held flag are global, so each test
// starts by putting them in a known state. The destructor also runs when an ASSERT leaves a test
// early.
struct SplatMachine : TestMachine {
    SplatMachine() {
        // An open batch has to be closed first, because SplatResetMaterials raises an error while
        // one is open.
        if (SplatBatchOpen()) SplatEnd();
        SplatResetMaterials();
        SplatSetHeld(false);
        SplatSetLights(0, {});
        SplatSetPath(spFast);
    }
    ~SplatMachine() {
        if (SplatBatchOpen()) SplatEnd();
        SplatSetPath(spFast);
        SplatSetHeld(false);
    }
};

// Shade k is the base colour plus 10 k in each channel: Ramp(200, 40, 40) runs from 200, 40, 40 to
// 230, 70, 70. The shades beyond the count keep their default.
tSplatMaterialDef Ramp(int32_t r, int32_t g, int32_t b, int32_t shades = 4) {
    tSplatMaterialDef m;
    m.shades = shades;
    for (int32_t k = 0; k < shades; k++) m.colours[size_t(k)] = MakeRGBA(r + 10 * k, g + 10 * k, b + 10 * k);
    return m;
}

// An n-voxel cube, or any shape a test gives, of one material.
std::unique_ptr<tSplatModel> Cube(int32_t n, const tSplatMaterialDef& m = Ramp(200, 40, 40),
                                  const std::function<bool(int, int, int)>& solid = nullptr) {
    tSplatVolume v;
    v.materials = {m};
    v.Resize(n, n, n, 1);
    // A cell holds material * 16 + shade. The only material is number 0, so the shade alone is
    // stored, and it changes from each voxel to its neighbours when there is more than one shade.
    // Cells that solid refuses are not written and stay empty.
    for (int32_t z = 0; z < n; z++)
        for (int32_t y = 0; y < n; y++)
            for (int32_t x = 0; x < n; x++)
                if (!solid || solid(x, y, z)) v.At(0, x, y, z) = int16_t((x + y + z) % m.shades);
    return BuildSplatModel(v);
}

// Elements 3, 7 and 11 are the matrix's translation. It puts the model's centre at pixel x, y of
// the target and at the given depth.
M4 Turned(float a, float b, float c, float x, float y, float depth) {
    M4 m = M4FromEuler(a, b, c);
    m.m[3] = x;
    m.m[7] = y;
    m.m[11] = depth;
    return m;
}

// Alpha 0 marks a pixel as undrawn for Holes and Drawn. The tests that use the mask pass another
// alpha, which then serves as the height already standing in the target.
std::unique_ptr<tPage> Page(int32_t w, int32_t h, uint8_t alpha = 0) {
    auto p = tPage::CreateSize(w, h, true);
    p->Clear(RGBA{0, 0, 0, alpha});
    return p;
}

// The target keeps the page's address, so the page has to outlive the batch. The clip is the whole
// page.
tSplatTarget Whole(tPage& page, bool mask = false) { return tSplatTarget{&page, 0, 0, page.Rect(), mask}; }

// Undrawn pixels (alpha 0) that no path of undrawn pixels joins to the page's border.
int32_t Holes(const tPage& page) {
    // Floods the undrawn pixels inward from all four borders, then counts the undrawn ones that
    // the flood did not reach. A silhouette that is merely concave gives no holes, since its
    // hollows are open to the border.
    int32_t w = page.width, h = page.height;
    std::vector<uint8_t> seen(size_t(w) * size_t(h), 0);
    std::vector<int32_t> stack;
    auto empty = [&](int32_t x, int32_t y) { return (page.Row(y)[x] >> 24) == 0; };
    for (int32_t x = 0; x < w; x++) stack.insert(stack.end(), {x, 0, x, h - 1});
    for (int32_t y = 0; y < h; y++) stack.insert(stack.end(), {0, y, w - 1, y});
    while (!stack.empty()) {
        // Coordinates are pushed x first, so y comes off the stack first.
        int32_t y = stack.back();
        stack.pop_back();
        int32_t x = stack.back();
        stack.pop_back();
        // The range tests stand first because seen and the page are indexed after them. A pixel
        // may be pushed several times but is expanded once, so the loop ends.
        if (x < 0 || y < 0 || x >= w || y >= h || seen[size_t(y) * size_t(w) + size_t(x)] || !empty(x, y)) continue;
        seen[size_t(y) * size_t(w) + size_t(x)] = 1;
        // Only the four side neighbours are followed, so an undrawn pixel that touches the outside
        // just at a corner counts as a hole.
        stack.insert(stack.end(), {x + 1, y, x - 1, y, x, y + 1, x, y - 1});
    }
    int32_t holes = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            if (empty(x, y) && !seen[size_t(y) * size_t(w) + size_t(x)]) holes++;
    return holes;
}

int32_t Drawn(const tPage& page) {
    int32_t n = 0;
    for (size_t i = 0; i < page.PixelCount(); i++) n += (page.pixels[i] >> 24) != 0;
    return n;
}

}  // namespace

TEST(Splat, BatchStateErrors) {
    SplatMachine tm;
    auto page = Page(64, 64);
    auto cube = Cube(4);
    struct Case {
        const char* what;
        std::function<void()> f;
        const char* message;
    } cases[] = {
        {"begin twice", [&] { SplatBegin(Whole(*page), M4Identity(), {}); SplatBegin(Whole(*page), M4Identity(), {}); },
         "SplatBegin: a splat batch is already open"},
        {"draw closed", [&] { SplatDraw(cube.get(), false, 0, 1); }, "SplatDraw: no splat batch is open"},
        {"end closed", [&] { SplatEnd(); }, "SplatEnd: no splat batch is open"},
        {"reserve open", [&] { SplatBegin(Whole(*page), M4Identity(), {}); SplatReserve(64); },
         "SplatReserve: a splat batch is open"},
        {"reset open", [&] { SplatBegin(Whole(*page), M4Identity(), {}); SplatResetMaterials(); },
         "SplatResetMaterials: a splat batch is open"},
    };
    // Some cases fail with their batch still open. It is closed before the next case, or "draw
    // closed" and "end closed" would find a batch and raise no error.
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf(c.f), c.message) << c.what;
        if (SplatBatchOpen()) SplatEnd();
    }
}

TEST(Splat, MaterialsAreSharedAndLevelled) {
    SplatMachine tm;
    tSplatMaterialDef m = Ramp(10, 20, 30, 16);
    int32_t a = SplatMaterial(m.colours.data(), 16);
    EXPECT_EQ(SplatMaterial(m.colours.data(), 16), a);
    tSplatMaterialDef few = Ramp(10, 20, 30, 3);
    int32_t b = SplatMaterial(few.colours.data(), 3);
    EXPECT_NE(b, a);
    // Each material owns 64 colour levels, so a level's index is material * 64 + level. With three
    // shades, level 17 is shade 1, and level 63 would be shade 47 and is held at shade 2.
    uint32_t base = uint32_t(b) * 64;
    EXPECT_EQ(SplatColour(base + 0), RGBAToLongWord(few.colours[0]));    // below 16: colour 0
    EXPECT_EQ(SplatColour(base + 17), RGBAToLongWord(few.colours[1]));   // 16 + k: colour k
    EXPECT_EQ(SplatColour(base + 63), RGBAToLongWord(few.colours[2]));   // past the last: the last
    // The two counts lie just outside the accepted range of 1 to 16.
    for (int32_t shades : {0, 17})
        EXPECT_EQ(ErrorOf([&] { SplatMaterial(m.colours.data(), shades); }), Format("splat material of %d shades", {shades}));
    SplatResetMaterials();
    // The red channel makes all 256 materials different, so none is shared and the table is
    // exactly full.
    for (int32_t i = 0; i < 256; i++) {
        RGBA c[1] = {MakeRGBA(i, 1, 2)};
        SplatMaterial(c, 1);
    }
    // This colour equals none of the 256 above, so it needs an entry of its own and cannot be
    // answered by sharing.
    RGBA extra[1] = {MakeRGBA(1, 1, 1)};
    EXPECT_EQ(ErrorOf([&] { SplatMaterial(extra, 1); }), "splat: more than 256 materials");
}

TEST(Splat, ModelBuildingErrorsAndEmptyModels) {
    SplatMachine tm;
    tSplatVolume big;
    big.materials = {Ramp(1, 1, 1)};
    big.Resize(257, 1, 1, 1);
    EXPECT_EQ(ErrorOf([&] { BuildSplatModel(big); }), "splat model 257x1x1 is over 256 a side");
    tSplatVolume v;
    v.materials = {Ramp(1, 1, 1)};
    v.Resize(2, 2, 2, 1);
    // 2 * 16 is material 2, shade 0, while the model has only material 0.
    v.At(0, 1, 1, 1) = 2 * 16;
    EXPECT_EQ(ErrorOf([&] { BuildSplatModel(v); }), "splat model: voxel of material 2, the model has 1");
    tSplatVolume many;
    many.materials.assign(17, Ramp(1, 1, 1, 16));
    many.Resize(17, 16, 1, 1);
    // Each cell names a different pair, 17 * 16 = 272 in all, which is over the limit of 256.
    for (int32_t x = 0; x < 17; x++)
        for (int32_t y = 0; y < 16; y++) many.At(0, x, y, 0) = int16_t(x * 16 + y);
    EXPECT_EQ(ErrorOf([&] { BuildSplatModel(many); }), "splat model has more than 256 (material, shade) pairs");
    // The cells still hold 272 pairs, so the message expected here also shows that the materials
    // are counted before the pairs.
    many.materials.assign(256, Ramp(1, 1, 1));
    EXPECT_EQ(ErrorOf([&] { BuildSplatModel(many); }), "splat model has more than 255 materials");

    // A picture whose every pixel has alpha 254 holds no voxel; drawing it draws nothing.
    auto picture = tPage::CreateSize(4, 16, true);
    picture->Clear(RGBA{3, 0, 0, 254});
    auto empty = SplatModelFromPicture(*picture, 4, 1, {Ramp(1, 1, 1)});
    EXPECT_EQ(empty->VoxelCount(0), 0);
    auto page = Page(32, 32);
    SplatBegin(Whole(*page), Turned(0.3f, 0.2f, 0.1f, 16, 16, 0), {});
    // None of these three draws may mark a pixel: a model without voxels, a null model, and a
    // scale of 0.
    SplatDraw(empty.get(), false, 0, 1);
    SplatDraw(nullptr, false, 0, 1);
    SplatDraw(Cube(3).get(), false, 0, 0);
    tRect r = SplatEnd();
    EXPECT_TRUE(RectEmpty(r));
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(Drawn(*page), 0);

    // Only surface voxels are kept: a 5-cube has 125 - 27 of them.
    EXPECT_EQ(Cube(5)->VoxelCount(0), 98);
}

TEST(Splat, PaintedModelsAreKnownUntilTheirVoxelsChange) {
    SplatMachine tm;
    auto page = tPage::CreateSize(4, 16, true);
    page->Clear(RGBA{0, 0, 0, 0});
    page->PutPixel(1, 1, MakeRGBA(200, 10, 10));
    page->PutPixel(2, 1, MakeRGBA(10, 200, 10));
    tVoxel voxels(std::move(page), 4);
    const char* notPainted = "splat: these voxels were not painted by SplatPaint, or were changed since";
    EXPECT_EQ(ErrorOf([&] { SplatModelOf(voxels); }), notPainted);
    // The two painted pixels have different colours, so the model gets two voxels and two keys.
    tSplatModel* m = SplatPaint(voxels, 1, 0);
    EXPECT_EQ(SplatModelOf(voxels), m);
    EXPECT_EQ(m->VoxelCount(0), 2);
    EXPECT_EQ(m->keys.size(), 2u);
    // Frames count from 0, so with two frames only 0 and 1 exist.
    EXPECT_EQ(ErrorOf([&] { SplatPaint(voxels, 2, 2); }), "splat model: no frame 2 of 2");
    // The pixel is written straight to the page and nobody is told. SplatModelOf has to notice the
    // change itself.
    voxels.page->PutPixel(3, 3, MakeRGBA(1, 2, 3));
    EXPECT_EQ(ErrorOf([&] { SplatModelOf(voxels); }), notPainted);
    // Forgotten while the voxels still exist, as the call takes their address.
    SplatForget(&voxels);
}

TEST(Splat, WorkBufferSizeAndHeldBuffers) {
    SplatMachine tm;
    auto page = Page(16, 16);
    // The clip is far larger than the page, which does no harm here because nothing is drawn. The
    // work buffer is the clip plus 128 each way: 100 gives 228, while 3000 would give 3128 and is
    // cut to 2048.
    tSplatTarget tall{page.get(), 0, 0, tRect{0, 0, 100, 3000}, false};
    SplatBegin(tall, M4Identity(), {});
    EXPECT_EQ(SplatWorkSize().x, 228);
    EXPECT_EQ(SplatWorkSize().y, 2048);
    SplatEnd();

    // Held buffers made for 32 pixels cut a larger clip and say so once.
    SplatSetHeld(false);
    SplatSetHeld(true);
    SplatReserve(32);
    // The log may already hold lines from earlier work, so only those added from here on are
    // searched.
    uint32_t lines = LogLineCount();
    auto wide = Page(300, 300);
    // Two batches are cut in the same way, to 32 + 128 = 160, yet the notice may appear once only.
    for (int32_t i = 0; i < 2; i++) {
        SplatBegin(Whole(*wide), M4Identity(), {});
        EXPECT_EQ(SplatWorkSize().x, 160);
        SplatEnd();
    }
    int32_t notices = 0;
    for (uint32_t i = lines; i < LogLineCount(); i++)
        notices += LogRingText(i).find("splat: a 300x300 clip over the room made for it, cut to fit (held, not grown)") !=
                   std::string::npos;
    EXPECT_EQ(notices, 1);
}

TEST(Splat, DepthAgainstTheTargetsAlpha) {
    SplatMachine tm;
    auto cube = Cube(8);
    // Without the mask every drawn pixel is opaque.
    auto page = Page(48, 48, 0);
    tRect r = SplatDrawModel(Whole(*page, false), false, cube.get(), 0, 2, MakeV3D(0.4f, 0.3f, 0.2f), MakeV3D(24, 24, 5));
    EXPECT_FALSE(RectEmpty(r));
    int32_t drawn = 0;
    for (size_t i = 0; i < page->PixelCount(); i++)
        if (page->pixels[i] >> 24) {
            EXPECT_EQ(page->pixels[i] >> 24, 255u);
            drawn++;
        }
    EXPECT_GT(drawn, 200);
    // With the mask: a flat plane of alpha 100; the left half of the target stands higher (150).
    auto masked = Page(48, 48, 100);
    for (int32_t y = 0; y < 48; y++)
        for (int32_t x = 0; x < 24; x++) masked->Row(y)[x] = 150u << 24;
    // With no slopes the plane is 120 everywhere, between the two heights of the target: above the
    // right half's 100 and below the left half's 150. Neither background holds 120, so a pixel
    // with that alpha must have been drawn.
    tSplatPlane plane{0, 0, 0, 120, 0};
    SplatDrawModel(Whole(*masked, true), false, cube.get(), 0, 2, MakeV3D(0.4f, 0.3f, 0.2f), MakeV3D(24, 24, 5), plane);
    int32_t left = 0, right = 0;
    for (int32_t y = 0; y < 48; y++)
        for (int32_t x = 0; x < 48; x++) {
            uint32_t a = masked->Row(y)[x] >> 24;
            if (a == 120) (x < 24 ? left : right)++;
        }
    EXPECT_EQ(left, 0);
    EXPECT_GT(right, 50);
    // The returned rectangle is in the clip.
    EXPECT_GE(r.x, 0);
    EXPECT_LE(r.x + r.w, 48);
}

TEST(Splat, AtEqualDepthTheSmallerColourIndexStays) {
    SplatMachine tm;
    auto red = Cube(4, Ramp(200, 0, 0, 1));
    auto blue = Cube(4, Ramp(0, 0, 200, 1));
    // Both cubes have a single shade, so level 16 is the one colour red can show.
    uint32_t redColour = SplatColour(uint32_t(red->globalMaterials[0]) * 64 + 16);
    // The rule compares colour indexes, and these follow the order in which the materials were
    // entered. The test means nothing unless red's is the smaller.
    ASSERT_LT(red->globalMaterials[0], blue->globalMaterials[0]);
    for (bool redFirst : {true, false}) {
        auto page = Page(40, 40);
        // Both cubes have the same shape, matrix and scale, so they tie in depth at every pixel
        // and the order of drawing must not matter.
        SplatBegin(Whole(*page), Turned(0.5f, 0.4f, 0.3f, 20, 20, 0), {});
        SplatDraw(redFirst ? red.get() : blue.get(), false, 0, 3);
        SplatDraw(redFirst ? blue.get() : red.get(), false, 0, 3);
        SplatEnd();
        for (size_t i = 0; i < page->PixelCount(); i++)
            if (page->pixels[i] >> 24) {
                ASSERT_EQ(page->pixels[i] & 0xFFFFFF, redColour & 0xFFFFFF) << redFirst;
            }
    }
}

TEST(Splat, AResetOfTheMaterialsDrawsTheSamePixels) {
    SplatMachine tm;
    auto model = Cube(6, Ramp(50, 120, 200, 6));
    auto draw = [&] {
        auto page = Page(40, 40);
        SplatDrawModel(Whole(*page), true, model.get(), 0, 1.5f, MakeV3D(0.7f, 0.2f, 1.1f), MakeV3D(20, 20, 0));
        return std::vector<uint32_t>(page->pixels, page->pixels + page->PixelCount());
    };
    SplatSetLights(0, {tSplatLight{MakeV3D(0.6f, -0.6f, -0.5f), 2, 4}});
    std::vector<uint32_t> before = draw();
    // With the model's own material the table now holds 201 entries, which is enough for the next
    // batch to start it afresh. The model's material then has to be entered again for the pixels
    // to match.
    for (int32_t i = 0; i < 200; i++) {
        RGBA c[1] = {MakeRGBA(i, 7, 7)};
        SplatMaterial(c, 1);
    }
    uint32_t generation = SplatMaterialGeneration();
    std::vector<uint32_t> after = draw();  // the batch's begin resets the table first
    EXPECT_EQ(SplatMaterialGeneration(), generation + 1);
    EXPECT_EQ(before, after);
}

TEST(Splat, ReferenceAndFastPathsGiveTheSamePixels) {
    SplatMachine tm;
    // A ball around the middle voxel 4, 4, 4. The squared distance 16 of a face's centre is within
    // 18, so it touches all six sides of the 9-cube.
    auto a = Cube(9, Ramp(30, 160, 60, 8), [](int x, int y, int z) { return (x - 4) * (x - 4) + (y - 4) * (y - 4) + (z - 4) * (z - 4) <= 18; });
    auto b = Cube(7, Ramp(190, 90, 30, 8));
    SplatSetLights(0.1f, {tSplatLight{MakeV3D(0.5f, -0.7f, -0.5f), 2, 4}});
    // Indexed by the path's own value, so the two enumerators have to be 0 and 1.
    std::vector<uint32_t> pictures[2];
    for (tSplatPath path : {spReference, spFast}) {
        SplatSetPath(path);
        auto page = Page(96, 96, 90);
        // Every third row rises from 60 to 155 and the others stay at 90, so the depth test
        // changes its answer along a row and between rows.
        for (int32_t y = 0; y < 96; y += 3)
            for (int32_t x = 0; x < 96; x++) page->Row(y)[x] = uint32_t(60 + x) << 24;
        SplatBegin(Whole(*page, true), Turned(0.3f, 0.5f, 0.9f, 40, 44, 3), tSplatPlane{0.01f, -0.3f, -0.8f, 100, 1});
        SplatDraw(a.get(), true, 0, 1.3f);
        // SplatDraw uses the batch's matrix, while SplatDrawWith brings its own, so both ways of
        // placing a model are compared.
        SplatDrawWith(b.get(), true, 0, 3.5f, Turned(1.1f, 0.2f, 2.4f, 60, 50, -4));
        SplatDrawWith(a.get(), false, 0, 2.5f, Turned(2.0f, 1.0f, 0.1f, 5, 90, 1));  // over the edge: checked
        SplatEnd();
        pictures[path].assign(page->pixels, page->pixels + page->PixelCount());
    }
    EXPECT_EQ(pictures[0], pictures[1]);
    // The background has alpha but no colour, so any colour bits come from the models. Without
    // this count two empty pictures would pass as equal.
    int32_t changed = 0;
    for (uint32_t p : pictures[0]) changed += (p & 0xFFFFFF) != 0;
    EXPECT_GT(changed, 400);
}

// A solid cube swept over angles and scales leaves no hole in its silhouette.
TEST(Splat, ACubeLeavesNoHoleAtAnyAngleOrScale) {
    SplatMachine tm;
    auto cube = Cube(6);
    for (tSplatPath path : {spReference, spFast}) {
        SplatSetPath(path);
        // The largest scale gives a side of 36 and a half diagonal of about 31, which still fits
        // around the centre of an 80-pixel page.
        for (float scale : {0.5f, 1.0f, 1.7f, 2.0f, 3.3f, 6.0f})
            for (int32_t i = 0; i < 24; i++) {
                // The three angles advance at different rates, so the steps do not repeat one
                // orientation. The first reaches 6.21 at step 23, almost a full turn.
                float a = 0.27f * i, b = 0.61f * i + 0.1f, c = 1.13f * i + 0.2f;
                auto page = Page(80, 80);
                // The centre lies between pixels, so rounding is tested as well as angle and
                // scale.
                SplatDrawModel(Whole(*page), false, cube.get(), 0, scale, MakeV3D(a, b, c), MakeV3D(40.3f, 39.6f, 0));
                ASSERT_GT(Drawn(*page), 0);
                ASSERT_EQ(Holes(*page), 0) << "path " << int(path) << " scale " << scale << " step " << i;
            }
    }
}

TEST(Splat, ExtentHoldsTheProjection) {
    SplatMachine tm;
    auto cube = Cube(10);
    // half the diagonal 8.66; at scale 2 and a unit matrix: ceil(2 (2 + 17.32)) + 1
    EXPECT_EQ(SplatExtent(cube.get(), 2, M4Identity()), 40);
    // The extent does not shrink with a scale of 0.5: it is the same as at scale 1.
    EXPECT_EQ(SplatExtent(cube.get(), 0.5f, M4Identity()), SplatExtent(cube.get(), 1, M4Identity()));
}

// Palette volumes (the tyres' wheels at twice their size) and layers drawn on their faces only.
TEST(Splat, PaletteVolumesAndLayers) {
    SplatMachine tm;
    std::vector<RGBA> palette(20);
    for (size_t i = 0; i < palette.size(); i++) palette[i] = MakeRGBA(int32_t(10 * i), 0, 0);
    // The 20 colours split into materials of 16 and 4 shades. Index 17 is material 1, shade 1, and
    // index 0 is an empty cell. The factor 2 turns each source cell into a 2 by 2 by 2 block, so x
    // 0 and 1 come from the first index and x 2 and 3 from the second.
    tSplatVolume v = SplatVolumeOfIndexes(2, 1, 1, {17, 0}, palette, 2);
    EXPECT_EQ(v.sizeX, 4);
    EXPECT_EQ(v.sizeZ, 2);
    ASSERT_EQ(v.materials.size(), 2u);
    EXPECT_EQ(v.materials[1].shades, 4);
    EXPECT_EQ(v.At(0, 1, 1, 1), 17);
    EXPECT_EQ(v.At(0, 2, 0, 0), -1);
    auto model = BuildSplatModel(v);
    EXPECT_EQ(model->VoxelCount(0), 8);
    EXPECT_EQ(model->FindKey(1, 1), 0);
    // The limit applies to the enlarged size: 129 * 2 = 258.
    EXPECT_EQ(ErrorOf([&] { SplatVolumeOfIndexes(129, 1, 1, std::vector<uint8_t>(129), palette, 2); }),
              "splat model 258x2x2 is over 256 a side");

    // A layer on an empty frame: drawn only where its face bits meet the visible faces.
    tSplatVolume none = v;
    std::fill(none.cells.begin(), none.cells.end(), int16_t(-1));
    none.At(0, 0, 0, 0) = 17;  // one voxel for the key
    auto painted = BuildSplatModel(none);
    // The frame's voxels and group starts are emptied together so that they agree. The key stays
    // in the model for the layer, which is then the only thing left to draw.
    painted->frames[0].voxels.clear();
    painted->frames[0].groupStart.fill(0);
    tSplatLayer layer;
    // There is room for one voxel, so the second Add fails instead of growing the layer.
    layer.room = 1;
    layer.Add({1, 1, 1, 0});
    EXPECT_EQ(ErrorOf([&] { layer.Add({0, 0, 0, 0}); }), "splat layer: no room for 2 voxels");
    painted->layers.push_back(layer);
    // 63 sets all six face bits and 0 sets none, so the same layer is drawn in one pass and left
    // out in the other.
    for (uint8_t faces : {uint8_t(0), uint8_t(63)}) {
        painted->layers[0].faces = faces;
        auto page = Page(32, 32);
        SplatDrawModel(Whole(*page), false, painted.get(), 0, 4, MakeV3D(0.3f, 0.2f, 0.1f), MakeV3D(16, 16, 0));
        EXPECT_EQ(Drawn(*page) > 0, faces != 0);
    }
}

TEST(Splat, NormalCodesRunFromTheUpperCorner) {
    // The codes number the 26 directions around a centre cell: (x + 1) + 3 (y + 1) + 9 (z + 1),
    // less 1 once past the centre. So 1, 0, 0 gives 2 + 3 + 9 - 1 = 13. A zero normal gets 4, the
    // code of 0, 0, -1, and an uneven normal such as 0.2, 0.1, 3 takes the nearest direction, 0,
    // 0, 1, with code 21.
    struct Case {
        V3D normal;
        int32_t code;
    } cases[] = {
        {{-1, -1, -1, 0}, 0}, {{0, 0, -1, 0}, 4},   {{-1, 0, 0, 0}, 12}, {{1, 0, 0, 0}, 13},
        {{1, 1, 0, 0}, 16},   {{1, 1, 1, 0}, 25},   {{0, 0, 0, 0}, 4},   {{0.2f, 0.1f, 3, 0}, 21},
    };
    for (const Case& c : cases) EXPECT_EQ(NearestNormalCode(c.normal), c.code) << c.normal.x << "," << c.normal.y << "," << c.normal.z;
    // Directions come back at unit length, so each part of the corner 1, 1, 1 is 1 / sqrt(3).
    V3D d = NormalCodeDirection(25);
    EXPECT_NEAR(d.x, 0.57735f, 1e-5f);
}
