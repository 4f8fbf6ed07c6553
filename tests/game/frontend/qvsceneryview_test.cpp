// A front-end page's scenery: every scenery the game ships loads in steps with its baked and live
// props, each of them showing on the composed page; a scenery the page cannot use leaves it on
// its backdrop.
#include "game/frontend/qvsceneryview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/video/vegraph32.h"
#include "game/track/qvbakedprops.h"
#include "game/track/qvscenery.h"
#include "game/track/qvsceneryprops.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// How many pixels of a rectangle of the composed page differ from the plain picture.
int32_t Changed(const tPage& shown, const tPage& picture, const tRect& rect) {
    const tRect r = RectIntersection(rect, tRect{0, 0, picture.width, picture.height});
    int32_t n = 0;
    for (int32_t y = r.y; y < r.y + r.h; y++)
        for (int32_t x = r.x; x < r.x + r.w; x++) n += (shown.Row(y)[x] & 0xFFFFFFu) != (picture.Row(y)[x] & 0xFFFFFFu);
    return n;
}

}  // namespace

TEST(SceneryView, EveryShippedSceneryLoadsInStepsAndShowsItsProps) {
    TestMachine tm;
    testing_support::LinkGameResources(tm.folder);
    int32_t sceneries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QUORVEX_RES) / "scenery")) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        sceneries++;
        tSceneryView view;
        view.Open(name);
        EXPECT_EQ(view.Compose(0), nullptr);  // nothing to show before it loads
        int32_t steps = 1;
        while (!view.LoadStep("test", 0)) steps++;
        EXPECT_GT(steps, 1);
        tScenery& s = *view.Scenery();
        ASSERT_NE(s.Baked(), nullptr);
        ASSERT_NE(s.Live(), nullptr);
        ASSERT_GT(s.Baked()->InstanceCount(), 0);
        const tPage& picture = s.Picture();
        // Every baked prop stands in front of the picture where it is placed.
        const tPage* shown = view.Compose(1.0);
        ASSERT_NE(shown, nullptr);
        for (int32_t i = 0; i < s.Baked()->InstanceCount(); i++)
            EXPECT_GT(Changed(*shown, picture, s.Baked()->FrameRect(i)), 0) << "baked prop " << i;
        bool opaque = true;
        for (int32_t y = 0; y < shown->height; y++)
            for (int32_t x = 0; x < shown->width; x++) opaque = opaque && (shown->Row(y)[x] >> 24) == 255;
        EXPECT_TRUE(opaque);
        // Over a minute every live prop shows somewhere on the page.
        std::vector<bool> seen(size_t(s.Live()->Count()), false);
        for (double t = 0; t < 60; t += 0.5) {
            shown = view.Compose(t);
            for (int32_t i = 0; i < s.Live()->Count(); i++) {
                const tSceneryLiveProp& p = s.Live()->Prop(i);
                if (p.visible && Changed(*shown, picture, p.screen) > 0) seen[size_t(i)] = true;
            }
        }
        for (size_t i = 0; i < seen.size(); i++) EXPECT_TRUE(seen[i]) << "live prop " << i;
        // The same name again keeps the scenery it has.
        view.Open(name);
        EXPECT_EQ(view.Scenery(), &s);
    }
    EXPECT_GE(sceneries, 3);
}

TEST(SceneryView, AMissingOrDamagedSceneryLeavesThePageOnItsBackdrop) {
    TestMachine tm;
    tSceneryView view;
    for (const char* name : {"", "nowhere"}) {
        view.Open(name);
        EXPECT_FALSE(view.Loading()) << name;
        EXPECT_EQ(view.Compose(0), nullptr) << name;
    }
    // A description whose size breaks the rule is warned of, naming the page.
    std::ifstream in(std::filesystem::path(QUORVEX_RES) / "scenery" / "meadow" / "s.j37", std::ios::binary);
    tm.folder.Write("res/scenery/bent/s.j37", std::string(std::istreambuf_iterator<char>(in), {}));
    tm.folder.Write("res/scenery/bent/s.ini", "[scenery]\nstep=4\nsize=320,200\n[road]\nstep=2\nrows=150,200\nlift=0,0\n");
    testing_support::tLogMark mark;
    view.Open("bent");
    EXPECT_TRUE(view.Loading());
    EXPECT_FALSE(view.LoadStep("race page"));
    EXPECT_FALSE(view.Loading());
    EXPECT_EQ(view.Compose(0), nullptr);
    EXPECT_TRUE(mark.Has("race page: res\\scenery\\bent\\s.ini: size=320,200 is not 320x240 or a whole multiple of it; "
                         "the page stands on its backdrop"))
        << mark.Text();
}
