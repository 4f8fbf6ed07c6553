// The music: the playlist's cycles, going back a song, and the service on the mixer (no card):
// the first song opened, the next one loaded a few milliseconds a frame while the old one fades
// out, then started; a pause by fades; scanning; songs named that are none.
#include "game/content/qvmusic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "engine/core/vedebug.h"
#include "engine/core/vetimer.h"
#include "engine/core/veutils.h"
#include "engine/resources/velive.h"
#include "engine/sound/vemixer.h"
#include "engine/sound/vesbdriver.h"
#include "game/shell/qvconfigfile.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

TEST(Playlist, CyclesOfEverySongNeverTheSameTwiceInARow) {
    for (uint32_t seed = 1; seed < 60; seed++) {
        SCOPED_TRACE(seed);
        tPlaylist p;
        p.Start(seed, 4);
        EXPECT_EQ(p.Current(), 4);
        int32_t before = p.Current();
        for (int32_t k = 0; k < 40; k++) {
            p.Next();
            EXPECT_NE(p.Current(), before) << k;
            before = p.Current();
        }
        // Every cycle holds the six songs once.
        for (size_t c = 0; c + 6 <= p.Songs().size(); c += 6)
            EXPECT_EQ(std::set<int32_t>(p.Songs().begin() + ptrdiff_t(c), p.Songs().begin() + ptrdiff_t(c + 6)).size(), 6u);
    }
}

TEST(Playlist, BackWithinFiveSecondsElseTheSameSongAgain) {
    tPlaylist p;
    p.Start(7, 0);
    EXPECT_FALSE(p.Previous(1.0));  // the first song: nothing before it
    p.Next();
    p.Next();
    int32_t second = p.Songs()[1];
    EXPECT_FALSE(p.Previous(6.0));
    EXPECT_EQ(p.Position(), 2);
    EXPECT_TRUE(p.Previous(4.9));
    EXPECT_EQ(p.Current(), second);
}

class MusicService : public ::testing::Test {
protected:
    void SetUp() override {
        InitUtils();
        InitSBDriver();
        InitMixerUnit();
        SetLiveReasons({"music streaming"}, 0);
        QuorvexConfig = tQuorvexConfig();
        QuorvexConfig.assetPrefix = "";
        std::filesystem::copy(std::filesystem::path(QUORVEX_RES) / "music", std::filesystem::path(tm_.folder.path()) / "music");
    }
    void TearDown() override {
        CloseMusicService();
        CloseMixer();
        QuorvexConfig = tQuorvexConfig();
    }
    // A frame of 20 ms: the service, then the card's share of halves.
    void Frame() {
        tm_.machine().clock().Advance(20000000);
        ServiceMusic();
        halves_ += 0.02 * 44100 / 2048;
        for (; halves_ >= 1; halves_ -= 1) MixHalfBuffer(8192, false, false);
    }
    TestMachine tm_;
    double halves_ = 0;
};

TEST_F(MusicService, OpensThenCrossfadesToTheNextSong) {
    tLogMark mark;
    StartMusic(0.5f);
    ASSERT_TRUE(MusicOpened());
    std::string first = CurrentMusicTitle();
    EXPECT_EQ(first, "Rodiv Uruz");
    EXPECT_EQ(MusicVolumePercent(), 0);
    for (int i = 0; i < 30; i++) Frame();
    // The fade-in reached the settings' music volume and stays there.
    EXPECT_EQ(MusicVolumePercent(), int32_t(std::lround(MusicGain() * 100)));
    NextSong();
    EXPECT_NE(CurrentMusicTitle(), first);
    EXPECT_TRUE(MusicSwitchPending());
    int frames = 0;
    while (!mark.Has(" started ") && frames < 400) {
        Frame();
        frames++;
    }
    std::string log = mark.Text();
    EXPECT_NE(log.find("Music: " + CurrentMusicTitle() + " loaded in "), std::string::npos) << log;
    EXPECT_NE(log.find("Music: " + CurrentMusicTitle() + " started "), std::string::npos) << log;
    // The old song faded out over a second before the new one came in.
    EXPECT_GE(frames, 45) << log;
    EXPECT_FALSE(MusicSwitchPending());
    EXPECT_EQ(MixerRingUnderflows(), 0u);
}

TEST_F(MusicService, PausesByFadesScansAndRefusesWhatIsNoSong) {
    StartMusic(0);
    tLogMark mark;
    ToggleMusicPause();
    EXPECT_TRUE(MusicPaused());
    EXPECT_TRUE(MusicFadeTarget());
    EXPECT_TRUE(mark.Has("Music: paused Rodiv Uruz"));
    ToggleMusicPause();
    EXPECT_FALSE(MusicFadeTarget());
    EXPECT_TRUE(mark.Has("Music: unpaused"));
    ScanMusic(1);
    ScanMusic(1);
    EXPECT_EQ(MusicScanIndex(), 1);
    ScanMusic(0);
    std::string log = mark.Text();
    EXPECT_NE(log.find("Music: scan 1"), std::string::npos);
    EXPECT_EQ(log.find("Music: scan 1"), log.rfind("Music: scan 1"));  // an unchanged scan says nothing
    PlayNamedSong("kazoo.x37", "track11");
    PlayNamedSong("kazoo.x37", "");
    EXPECT_TRUE(mark.Has("Music: track track11 names kazoo.x37, which is no song"));
    EXPECT_TRUE(mark.Has("Music: a screen names kazoo.x37, which is no song"));
    EXPECT_EQ(SongIndex("SKYLARK.X37"), 5);
}

}  // namespace
