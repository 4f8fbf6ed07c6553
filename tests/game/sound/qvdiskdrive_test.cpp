// The floppy drive while the game loads: its read pattern, the insert and the reads scheduled
// on the mixer, the hum let go once all has played, and silence without a splash.
#include "game/sound/qvdiskdrive.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/veutils.h"
#include "engine/sound/vemixer.h"
#include "engine/sound/vesbdriver.h"
#include "game/shell/qvconfigfile.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

TEST(DiskDrive, ThePatternReadsInOrderThenClosesWithTwoReads) {
    tDiskPattern p = DiskPattern();
    ASSERT_FALSE(p.times.empty());
    ASSERT_EQ(p.times.size(), p.reads.size());
    for (size_t i = 1; i < p.times.size(); i++) EXPECT_GT(p.times[i], p.times[i - 1]);
    for (int32_t r : p.reads) {
        EXPECT_GE(r, 1);
        EXPECT_LE(r, 6);
    }
    EXPECT_GT(p.closing, p.times.back());
}

class DiskSounds : public ::testing::Test {
protected:
    void SetUp() override {
        InitUtils();
        InitSBDriver();
        InitMixerUnit();
        QuorvexConfig = tQuorvexConfig();
        QuorvexConfig.assetPrefix = "";
        std::filesystem::copy(std::filesystem::path(QUORVEX_RES) / "sfx", std::filesystem::path(tm_.folder.path()) / "sfx");
    }
    void TearDown() override {
        StopDiskSounds();
        CloseMixer();
        QuorvexConfig = tQuorvexConfig();
    }
    int32_t Playing() {
        int32_t n = 0;
        for (int32_t s = 1; s <= kMixerChannels; s++) n += !GlobalMixer()->Channel(s).Idle();
        return n;
    }
    TestMachine tm_;
};

TEST_F(DiskSounds, TheDiskGoesInReadsAndLetsItsSoundsGo) {
    tLogMark mark;
    DiskInsert(true);
    PlayDiskReads();
    EXPECT_FALSE(DiskSoundsStopped());
    EXPECT_TRUE(mark.Has("disk: level 1.00"));
    EXPECT_TRUE(mark.Has("disk: 9 reads at 0.90 1.06 1.19 1.50 1.64 1.76 2.18 2.33 2.51, then 6 and 3 at 2.86 s")) << mark.Text();
    // The insert, the latch, the hum and the reads wait in the mixer's channels.
    EXPECT_GE(Playing(), 8);
    // Time passes, frame by frame, with the mixer playing halves.
    for (int frame = 0; frame < 300 && !DiskSoundsStopped(); frame++) {
        tm_.machine().clock().Advance(20000000);
        MixHalfBuffer(8192, false, false);
        ServiceDiskSounds();
    }
    EXPECT_TRUE(DiskSoundsStopped());
    EXPECT_TRUE(mark.Has("disk: its sounds let go, ")) << mark.Text();
    EXPECT_EQ(Playing(), 0);
}

TEST_F(DiskSounds, NoSplashNoDisk) {
    tLogMark mark;
    DiskInsert(false);
    PlayDiskReads();
    EXPECT_TRUE(DiskSoundsStopped());
    EXPECT_FALSE(mark.Has("disk:"));
    EXPECT_EQ(Playing(), 0);
}

}  // namespace
