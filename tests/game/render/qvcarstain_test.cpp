// Car stains: the settings' texts, stains under a wheel, carrying stains onto a new body,
// washing, impacts, a full layer, and a stained voxel drawn over the body it lies on.
#include "game/render/qvcarstain.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "support/testmachine.h"

namespace {

// A 20 x 10 x 6 box of one material with a ramp of 16 shades; wheels at x = 2 and 18.
tSplatVolume BoxBody() {
    tSplatVolume v;
    tSplatMaterialDef m;
    m.shades = 16;
    // Shades run from 100 to 220 in steps of 8, so no channel passes 255.
    for (int32_t s = 0; s < 16; s++) m.colours[size_t(s)] = MakeRGBA(100 + 8 * s, 100 + 8 * s, 100 + 8 * s);
    v.materials.push_back(m);
    v.Resize(20, 10, 6, 1);
    // Masking with 15 keeps the value among the 16 shades: the corner x = 19, y = 9 gives 28 & 15
    // = 12.
    for (int32_t z = 0; z < 6; z++)
        for (int32_t y = 0; y < 10; y++)
            for (int32_t x = 0; x < 20; x++) v.At(0, x, y, z) = int16_t((x + y) & 15);
    return v;
}

// Member order matters: the model is built from the body, so the body comes first, and the stain
// goes last because Rebuild ties it to both. Destruction runs the other way, so the stain ends
// before the model it adds a layer to.
struct StainedBox {
    testing_support::TestMachine tm;
    tSplatVolume body = BoxBody();
    std::unique_ptr<tSplatModel> model = BuildSplatModel(body);
    tCarStain stain;
    explicit StainedBox(uint32_t seed = 7) {
        stain.Create(seed, DefaultStainLiquids());
        // Measured from the box's middle at x = 10, -8 and 8 give the axles at x = 2 and 18.
        stain.Rebuild(body, *model, tStainWheels{-8, 8, 4, true});
    }
};

}  // namespace

TEST(CarStain, SettingTexts) {
    struct Row {
        const char* text;
        bool ok;
        tCarStains mode;
    };
    const Row rows[] = {{"off", true, csOff}, {"on", true, csLocal}, {"ALL", true, csAll}, {"some", false, csOff}};
    for (const Row& r : rows) {
        tCarStains mode = csOff;
        EXPECT_EQ(ParseStainSetting(r.text, mode), r.ok) << r.text;
        // A refused text has no mode to compare; the csOff in that row only fills the field.
        if (r.ok) {
            EXPECT_EQ(mode, r.mode) << r.text;
        }
    }
    tStainParams p;
    EXPECT_FALSE(StainCacheEntry("17:6:512:0:2B2118", p));
    ASSERT_TRUE(StainCacheEntry("16:40:4096:1:A0B0C0", p));
    // Parsing and writing must agree exactly, so an accepted text comes back unchanged.
    EXPECT_EQ(StainKey(p), "16:40:4096:1:A0B0C0");
    EXPECT_EQ(StainKey(DefaultStainLiquids()[slDirt]), "16:40:0:0:9B7041");
}

TEST(CarStain, ReachListsKeepToTheirWheelsSideAndHeight) {
    StainedBox box;
    for (int32_t w = 0; w < 4; w++) {
        EXPECT_GT(box.stain.ReachCount(slOil, w), 0) << w;
    }
    // Wheels 0 and 1 sit on either side of the front axle: the same count by symmetry.
    EXPECT_EQ(box.stain.ReachCount(slOil, 0), box.stain.ReachCount(slOil, 1));
    // Stains under wheel 1 land on its side of the body, low down.
    box.stain.StainAt(1, slOil, 256 * 40);
    // Without any stain the loop below would check nothing and still pass.
    ASSERT_GT(box.stain.StainCount(), 0);
    for (int32_t z = 0; z < 6; z++)
        for (int32_t y = 0; y < 10; y++)
            for (int32_t x = 0; x < 20; x++)
                if (box.stain.StainOf(x, y, z) >= 0) {
                    // Wheel 1's half of the ten rows starts at y = 5. Height counts downwards from
                    // the roof at z = 0, so a low stain has a large z.
                    EXPECT_GE(y, 5);
                    EXPECT_GE(z, 2);
                    EXPECT_LE(x, 8);
                }
}

// Amounts are in 256ths of a voxel: 256 is exactly one, while 384 is one and a half, so one voxel
// is certain and a second depends on the seed. Many seeds are tried so that both outcomes are
// allowed for.
TEST(CarStain, AmountsCountWholeVoxelsAndAChanceOfOneMore) {
    for (uint32_t seed = 1; seed < 40; seed++) {
        StainedBox one(seed);
        one.stain.StainAt(0, slOil, 256);
        EXPECT_EQ(one.stain.StainCount(), 1) << seed;
        StainedBox more(seed);
        more.stain.StainAt(0, slOil, 384);
        EXPECT_GE(more.stain.StainCount(), 1) << seed;
        EXPECT_LE(more.stain.StainCount(), 2) << seed;
    }
    StainedBox none;
    none.stain.StainAt(0, slOil, 255 - 255);
    // Dirt leaves nothing by way of a wheel, even at sixteen voxels' worth; the tests below put it
    // on with ImpactStain instead.
    none.stain.StainAt(0, slDirt, 4096);
    EXPECT_EQ(none.stain.StainCount(), 0);
}

TEST(CarStain, ANewBodyKeepsTheStains) {
    StainedBox box;
    box.stain.StainAt(2, slMud, 256 * 20);
    const int32_t before = box.stain.StainCount();
    ASSERT_GT(before, 0);
    // A second model of the same body starts without the stains. They are kept in the tCarStain,
    // and Rebuild has to write them out again as the new model's last layer, one voxel for each
    // stain.
    auto repainted = BuildSplatModel(box.body);
    box.stain.Rebuild(box.body, *repainted, tStainWheels{-8, 8, 4, true});
    EXPECT_EQ(box.stain.StainCount(), before);
    ASSERT_FALSE(repainted->layers.empty());
    EXPECT_EQ(int32_t(repainted->layers.back().voxels.size()), before);
}

TEST(CarStain, WaterWashesOnlyBelowItsLine) {
    StainedBox box;
    box.stain.StainAt(0, slOil, 256 * 60);
    // The path runs straight down through the middle of column (10, 5) and meets the roof voxel at
    // z = 0 first.
    ASSERT_TRUE(box.stain.ImpactStain(MakeV3D(10.5f, 5.5f, -10), MakeV3D(10.5f, 5.5f, 3), slDirt));
    EXPECT_EQ(box.stain.StainOf(10, 5, 0), slDirt);
    // Only the state after many calls is checked, not how much a single call removes.
    for (int32_t i = 0; i < 200; i++) box.stain.Wash(4);
    // The oil was low on the body: gone; the dirt on the roof stays.
    for (int32_t z = 2; z < 6; z++)
        for (int32_t y = 0; y < 10; y++)
            for (int32_t x = 0; x < 20; x++) EXPECT_NE(box.stain.StainOf(x, y, z), slOil);
    EXPECT_EQ(box.stain.StainOf(10, 5, 0), slDirt);
    // This path ends at x = -1, still outside the box, so there is nothing to stain.
    EXPECT_FALSE(box.stain.ImpactStain(MakeV3D(-5, -5, -5), MakeV3D(-1, -5, -5), slDirt));
}

TEST(CarStain, AFullLayerDropsFurtherStains) {
    StainedBox box;
    // Each call asks for 4096 / 256 = 16 voxels, 2560 over the 160 calls, which must stay well
    // above kStainRoom for the layer to fill.
    for (int32_t i = 0; i < 40; i++)
        for (int32_t w = 0; w < 4; w++) box.stain.StainAt(w, slMud, 4096);
    EXPECT_EQ(box.stain.StainCount(), kStainRoom);
    EXPECT_EQ(int32_t(box.model->layers.back().voxels.size()), kStainRoom);
}

TEST(CarStain, AStainIsDrawnOverTheVoxelItCovers) {
    StainedBox box;
    std::unique_ptr<tPage> page = tPage::CreateCleared(64, 64);
    const size_t n = size_t(64 * 64);
    auto draw = [&] {
        // The page is reused, so it is cleared first; otherwise pixels of the earlier drawing
        // could remain and spoil the comparison.
        page->Clear(MakeRGBA(0, 0, 0, 0));
        return SplatDrawModel(tSplatTarget{page.get(), 0, 0, page->Rect(), false}, false, box.model.get(), 0, 1,
                              MakeV3D(0.4f, 0.3f, 0.2f), MakeV3D(32, 32, 0));
    };
    ASSERT_FALSE(RectEmpty(draw()));
    // The pixels are copied because the second drawing overwrites the same page.
    std::vector<uint32_t> plain(page->pixels, page->pixels + n);
    // One path down each of the 200 columns covers the whole roof with oil.
    for (int32_t y = 0; y < 10; y++)
        for (int32_t x = 0; x < 20; x++)
            ASSERT_TRUE(box.stain.ImpactStain(MakeV3D(x + 0.5f, y + 0.5f, -4), MakeV3D(x + 0.5f, y + 0.5f, 8), slOil));
    draw();
    int32_t changed = 0;
    for (size_t i = 0; i < n; i++) changed += plain[i] != page->pixels[i] ? 1 : 0;
    EXPECT_GT(changed, 20);
}
