// Assets in steps and lists of them, timed by the manual clock.
#include "engine/resources/veassets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/vebits.h"
#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/video/vej37.h"
#include "engine/video/vep37.h"
#include "tools/j37encoder.h"
#include "tools/p37encoder.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// Steps assets and lists of them on a clock that moves when a test moves it, so times and step
// counts can be checked exactly. Ticker stands in for real work: its steps push the clock on, and
// the list's budget and slowest step are measured from that. The file and picture tests first
// write their input into the machine's folder, then load it by a res path and compare bytes or
// pixels. The machine comes first in each test, as it sets the clock rate and calls InitUtils.
struct ClockMachine : TestMachine {
    ClockMachine() {
        SetClockRate(233e6);
        InitUtils();
    }
};

// Takes a given number of steps of a given length each.
class Ticker : public tAsset {
public:
    Ticker(const std::string& n, int count, int ms, float w = 1) : tAsset(n, w), count_(count), ms_(ms) {}
    bool LoadStep(int32_t) override {
        pc::M().clock().Advance(static_cast<uint64_t>(ms_) * 1000000u);
        // The count goes up before the comparison, so a Ticker of one step is loaded by its first
        // call.
        loaded = ++done_ >= count_;
        return loaded;
    }
    // The flag is asked first because a test may set loaded by hand: done_ is then still 0, and
    // the division alone would give 0.
    float Progress() override { return loaded ? 1.0f : static_cast<float>(done_) / static_cast<float>(count_); }

private:
    int count_, ms_, done_ = 0;
};

TEST(AssetList, StepsInOrderWithinTheBudget) {
    ClockMachine tm;
    tAssetList list;
    tAsset* ready = list.Add(std::make_unique<Ticker>("ready", 1, 5));
    ready->loaded = true;
    tAsset* a = list.Add(std::make_unique<Ticker>("a", 4, 20, 3));
    list.Add(std::make_unique<Ticker>("b", 2, 30, 1));
    EXPECT_EQ(list.LoadingName(), "a");  // the loaded one is skipped without a step
    EXPECT_EQ(ready->steps, 0);
    EXPECT_FALSE(LoadListFor(list, 50));  // 20 + 20 + 20 ms: three steps
    EXPECT_EQ(a->steps, 3);
    EXPECT_NEAR(a->time, 60.0, 1e-6);
    // Progress is weighted: 1 for ready, 3 of 4 steps at weight 3 for a, nothing yet for b, so
    // 3.25 of 5, or 0.65.
    EXPECT_NEAR(list.Progress(), (1 * 1 + 0.75 * 3 + 0) / 5.0, 1e-6);
    // The budget is looked at between steps: with 20 of 40 ms gone b may still start, and its 30
    // ms step carries the call to 50.
    EXPECT_FALSE(LoadListFor(list, 40));  // a's last step, then b's first
    EXPECT_EQ(list.LoadingName(), "b");
    EXPECT_NEAR(SlowestStep(list), 30.0, 1e-6);
    EXPECT_EQ(list.slowestName, "b");
    LoadListWhole(list);
    EXPECT_TRUE(list.Done());
    EXPECT_EQ(list.LoadingName(), "");
    EXPECT_EQ(list.Progress(), 1.0f);
    // An asset added later is still loaded in order.
    list.Add(std::make_unique<Ticker>("late", 1, 1));
    EXPECT_FALSE(list.Done());
    EXPECT_TRUE(list.LoadStep(10));
}

TEST(AssetList, GroupsProceduresAndWeights) {
    ClockMachine tm;
    tAssetList list;
    auto group = std::make_unique<tAssetGroup>("cars");
    group->list.Add(std::make_unique<Ticker>("hatch", 1, 5));
    group->list.Add(std::make_unique<Ticker>("truck", 1, 40));
    group->weight = 2;
    list.Add(std::move(group));
    int calls = 0;
    list.Add(std::make_unique<tProcAsset>("count", [&] { calls++; }));
    while (!list.LoadStep(64)) {
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(list.slowestName, "cars: truck");
    EXPECT_NEAR(list.slowestMs, 40.0, 1e-6);

    tAssetList empty;
    EXPECT_EQ(empty.Progress(), 1.0f);
    EXPECT_TRUE(LoadListFor(empty, 10));
}

// Runs an asset to its end and counts the calls. n starts at 1 because the call that returns true
// counts too; an error from a step passes through to the test.
int Steps(tAsset& a) {
    int n = 1;
    while (!a.LoadStep(64)) n++;
    return n;
}

TEST(FileAsset, WholeOrInPieces) {
    ClockMachine tm;
    std::string data;
    // The cast keeps the low byte of i * 7, which runs through all 256 values before it repeats,
    // so zero bytes and line ends are covered too.
    for (int i = 0; i < 20000; i++) data += static_cast<char>(i * 7);
    tm.folder.Write("res/big.bin", data);
    tm.folder.Write("res/empty.bin", "");

    auto whole = LoadAsset("res\\big.bin", false);
    EXPECT_EQ(whole->weight, 20000.0f);
    EXPECT_EQ(Steps(*whole), 2);  // read and start, then decode
    auto pieces = LoadAsset("RES\\BIG.BIN", true);
    EXPECT_FALSE(pieces->LoadStep(64));  // opens
    EXPECT_FALSE(pieces->LoadStep(64));  // 8 KB
    EXPECT_EQ(pieces->Progress(), 0.0f);
    // 20000 bytes make pieces of 8192, 8192 and 3616; with the open and the decode that is five
    // calls, two of them already made.
    EXPECT_EQ(Steps(*pieces), 3);         // 8 KB, the rest and start, decode
    EXPECT_EQ(pieces->Progress(), 1.0f);
    const tBytes& a = static_cast<tBytesAsset&>(*whole).bytes;
    EXPECT_EQ(a, static_cast<tBytesAsset&>(*pieces).bytes);
    EXPECT_EQ(std::string(a.begin(), a.end()), data);

    auto empty = LoadAsset("res\\empty.bin", true);
    EXPECT_EQ(Steps(*empty), 3);  // opens; finds it all copied and starts; decodes
    EXPECT_TRUE(static_cast<tBytesAsset&>(*empty).bytes.empty());

    try {
        LoadAsset("res\\none.bin", true);
        FAIL();
    } catch (const tFileNotFoundError& e) {
        EXPECT_EQ(e.Message(), "Missing asset \"res\\none.bin\".");
    }
}

// A file cut while it is read in pieces ends the load with an error, not with steps for ever.
TEST(FileAsset, AShortReadIsAnError) {
    ClockMachine tm;
    tm.folder.Write("res/cut.bin", std::string(30000, 'x'));
    auto asset = LoadAsset("res\\cut.bin", true);
    EXPECT_FALSE(asset->LoadStep(64));
    EXPECT_FALSE(asset->LoadStep(64));
    // One piece of 8192 bytes has been read, so the cut at 9000 leaves 808 bytes where the load
    // still expects 21808.
    std::filesystem::resize_file(tm.folder.File("res/cut.bin"), 9000);
    // The loop below gives up at 10 steps, so a load that neither ends nor throws fails the test
    // instead of hanging it.
    int steps = 0;
    try {
        while (!asset->LoadStep(64) && steps < 10) steps++;
        ADD_FAILURE() << "it loaded";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("cut.bin"), std::string::npos) << e.Message();
    }
    EXPECT_LT(steps, 3);
}

TEST(PictureAsset, PagesAndLayers) {
    ClockMachine tm;
    InitBits();
    InitP37();
    auto page = tPage::CreateSize(16, 8, true);
    // The largest value added is 127 * 977 = 124079, which stays below the alpha byte, so every
    // pixel is opaque and no two are equal.
    for (size_t i = 0; i < page->PixelCount(); i++) page->pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 977);
    tBytes p37 = EncodeP37(*page, 32, tP37EncodeOptions());
    tm.folder.Write("res/pic.p37", std::string(p37.begin(), p37.end()));
    tBytes j37 = EncodeJ37(*page);
    tm.folder.Write("res/pic.j37", std::string(j37.begin(), j37.end()));

    tPictureAsset picture("res\\pic.p37", true);
    try {
        picture.TakePage();
        FAIL();
    } catch (const tValueError& e) {
        EXPECT_EQ(e.Message(), "Picture asset is not loaded");
    }
    LoadAssetWhole(picture);
    std::unique_ptr<tPage> got = picture.TakePage();
    ASSERT_EQ(got->width, 16);
    for (size_t i = 0; i < got->PixelCount(); i++) ASSERT_EQ(got->pixels[i], page->pixels[i]) << i;

    // A ".j37" file goes to the J37 decoder.
    tPictureAsset lossy("res\\pic.J37", true);
    LoadAssetWhole(lossy);
    std::unique_ptr<tPage> fromJ37 = lossy.TakePage();
    tMemoryStream js(j37.data(), static_cast<uint32_t>(j37.size()));
    // The picture is compared with a direct decode of the same bytes and not with the source page,
    // so the check does not need J37 to keep pixels exactly.
    std::unique_ptr<tPage> want = DecodeJ37(js, true);
    ASSERT_EQ(fromJ37->width, 16);
    for (size_t i = 0; i < want->PixelCount(); i++) ASSERT_EQ(fromJ37->pixels[i], want->pixels[i]) << i;

    // The wrong depth is found while loading, and the layer then has nothing to hand out, so
    // TakeLayer throws as well.
    tLayer8Asset layer("res\\pic.p37", false, true);
    try {
        LoadAssetWhole(layer);
        FAIL();
    } catch (const tValueError& e) {
        EXPECT_EQ(e.Message(), "res\\pic.p37 is 32 bpp and this layer is 8 bpp -- re-bake it (vrel assets quorvex)");
    }
    EXPECT_THROW(layer.TakeLayer(), tValueError);

    auto grey = tPage8::Create(8, 4);
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 8; x++) grey->Row(y)[x] = static_cast<uint8_t>(x * 30 + y);
    tMeta meta;
    meta.Set("zero", "12");
    tP37EncodeOptions o;
    o.meta = &meta;
    tBytes p8 = EncodeP37(*grey, o);
    tm.folder.Write("res/height.p37", std::string(p8.begin(), p8.end()));
    tLayer8Asset heights("res\\height.p37", true, true);
    LoadAssetWhole(heights);
    EXPECT_EQ(heights.meta.Get("zero"), "12");
    std::unique_ptr<tPage8> l = heights.TakeLayer();
    EXPECT_EQ(l->Row(3)[7], 7 * 30 + 3);
}

}  // namespace
