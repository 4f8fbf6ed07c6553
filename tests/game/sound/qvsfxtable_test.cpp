// The effect table: the fixed effects' ids, the engine loops given out as their names come
// (sixteen at most), the sorted level table with every sound the game plays in it, and a
// sample in the built asset folder for every name the table has.
#include "game/sound/qvsfxtable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "support/testmachine.h"
#include "tools/soundsynth.h"

using testing_support::ErrorOf;

namespace {

TEST(SfxTable, FixedIdsAndEngineLoopsGivenOutOnce) {
    testing_support::TestMachine tm;
    ResetEngineLoops();
    EXPECT_EQ(SfxId("skid"), sfxSkid);
    EXPECT_EQ(SfxId("gravel"), 27);
    EXPECT_EQ(SfxName(sfxCarHit), "carhit");
    EXPECT_EQ(SfxName(kFixedEffects), "");
    for (int32_t i = 0; i < kEngineLoops; i++) EXPECT_EQ(SfxId("loop" + std::to_string(i)), kFixedEffects + i);
    EXPECT_EQ(SfxId("loop3"), kFixedEffects + 3);  // known: the same id
    EXPECT_EQ(SfxName(kFixedEffects + 15), "loop15");
    EXPECT_EQ(ErrorOf([] { SfxId("loop16"); }), "More than 16 engine loops: no room for loop16");
    EXPECT_EQ(SfxName(kSfxCount), "");
    ResetEngineLoops();
}

TEST(SfxTable, EverySoundHasALevelAndEveryLevelASample) {
    testing_support::TestMachine tm;
    EXPECT_FLOAT_EQ(SfxLevel("skid"), float(std::pow(10.0, -1.7 / 20)));
    EXPECT_FLOAT_EQ(SfxLevel("f700145"), float(std::pow(10.0, 4.0 / 20)));
    EXPECT_FLOAT_EQ(SfxLevel("mudloop"), 1.0f);
    EXPECT_EQ(ErrorOf([] { SfxLevel("kazoo"); }),
              "No level for the sound \"kazoo\": every effect needs one in SFX_LEVELS");
    // Sorted, so that each name is found by halving.
    ASSERT_EQ(SfxLevelCount(), 52);
    for (int32_t i = 0; i < SfxLevelCount(); i++) {
        if (i) {
            EXPECT_LT(SfxLevelName(i - 1), SfxLevelName(i));
        }
        EXPECT_TRUE(SfxHasLevel(SfxLevelName(i))) << SfxLevelName(i);
        EXPECT_TRUE(std::filesystem::exists(std::string(QUORVEX_RES) + "/sfx/" + SfxLevelName(i) + ".a37")) << SfxLevelName(i);
    }
    // Every sound the asset builder makes for the game has its level.
    for (const auto& sounds : {tools::SynthesiseEffects(), tools::SynthesiseOtherSounds()})
        for (const tools::tSynthSound& s : sounds) EXPECT_TRUE(SfxHasLevel(s.name)) << s.name;
}

}  // namespace
