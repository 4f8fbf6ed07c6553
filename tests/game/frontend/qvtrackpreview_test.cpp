// Track previews in the store: the stored picture serves the picker directly, smaller sizes are
// shrunk from it, a missing or wrongly sized picture becomes the made-up one with the title, the
// table's room, and the changes page's halved picture.
#include "game/frontend/qvtrackpreview.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "game/frontend/qvtrackpanel.h"
#include "game/shell/qvconfigfile.h"
#include "support/testmachine.h"
#include "support/trackfiles.h"
#include "support/uiscreen.h"
#include "tools/p37encoder.h"

using testing_support::ErrorOf;
using testing_support::MinimalLevel;
using testing_support::tLogMark;
using testing_support::UIScreen;

namespace {

// A picture of the size, its colour telling where each pixel came from.
std::string PreviewFile(int32_t w, int32_t h) {
    auto page = tPage::CreateSize(w, h, true);
    // Red holds the column and green the row, so a pixel read back names its source: (100, 50) is
    // stored as (100, 50, 200). This works while both fit a colour byte, as they do at 236x138.
    // The 300 wide picture goes past 255, but its test looks only at the size.
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) page->PutPixel(x, y, MakeRGBA(x, y, 200));
    tBytes bytes = EncodeP37(*page, 24, tP37EncodeOptions{});
    return std::string(bytes.begin(), bytes.end());
}

// Gives each test its own scratch folder and screen, with previews forgotten on both sides because
// they are kept outside the fixture. TearDown runs before ui_ is destroyed, so entries are dropped
// while the machine they were loaded from still stands.
class Previews : public ::testing::Test {
protected:
    void SetUp() override { ForgetPreviews(); }
    void TearDown() override {
        ForgetPreviews();
        ForgetTrackInfo();
    }
    // The level is written in every case, since a track without one is not registered. A width of
    // 0 leaves out the picture and gives a track that has a level but no preview.
    void Track(const std::string& name, int32_t w = kPreviewWidth, int32_t h = kPreviewHeight) {
        ui_.tm.folder.Write("tracks/" + name + ".lvl", MinimalLevel());
        if (w > 0) ui_.tm.folder.Write("previews/" + name + ".p37", PreviewFile(w, h));
    }
    UIScreen ui_;
};

TEST_F(Previews, SizesAndTheSizeThatServesThem) {
    // The picker and the stored preview are both 236x138, so the picker is served by psPreview;
    // the other two sizes serve themselves and need a shrunk copy.
    struct Row {
        uint8_t size;
        uint8_t served;
        int32_t w, h;
    } rows[] = {{psScore, psScore, 120, 70}, {psRound, psRound, 142, 83}, {psPicker, psPreview, 236, 138},
                {psPreview, psPreview, 236, 138}};
    for (const Row& r : rows) {
        int32_t w = 0, h = 0;
        PreviewPixels(r.size, w, h);
        EXPECT_EQ(ServedPreviewSize(r.size), r.served) << PreviewSizeOf(r.size).name;
        EXPECT_EQ(w, r.w) << PreviewSizeOf(r.size).name;
        EXPECT_EQ(h, r.h) << PreviewSizeOf(r.size).name;
    }
}

TEST_F(Previews, ThePickerTakesTheStoredPictureAndSmallerSizesAreShrunkFromIt) {
    Track("alpha");
    tResourceSet set("cards");
    tResEntry* picker = nullptr;
    tResEntry* score = nullptr;
    ASSERT_TRUE(LoadTrackPreview(set, "alpha", psPicker, picker, 0));
    ASSERT_TRUE(LoadTrackPreview(set, "alpha", psScore, score, 0));
    // The entry carries the served size, not the one asked for.
    EXPECT_EQ(picker->key, psPreview);
    EXPECT_EQ(picker->DisplayName().find("alpha preview") != std::string::npos, true) << picker->DisplayName();
    EXPECT_EQ(score->key, psScore);
    set.LoadNow(0);
    ASSERT_TRUE(set.IsLoaded(0));
    // No picker-sized copy was made.
    EXPECT_EQ(ResourceStore()->Get(kViewKind, FindPreviewIndex("alpha"), psPicker)->state, rsAbsent);
    const tPage* full = PreviewPage("alpha", psPicker);
    const tPage* small = PreviewPage("alpha", psScore);
    ASSERT_NE(full, nullptr);
    ASSERT_NE(small, nullptr);
    // The pointers are compared, not the pixels: both sizes must share one page.
    EXPECT_EQ(full, PreviewPage("alpha", psPreview));
    EXPECT_TRUE(RGBAEqual(full->GetPixel(100, 50), MakeRGBA(100, 50, 200)));
    EXPECT_EQ(small->width, 120);
    EXPECT_EQ(small->height, 70);
    // A size a set asked for but did not load yet is loaded when its page is wanted.
    Track("gamma");
    tResourceSet later("later");
    tResEntry* round = nullptr;
    ASSERT_TRUE(LoadTrackPreview(later, "gamma", psRound, round, 0));
    const tPage* now = PreviewPage("gamma", psRound);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->width, 142);
    // The handle given out before loading is the same entry that the page request brought in.
    EXPECT_EQ(round->state, rsIn);
    // A track never registered has no page; a track without a level is not registered.
    EXPECT_EQ(PreviewPage("beta", psPicker), nullptr);
    tResEntry* none = nullptr;
    EXPECT_FALSE(LoadTrackPreview(set, "beta", psPicker, none, 0));
    EXPECT_EQ(none, nullptr);
}

TEST_F(Previews, AMissingOrWronglySizedPictureBecomesTheTitleOnBlack) {
    Track("track07", 0);
    Track("odd", 200, 100);
    // Taken before the loads, because the lines checked at the end are logged while they run.
    tLogMark mark;
    tResourceSet set("cards");
    tResEntry* handle = nullptr;
    for (const char* name : {"track07", "odd"}) {
        ASSERT_TRUE(LoadTrackPreview(set, name, psPicker, handle, 0));
        set.LoadNow(0);
        const tPage* page = PreviewPage(name, psPicker);
        ASSERT_NE(page, nullptr) << name;
        EXPECT_EQ(page->width, kPreviewWidth) << name;
        // The stored picture of "odd" would give (2, 2, 200) here, so black shows that it was not
        // used.
        EXPECT_TRUE(RGBAEqual(page->GetPixel(2, 2), MakeRGBA(0, 0, 0))) << name;
        int white = 0;
        for (int32_t y = 0; y < page->height; y++)
            for (int32_t x = 0; x < page->width; x++) white += RGBAEqual(page->GetPixel(x, y), MakeRGBA(255, 255, 255));
        // A loose lower bound proves that a title was drawn without tying the test to the shapes
        // of its letters.
        EXPECT_GT(white, 20) << name;
    }
    EXPECT_TRUE(mark.Has("previews: track07 has none; its name is shown")) << mark.Text();
    EXPECT_TRUE(mark.Has("is 200x100, not 236x138")) << mark.Text();
}

TEST_F(Previews, AShrunkCopyWantsItsStoredPictureAndTheTableHasRoomFor32) {
    Track("alpha");
    PreviewIndex("alpha");
    // The asset is built by hand, outside any resource set, so nothing has loaded the stored
    // picture it shrinks from.
    tTrackViewAsset early("alpha", FindPreviewIndex("alpha"), psScore);
    EXPECT_EQ(ErrorOf([&] { early.LoadStep(kNoLimit); }), "alpha has no preview to shrink");
    // "alpha" already holds index 0, so t1 to t31 fill the remaining places. A known name still
    // finds its index in the full table; only a new one is refused.
    for (int i = 1; i < kPreviewTracks; i++) PreviewIndex("t" + std::to_string(i));
    EXPECT_EQ(PreviewIndex("t5"), 5);
    EXPECT_EQ(ErrorOf([] { PreviewIndex("one more"); }), "More than 32 tracks with previews: no room for one more");
}

TEST_F(Previews, TheChangesPageHalvesAPreviewAndRefusesOneOfAnotherWidth) {
    Track("alpha");
    // The height is right, so the width alone causes the refusal.
    Track("wide", 300, 138);
    std::unique_ptr<tPage> half = HalvedPreview("alpha");
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->width, kPreviewWidth / 2);
    EXPECT_EQ(half->height, kPreviewHeight / 2);
    EXPECT_EQ(HalvedPreview("missing"), nullptr);
    tLogMark mark;
    EXPECT_EQ(HalvedPreview("wide"), nullptr);
    EXPECT_TRUE(mark.Has("changes: previews\\wide.p37 is 300x138, and a preview is 236x138; its rows stay blank"))
        << mark.Text();
}

}  // namespace
