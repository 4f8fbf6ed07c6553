#include "game/track/qvracetrack.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "support/testmachine.h"
#include "support/trackfiles.h"

using testing_support::TestMachine;

namespace {

TEST(SampleTracks, LoadWhole) {
    for (const char* name : {"track11", "canyon"}) {
        TestMachine tm;
        testing_support::InstallSampleTrack(tm, name);
        tRaceTrack track(std::string("tracks\\") + name, nullptr, 0, false);
        EXPECT_TRUE(track.Load(kUnlimitedBudget)) << name;
        ASSERT_NE(track.Level(), nullptr);
        EXPECT_GT(track.Route().NodeCount(), 50);
        EXPECT_GT(track.Route().Length(), 3000);
    }
}

}  // namespace
