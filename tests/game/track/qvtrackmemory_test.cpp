// Track memory: the plan of blocks from the free memory, the track-name table, race tracks
// loaded in steps into their block, again in place, one after another without leaving a track
// behind, a failed load that frees its slot, the baked props last, and vignettes measured in
// steps into their blocks.
#include "game/track/qvtrackmemory.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/core/vedebug.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vevgadriver.h"
#include "game/shell/qvconfigfile.h"
#include "game/track/qvbakedprops.h"
#include "game/track/qvracetrack.h"
#include "platform/pc/runtime.h"
#include "support/testmachine.h"
#include "support/trackfiles.h"
#include "tools/j37encoder.h"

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

// Into the title folder of the resources, where the vignette loads look.
void InstallSampleVignette(TestMachine& tm, const std::string& name) {
    std::string folder = ResPath("title/") + name;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    std::filesystem::create_directories(tm.folder.File(folder));
    for (const char* suffix : {".ini", ".j37", "h.p37", "t.p37", "l.p37"})
        std::filesystem::copy_file(std::string(QUORVEX_RES) + "/title/" + name + "/v" + suffix,
                                   tm.folder.File(folder + "/v" + suffix), std::filesystem::copy_options::overwrite_existing);
}

// A vignette measures a step a call, then loads in its block; the preload swapped in becomes the
// primary; the next primary replaces the old one; nothing is left once the memory is freed.
TEST(TrackMemory, VignettesLoadInStepsIntoTheirBlocksAndSwap) {
    MemoryRun run;
    testing_support::LoadSampleTerrains(run.tm);
    for (const char* name : {"track11", "canyon", "brook"}) InstallSampleVignette(run.tm, name);
    PlanTrackMemory(kNeed0 + 2 * kMB, false);
    tTrackLoad* primary = StartPrimaryVignetteLoad("track11");
    EXPECT_EQ(primary->name, "vignette v");
    int32_t steps = 0;
    while (!primary->LoadStep(50)) ASSERT_LT(++steps, 10000);
    // Six measuring steps come first, the first five of them return at once.
    EXPECT_GE(steps, 5);
    ASSERT_NE(primary->Track(), nullptr);
    EXPECT_TRUE(primary->Track()->IsVignette());
    EXPECT_TRUE(primary->Track()->Loaded());
    EXPECT_FALSE(primary->Track()->OwnsSlot());
    EXPECT_EQ(primary->Track()->VignetteTrack(), "tracks\\track11");
    EXPECT_EQ(SlotLoad(tsPrimaryVignette), primary);
    const tRaceTrack* first = primary->Track();

    tTrackLoad* preload = StartPreloadVignetteLoad("canyon");
    ASSERT_NE(Finish(preload), nullptr);
    SwapVignettes();
    EXPECT_EQ(SlotLoad(tsPrimaryVignette), preload);
    EXPECT_EQ(preload->kind, tsPrimaryVignette);
    EXPECT_EQ(SlotLoad(tsPreloadVignette), primary);
    EXPECT_EQ(primary->kind, tsPreloadVignette);
    EXPECT_EQ(FindTrackSlot(first), primary);

    tLogMark mark;
    tTrackLoad* next = StartPreloadVignetteLoad("brook");
    ASSERT_NE(Finish(next), nullptr);
    EXPECT_TRUE(mark.Has("track memory: vignette v replaced by vignette v"));
    EXPECT_EQ(FindTrackSlot(first), nullptr);
    EXPECT_EQ(TrackLoadCount(), 2);
    // A name that would leave the title folder names no file.
    EXPECT_THROW(StartPrimaryVignetteLoad("..\\tracks"), Exception);
    FreeTrackMemory();
    EXPECT_EQ(TrackLoadCount(), 0);
}

TEST(TrackMemory, AVignetteWithoutItsBlockOrOverItsLimitFails) {
    MemoryRun run;
    testing_support::LoadSampleTerrains(run.tm);
    InstallSampleVignette(run.tm, "track11");
    PlanTrackMemory(kNeed0, false);
    tLogMark mark;
    EXPECT_THROW(Finish(StartPrimaryVignetteLoad("track11")), Exception);
    EXPECT_TRUE(mark.Has("has no vignette block to load into"));
    EXPECT_EQ(TrackLoadCount(), 0);
    FreeTrackMemory();
    // A view too large for the block is refused while it is measured.
    PlanTrackMemory(kNeed0 + kMB, false);
    auto big = tPage::CreateSize(600, 500, true);
    tJ37EncodeOptions options;
    options.tiled = true;
    tBytes tiled = EncodeJ37(*big, options);
    std::string view = ResPath("title/track11/v.j37");
    std::replace(view.begin(), view.end(), '\\', '/');
    run.tm.folder.Write(view, std::string(tiled.begin(), tiled.end()));
    tTrackLoad* load = StartPrimaryVignetteLoad("track11");
    std::string error;
    try {
        while (!load->LoadStep(50)) {
        }
    } catch (const Exception& e) {
        error = e.Message();
    }
    EXPECT_NE(error.find("over its limit of 1048576"), std::string::npos) << error;
    EXPECT_EQ(SlotLoad(tsPrimaryVignette), nullptr);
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
