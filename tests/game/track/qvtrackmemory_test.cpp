// Track memory: the plan of blocks from the free memory, the track-name table, race tracks
// loaded in steps into their block, again in place, one after another without leaving a track
// behind, and a failed load that frees its slot; the baked props last.
#include "game/track/qvtrackmemory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/core/vedebug.h"
#include "engine/video/vevgadriver.h"
#include "game/track/qvbakedprops.h"
#include "game/track/qvracetrack.h"
#include "platform/pc/runtime.h"
#include "support/testmachine.h"
#include "support/trackfiles.h"

using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

constexpr int64_t kMB = 1048576;
constexpr int64_t kNeed0 = int64_t(kRaceTrackBlockBytes) + 14 * kMB;

struct MemoryRun {
    TestMachine tm;
    MemoryRun() {
        FreeTrackMemory();
        SetVideoDriver(nullptr);
    }
    ~MemoryRun() { FreeTrackMemory(); }
};

TEST(TrackMemory, ThePlanKeepsTheVignetteBlocksTheMemoryAllows) {
    struct {
        const char* name;
        int64_t free;
        bool lowMemory;
        int32_t vignettes;
    } rows[] = {
        {"room for both", kNeed0 + 2 * kMB, false, 2},
        {"a byte short of both", kNeed0 + 2 * kMB - 1, false, 1},
        {"room for both in low-memory mode", kNeed0 + 2 * kMB, true, 1},
        {"the track alone", kNeed0, false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        MemoryRun run;
        PlanTrackMemory(r.free, r.lowMemory);
        EXPECT_EQ(VignetteBlocks(), r.vignettes);
        EXPECT_EQ(HasPrimaryVignette(), r.vignettes >= 1);
        EXPECT_EQ(HasPreloadVignette(), r.vignettes == 2);
        EXPECT_EQ(TrackMemoryInUse(), int64_t(kRaceTrackBlockBytes) + r.vignettes * kMB);
    }
    MemoryRun run;
    tLogMark mark;
    EXPECT_THROW(PlanTrackMemory(kNeed0 - 1, false), tNoMemory);
    EXPECT_TRUE(mark.Has("track memory: not even the track's fits"));
    EXPECT_FALSE(TrackMemoryPlanned());
}

TEST(TrackMemory, TheNameTableHoldsThirtyTwo) {
    MemoryRun run;
    for (int32_t i = 0; i < kMaxTrackNames; i++) EXPECT_EQ(AddTrack("t" + std::to_string(i)), i);
    EXPECT_EQ(AddTrack("t5"), 5);
    try {
        AddTrack("one more");
        ADD_FAILURE() << "a 33rd name was taken";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "More than 32 tracks: no room for one more");
    }
}

// Two tracks one after the other and the first again: each replaces the one before, the same
// track is made again in place, and the heap holds no more than after the first.
TEST(TrackMemory, TracksReplaceEachOtherInTheirBlockAndLeaveNothingBehind) {
    MemoryRun run;
    testing_support::InstallSampleTrack(run.tm, "track11");
    testing_support::InstallSampleTrack(run.tm, "brook");
    PlanTrackMemory(kNeed0, false);
    tTrackLoad* first = StartRaceTrackLoad("tracks\\track11");
    // A limited step in which the track's own load ends still says not finished.
    int32_t steps = 0;
    while (!first->trackLoaded) {
        EXPECT_FALSE(first->LoadStep(50));
        ASSERT_LT(++steps, 10000);
    }
    EXPECT_FALSE(first->finished);
    EXPECT_TRUE(first->LoadStep(50));
    ASSERT_NE(Finish(first), nullptr);
    EXPECT_EQ(SlotLoad(tsRaceTrack), first);
    EXPECT_EQ(FindTrackSlot(first->Track()), first);
    const uint64_t heapAfterFirst = pc::HeapUsedBytes();

    tLogMark mark;
    tTrackLoad* second = StartRaceTrackLoad("tracks\\brook");
    tRaceTrack* brook = Finish(second);
    ASSERT_NE(brook, nullptr);
    EXPECT_TRUE(mark.Has("track memory: track11*.p37 replaced by brook*.p37"));
    EXPECT_EQ(TrackLoadCount(), 1);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(brook->Picture()->pixels) != nullptr, true);

    tTrackLoad* again = StartRaceTrackLoad("tracks\\brook");
    tRaceTrack* inPlace = Finish(again);
    ASSERT_NE(inPlace, nullptr);
    EXPECT_TRUE(mark.Has("reloaded where it was, its height and light maps kept"));
    EXPECT_EQ(TrackLoadCount(), 1);

    tRaceTrack* back = Finish(StartRaceTrackLoad("tracks\\track11"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(TrackLoadCount(), 1);
    // The maps live in the block: nothing grows from one track to the next.
    EXPECT_LE(pc::HeapUsedBytes(), heapAfterFirst + 64 * 1024);
    FreeTrackMemory();
    EXPECT_EQ(TrackLoadCount(), 0);
}

TEST(TrackMemory, AFailedLoadFreesItsSlotAndAStoreOwnedLoadIsLeftToItsSet) {
    MemoryRun run;
    testing_support::InstallSampleTrack(run.tm, "track11");
    PlanTrackMemory(kNeed0, false);
    tTrackLoad* owned = StartRaceTrackLoad("tracks\\track11");
    owned->storeOwned = true;
    EXPECT_EQ(Finish(owned), nullptr);
    EXPECT_FALSE(owned->finished);
    owned->storeOwned = false;
    ASSERT_NE(Finish(owned), nullptr);

    tLogMark mark;
    tTrackLoad* missing = StartRaceTrackLoad("tracks\\nowhere");
    EXPECT_THROW(Finish(missing), Exception);
    EXPECT_TRUE(mark.Has("track memory: nowhere*.p37 FAILED to load"));
    // The failed load took the slot's old track out with it and is gone.
    EXPECT_EQ(SlotLoad(tsRaceTrack), nullptr);
    EXPECT_EQ(TrackLoadCount(), 0);
}

}  // namespace

TEST(TrackMemory, TheBakedPropsLoadLastAStepEachAndGoWithTheTrack) {
    MemoryRun run;
    testing_support::InstallSampleTrack(run.tm, "track11");
    for (const char* suffix : {"a.dat", "a.j37", "s.p37"}) {
        std::ifstream in(std::filesystem::path(QUORVEX_RES) / "tracks" / (std::string("track11") + suffix), std::ios::binary);
        run.tm.folder.Write(std::string("tracks/track11") + suffix, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    PlanTrackMemory(kNeed0, false);
    tLogMark mark;
    tTrackLoad* load = StartRaceTrackLoad("tracks\\track11");
    for (int32_t steps = 0; !load->trackLoaded; steps++) {
        EXPECT_FALSE(load->LoadStep(50));
        ASSERT_LT(steps, 10000);
    }
    // The body atlas, the shadow atlas, then the description.
    EXPECT_FALSE(load->LoadStep(50));
    EXPECT_FALSE(load->LoadStep(50));
    EXPECT_EQ(load->BakedProps(), nullptr);
    EXPECT_TRUE(load->LoadStep(50));
    ASSERT_NE(load->BakedProps(), nullptr);
    EXPECT_GE(load->BakedProps()->InstanceCount(), 4);
    EXPECT_EQ(load->BakedProps()->KindCount(), 3);
    EXPECT_TRUE(mark.Has(Format("props: %d baked, 3 kinds, from tracks\\track11a.dat", {load->BakedProps()->InstanceCount()})));
    // Loaded whole at once, a track with a broken description fails with the props' message.
    run.tm.folder.Write("tracks/track11a.dat", "[anim]\nfps=0\n");
    tTrackLoad* broken = StartRaceTrackLoad("tracks\\track11");
    EXPECT_NE(testing_support::ErrorOf([&] { Finish(broken); }).find("baked props: tracks\\track11a.dat: [anim] fps wants"),
              std::string::npos);
    EXPECT_EQ(SlotLoad(tsRaceTrack), nullptr);
}
