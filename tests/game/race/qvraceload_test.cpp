// The track load queue: a track queued twice loads once, the race takes the queued load, the
// next queuing gives the parked track up, and the loading screen's text and bar.
#include "game/race/qvraceload.h"

#include <gtest/gtest.h>

#include "engine/video/vevgadriver.h"
#include "game/shell/qvconfigfile.h"
#include "game/track/qvracetrack.h"
#include "game/track/qvtrackmemory.h"
#include "support/testmachine.h"
#include "support/trackfiles.h"

using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

TEST(RaceLoad, AQueuedTrackLoadsOnceAndIsParkedAfterTheRace) {
    TestMachine tm;
    SetVideoDriver(nullptr);
    QuorvexConfig.assetPrefix = "";
    testing_support::InstallSampleTrack(tm, "track11");
    testing_support::InstallSampleTrack(tm, "brook");
    QueueTrackLoad("track11");
    tTrackLoad* queued = QueuedTrackLoad();
    ASSERT_NE(queued, nullptr);
    {
        tLogMark mark;
        QueueTrackLoad("track11");
        EXPECT_EQ(QueuedTrackLoad(), queued);
        EXPECT_EQ(mark.Text(), "");
    }
    tRaceTrack* track = LoadRaceAssets(false, false);
    ASSERT_NE(track, nullptr);
    EXPECT_TRUE(track->Loaded());
    EXPECT_EQ(LoadingScreenDraws(), 0);
    ParkTrack(track);
    // The same track again takes the parked one; another gives it up.
    QueueTrackLoad("track11");
    EXPECT_EQ(LoadRaceAssets(false, false), track);
    ParkTrack(track);
    tLogMark mark;
    QueueTrackLoad("brook");
    EXPECT_EQ(ParkedTrack(), nullptr);
    EXPECT_TRUE(mark.Has("track: brook queued, the last one parked: "));
    tRaceTrack* brook = LoadRaceAssets(false, false);
    ASSERT_NE(brook, nullptr);
    EXPECT_EQ(brook->Name(), "brook");
    EXPECT_EQ(TrackLoadCount(), 1);
    FreeTrackMemory();
    DoneRaceLoad();
}

TEST(RaceLoad, TheLoadingScreenSaysWhatIsPendingAndFillsItsBar) {
    EXPECT_EQ(LoadingText("track11*.p37"), "Loading track11*.p37");
    EXPECT_EQ(LoadingText(""), "Loaded");
    EXPECT_EQ(LoadingBarFill(320, 0.5f), 80);
    EXPECT_EQ(LoadingBarFill(320, 2.0f), 160);
    EXPECT_EQ(LoadingBarFill(320, -1.0f), 0);
}

}  // namespace
