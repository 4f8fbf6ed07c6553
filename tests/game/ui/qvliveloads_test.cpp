// The game's live-load reasons: each named reason lets loads by under a live scene and is told
// by its own text when it is left open; an index past the table is refused.
#include "game/ui/qvliveloads.h"

#include <gtest/gtest.h>

#include "engine/resources/velive.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;
using testing_support::tLogMark;

TEST(GameLiveReasons, EachReasonLetsLoadsByAndIsToldByItsText) {
    TestMachine tm;
    for (tLiveReason r : {lvMusicStreaming, lvAskedLoad}) {
        InitLive();
        InitLiveLoads();
        tLogMark mark;
        SetLiveScene("menu", false);
        LiveBypassBegin(r);
        LiveLoadBegin("a song", true);
        EXPECT_EQ(LiveLoadCount(), 0) << LiveReasonText(r);
        SetLiveScene("", true);
        EXPECT_TRUE(mark.Has(std::string("live load: ") + LiveReasonText(r) + " left open")) << mark.Text();
    }
    EXPECT_EQ(std::string(LiveReasonText(lvMusicStreaming)), "music streaming");
    EXPECT_EQ(std::string(LiveReasonText(lvAskedLoad)), "a load the screen asked for");
    EXPECT_EQ(ErrorOf([] { LiveBypassBegin(lvLastReason + 1); }),
              "live load: no reason 2 to let a load by: the table has 2");
    InitLive();
}
