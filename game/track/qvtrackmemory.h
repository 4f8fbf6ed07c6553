// Track memory: how much the game can afford for tracks is decided once, and the race track
// (with up to two title vignettes beside it) is built inside fixed blocks that are never
// resized, loaded in time-budgeted steps as a load job of the resource store's sets, so that
// loading interleaves with drawing. Also the small table of track names others index by.
// Main program only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/resources/veresources.h"

class tRaceTrack;
class tBakedProps;
class tBakedPropsLoad;

// The race-track block holds a standard track of 1280 x 1280: the picture, the terrain, the
// cell tables, the compressed picture file's share and the half-resolution light map.
inline constexpr uint32_t kRaceTrackBlockBytes = 1638400u * 4 + 1638400u + 51200u + 65536u + 409600u;
inline constexpr uint32_t kVignetteBlockBytes = 1048576u;
inline constexpr int32_t kMaxTrackNames = 32;

// Slot kinds.
enum : uint8_t { tsRaceTrack = 0, tsPrimaryVignette = 1, tsPreloadVignette = 2 };

class tTrackLoad : public tSetLoad {
public:
    tTrackLoad(uint8_t slotKind, const std::string& base);
    ~tTrackLoad() override;

    bool LoadStep(int32_t budgetMs) override;
    float Progress() override;
    void Released() override;

    uint8_t kind;
    const std::string& Base() const { return base_; }
    tRaceTrack* Track() const { return track_.get(); }
    // The track's baked props once loaded (none when it has none or has no picture).
    tBakedProps* BakedProps() const;
    bool trackLoaded = false;
    bool finished = false;
    // The store holds it in a set: Finish leaves it to the set's steps.
    bool storeOwned = false;

private:
    friend void TakeOutOfSlot(tTrackLoad& load);
    void Install();

    std::string base_;
    std::unique_ptr<tRaceTrack> track_;
    std::unique_ptr<tBakedPropsLoad> baked_;
    // A vignette measured in limited steps before it takes its block.
    std::unique_ptr<tRaceTrack> measuring_;
    bool installed_ = false;
};

// Once at start: how many vignette blocks (0..2) the free bytes allow, and the blocks made;
// too little even for the race track raises tNoMemory. Later calls do nothing.
void PlanTrackMemory(int64_t freeBytes, bool lowMemory);
bool TrackMemoryPlanned();
int32_t VignetteBlocks();
bool HasPrimaryVignette();
bool HasPreloadVignette();
// The race-track block's size plus 1 MB for each vignette block.
int64_t TrackMemoryInUse();

// The index of a name in the track-name table, added when new; a 33rd name is an error.
int32_t AddTrack(const std::string& name);
// A race-track load of base ("tracks\<name>"), made and kept by the track memory; its name is
// added to the table.
tTrackLoad* StartRaceTrackLoad(const std::string& base);
// A vignette load of "title\<name>\v" for the primary (1) or the preload (2) slot; the name
// must be a plain folder name.
tTrackLoad* StartTrackLoad(const std::string& name, uint8_t kind);
tTrackLoad* StartPrimaryVignetteLoad(const std::string& name);
tTrackLoad* StartPreloadVignetteLoad(const std::string& name);
// The preload becomes the primary and the primary the preload, blocks and loads together.
void SwapVignettes();
// The load installed in any slot whose track is the given one, or none.
tTrackLoad* FindTrackSlot(const tRaceTrack* track);
// The load installed in a slot kind, or none.
tTrackLoad* SlotLoad(uint8_t kind);
// Takes a load out of its slot, if it is in one, and frees it (a load a set holds is left to the set).
void LetGoLoad(tTrackLoad* load);
// Completes a load and gives its track: none for none, and for a store-owned load still
// loading (the caller waits). A failed load is freed, its slot emptied, and the error passed on.
tRaceTrack* Finish(tTrackLoad* load);
bool Done(const tTrackLoad* load);
// The loads made and not yet freed (tests count them).
int32_t TrackLoadCount();

// Called with a track that is about to be overwritten or freed; and with a load being freed.
void SetTrackReplacedHook(std::function<void(tRaceTrack*)> hook);
void SetTrackLoadFreedHook(std::function<void(tTrackLoad*)> hook);

// Frees every load and block and forgets the plan and the names (the exit, tests).
void FreeTrackMemory();
