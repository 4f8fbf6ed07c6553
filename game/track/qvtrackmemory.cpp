/*
 * Sets aside fixed memory blocks once, one for the race track and up to two for vignettes, and
 * loads tracks into them in steps. A Start function makes a tTrackLoad owned by gMem; LoadStep or
 * Finish then drives it through measuring, taking its slot, loading the track and baking its
 * props. Taking a slot pushes out the load that held it, and the hooks are told before a track or
 * load goes away. PlanTrackMemory comes first, since a vignette without a block raises an error.
 */
#include "game/track/qvtrackmemory.h"

#include <algorithm>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veutils.h"
#include "engine/video/vej37.h"
#include "engine/video/vep37.h"
#include "game/shell/qvconfigfile.h"
#include "game/track/qvbakedprops.h"
#include "game/track/qvracetrack.h"

namespace {

// Allowances in bytes (10 MB and 4 MB) that Need adds on top of the blocks; they are never
// allocated here.
constexpr int64_t kRestOfGame = 10 * 1048576, kSpare = 4 * 1048576;

// The slot owns its block for as long as the plan lasts, whereas load is a plain pointer to an
// object held in gMem.loads. Loads come and go while the block is reused.
struct tSlot {
    std::unique_ptr<uint8_t[]> block;
    uint32_t size = 0;
    tTrackLoad* load = nullptr;
};

struct tTrackMemory {
    bool planned = false;
    int32_t vignettes = 0;
    // Indexed by a load's kind.
    tSlot slots[3];
    tStrings names;
    std::vector<std::unique_ptr<tTrackLoad>> loads;
    std::function<void(tRaceTrack*)> replaced;
    std::function<void(tTrackLoad*)> freed;
};
tTrackMemory gMem;

double Mb(int64_t bytes) { return double(bytes) / 1048576.0; }

// Free bytes required for the race track plus n vignettes. The 64-bit casts keep the sums from
// overflowing 32 bits.
int64_t Need(int32_t n) { return int64_t(kRaceTrackBlockBytes) + int64_t(n) * kVignetteBlockBytes + kRestOfGame + kSpare; }

// The picture's pixel count from its header (0 when it cannot be read).
int64_t PicturePixels(const std::string& base) {
    // The .j37 wins when both files exist. A header that fails to load is swallowed, so a bad
    // picture does not stop a load from being created.
    try {
        if (FileExists(base + ".j37")) {
            tJ37Header h = LoadJ37Header(base + ".j37");
            return int64_t(h.width) * h.height;
        }
        if (FileExists(base + ".p37")) {
            tP37Header h = LoadP37Header(base + ".p37");
            return int64_t(h.width) * h.height;
        }
    } catch (const Exception&) {
    }
    return 0;
}

// Destroys the load, so the pointer is dead afterwards. The hook runs first, while the load can
// still be looked at.
void FreeLoad(tTrackLoad* load) {
    if (gMem.freed) gMem.freed(load);
    for (size_t i = 0; i < gMem.loads.size(); i++)
        if (gMem.loads[i].get() == load) {
            gMem.loads.erase(gMem.loads.begin() + ptrdiff_t(i));
            return;
        }
}

}  // namespace

// The load leaves its slot: its track is let go (the hook told first) and its flags cleared.
void TakeOutOfSlot(tTrackLoad& load) {
    // The block stays with the slot for the next load. The slot is found by pointer, so a load
    // that holds none passes through unharmed. With installed_ and finished cleared, a later
    // LoadStep would start again from the beginning.
    for (tSlot& s : gMem.slots)
        if (s.load == &load) s.load = nullptr;
    if (load.track_ && gMem.replaced) gMem.replaced(load.track_.get());
    load.baked_.reset();
    load.track_.reset();
    load.measuring_.reset();
    load.installed_ = false;
    load.trackLoaded = false;
    load.finished = false;
    load.loaded = false;
}

tTrackLoad::tTrackLoad(uint8_t slotKind, const std::string& base)
    : tSetLoad(slotKind == tsRaceTrack ? ExtractFileName(base) + "*.p37" : "vignette " + ExtractFileName(base),
               float(7 * PicturePixels(base))),
      kind(slotKind),
      base_(base) {}

tTrackLoad::~tTrackLoad() = default;

// Null until baking is done, so a caller does not see a half-built set.
tBakedProps* tTrackLoad::BakedProps() const { return baked_ && baked_->Done() ? baked_->Props() : nullptr; }

// Claims the slot of this load's kind, evicting its holder, and creates the track in the slot's
// block. A vignette is measured to the end before the eviction, so an error while measuring leaves
// the old one in place.
void tTrackLoad::Install() {
    tSlot& slot = gMem.slots[kind];
    const bool vignette = kind != tsRaceTrack;
    if (vignette) {
        if (!slot.block) ErrorF("track memory: %s has no vignette block to load into", {name});
        if (!measuring_) measuring_ = tRaceTrack::CreateVignette(base_);
        while (!measuring_->Measure(kVignetteBlockBytes)) {
        }
    }
    tTrackLoad* old = slot.load;
    std::unique_ptr<tRaceTrack> kept;
    if (old && old != this) {
        InfoF("track memory: %s replaced by %s", {old->name, name});
        // The same track again is made in place, keeping the maps it loaded whole.
        if (!vignette && old->trackLoaded && old->track_ && old->base_ == base_) {
            // The hook is called here because the move empties old->track_, and TakeOutOfSlot
            // tells it only about a track that is still there.
            if (gMem.replaced) gMem.replaced(old->track_.get());
            kept = std::move(old->track_);
        }
        TakeOutOfSlot(*old);
        // A load the store still owns outlives its eviction; the others have no further use and
        // are destroyed.
        if (!old->storeOwned) FreeLoad(old);
    }
    // Until the new track exists the slot names no load, so an error in creating it leaves nothing
    // stale behind.
    slot.load = nullptr;
    if (vignette) {
        measuring_->GiveBlock(slot.block.get(), slot.size);
        track_ = std::move(measuring_);
    } else if (kept) track_ = tRaceTrack::RecreateInPlace(std::move(kept));
    else track_ = std::make_unique<tRaceTrack>(base_, slot.block.get(), slot.size, false);
    slot.load = this;
    installed_ = true;
}

// Does one slice of work and returns true once track and props are both in; false asks for another
// call. With kNoLimit it runs through all stages in one go.
bool tTrackLoad::LoadStep(int32_t budgetMs) {
    if (finished) return true;
    try {
        // A vignette measures one step a call before it takes its block.
        if (!installed_ && kind != tsRaceTrack && budgetMs != kNoLimit) {
            // Measuring ahead of Install lets the track now in the slot stay usable over these
            // calls.
            if (!measuring_) measuring_ = tRaceTrack::CreateVignette(base_);
            if (!measuring_->Measure(kVignetteBlockBytes)) return false;
        }
        if (!installed_) Install();
        if (!trackLoaded) {
            bool done = track_->Load(budgetMs);
            if (done) trackLoaded = true;
            // A limited step never finishes the track and what follows it together.
            if (!done || budgetMs != kNoLimit) return false;
        }
        // The baked props last: none for a track without a picture.
        if (track_->Picture()) {
            if (!baked_) baked_ = std::make_unique<tBakedPropsLoad>(base_, BakedCastSeed(track_->Name()));
            if (budgetMs == kNoLimit) {
                while (!baked_->Step()) {
                }
            } else if (!baked_->Step()) {
                return false;
            }
        }
    } catch (...) {
        // Gives up the slot so that a half-loaded track is not found there. The load itself is not
        // destroyed; Finish does that for the loads it drives.
        TakeOutOfSlot(*this);
        throw;
    }
    finished = true;
    loaded = true;
    InfoF("track memory: %s in, %.1f ms over %d steps", {name, time, steps});
    return true;
}

// Stays 0 while a vignette is being measured, since track_ is not set until Install.
float tTrackLoad::Progress() {
    if (finished) return 1;
    return track_ ? track_->Progress() : 0;
}

// An installed load lives on in its slot until it is replaced or let go. One that is not installed
// is destroyed here, so the caller must not touch it afterwards.
void tTrackLoad::Released() {
    storeOwned = false;
    if (!installed_) FreeLoad(this);
}

// Decides once how many vignettes fit; later calls change nothing. If even Need(0) is not free it
// throws with planned still false, so it may be called again.
void PlanTrackMemory(int64_t freeBytes, bool lowMemory) {
    if (gMem.planned) return;
    int32_t n = 0;
    // Tried from the largest plan down: free memory between Need(1) and Need(2) gives one
    // vignette. Low-memory mode rules out two, however much is free.
    if (freeBytes >= Need(2) && !lowMemory) n = 2;
    else if (freeBytes >= Need(1)) n = 1;
    else if (freeBytes >= Need(0)) n = 0;
    else {
        Warn(Format("track memory: not even the track's fits, %.1f MB needed and %.1f MB free", {Mb(Need(0)), Mb(freeBytes)}));
        throw tNoMemory("track memory", Need(0), freeBytes);
    }
    std::string phrase = n == 2   ? Format("a primary and a preload vignette of %.1f MB each", {1.0})
                         : n == 1 ? Format("a primary vignette of %.1f MB and no preload", {1.0})
                                  : std::string("no vignette");
    // The 10.0 and 4.0 are kRestOfGame and kSpare in MB written out by hand, so changing those
    // constants means changing them here too.
    InfoF("track memory: the track %.1f MB and %s. With both they need %.1f MB, the primary alone %.1f: these, the rest "
          "of the game %.1f and %.1f spare; %.1f MB is free",
          {Mb(kRaceTrackBlockBytes), phrase, Mb(Need(2)), Mb(Need(1)), 10.0, 4.0, Mb(freeBytes)});
    if (n == 1 && lowMemory)
        Info("track memory: the primary alone, low-memory mode (--lowmem): the next vignette loads behind the flag");
    if (n == 0) Info("track memory: no primary, so no title replays");
    gMem.slots[tsRaceTrack].block = std::make_unique<uint8_t[]>(kRaceTrackBlockBytes);
    gMem.slots[tsRaceTrack].size = kRaceTrackBlockBytes;
    // Slots 1 to n get blocks, so with n = 1 slot 2 keeps a null block, which the Has functions
    // and Install test for.
    for (int32_t k = 1; k <= n; k++) {
        gMem.slots[k].block = std::make_unique<uint8_t[]>(kVignetteBlockBytes);
        gMem.slots[k].size = kVignetteBlockBytes;
    }
    gMem.vignettes = n;
    // Set last, so a failed allocation does not leave the plan marked as made.
    gMem.planned = true;
}

bool TrackMemoryPlanned() { return gMem.planned; }
int32_t VignetteBlocks() { return gMem.vignettes; }
bool HasPrimaryVignette() { return gMem.slots[tsPrimaryVignette].block != nullptr; }
bool HasPreloadVignette() { return gMem.slots[tsPreloadVignette].block != nullptr; }

// Counts the planned blocks whether or not a track is in them, without the allowances in Need.
int64_t TrackMemoryInUse() {
    if (!gMem.planned) return 0;
    return int64_t(kRaceTrackBlockBytes) + int64_t(gMem.vignettes) * kVignetteBlockBytes;
}

// Returns the index of a name, adding it if new. Names are only appended until FreeTrackMemory, so
// an index stays valid that long.
int32_t AddTrack(const std::string& name) {
    for (size_t i = 0; i < gMem.names.size(); i++)
        if (gMem.names[i] == name) return int32_t(i);
    if (int32_t(gMem.names.size()) >= kMaxTrackNames) ErrorF("More than %d tracks: no room for %s", {kMaxTrackNames, name});
    gMem.names.push_back(name);
    return int32_t(gMem.names.size()) - 1;
}

// Only registers the load; nothing is read into the block before the first LoadStep. The returned
// pointer is borrowed and survives growth of the vector, which holds pointers.
tTrackLoad* StartRaceTrackLoad(const std::string& base) {
    AddTrack(ExtractFileName(base));
    gMem.loads.push_back(std::make_unique<tTrackLoad>(tsRaceTrack, base));
    return gMem.loads.back().get();
}

// The base ends in "\v", so the picture is looked for as "v.j37" and then "v.p37".
tTrackLoad* StartTrackLoad(const std::string& name, uint8_t kind) {
    if (kind != tsPrimaryVignette && kind != tsPreloadVignette) ErrorF("track memory: slot kind %d is no vignette's", {int32_t(kind)});
    // The name becomes a folder: it must stay inside the title folder of the resources.
    std::string base = ContentPath(ResPath("title"), name) + "\\v";
    AddTrack(name);
    gMem.loads.push_back(std::make_unique<tTrackLoad>(kind, base));
    return gMem.loads.back().get();
}

tTrackLoad* StartPrimaryVignetteLoad(const std::string& name) { return StartTrackLoad(name, tsPrimaryVignette); }
tTrackLoad* StartPreloadVignetteLoad(const std::string& name) { return StartTrackLoad(name, tsPreloadVignette); }

void SwapVignettes() {
    // Block, size and load change places together, so each track stays in the memory it was built
    // in and no data is copied. The kinds must follow, because Install picks the slot by kind.
    std::swap(gMem.slots[tsPrimaryVignette], gMem.slots[tsPreloadVignette]);
    for (uint8_t k : {tsPrimaryVignette, tsPreloadVignette})
        if (gMem.slots[k].load) gMem.slots[k].load->kind = k;
}

tTrackLoad* FindTrackSlot(const tRaceTrack* track) {
    // Without this test a null track would match a load that has no track.
    if (!track) return nullptr;
    for (const tSlot& s : gMem.slots)
        if (s.load && s.load->Track() == track) return s.load;
    return nullptr;
}

tTrackLoad* SlotLoad(uint8_t kind) { return kind < 3 ? gMem.slots[kind].load : nullptr; }

void LetGoLoad(tTrackLoad* load) {
    if (!load) return;
    // Comes before the freeing so the replaced hook hears of the track first. Unless the store
    // owns the load, the pointer is dead on return.
    TakeOutOfSlot(*load);
    if (!load->storeOwned) FreeLoad(load);
}

// Blocks until the load is complete. It returns null for an unfinished load the store owns,
// leaving that one for the store to step.
tRaceTrack* Finish(tTrackLoad* load) {
    if (!load) return nullptr;
    if (load->finished) return load->Track();
    if (load->storeOwned) return nullptr;
    try {
        double start = GetSec();
        while (!load->LoadStep(kNoLimit)) {
            load->steps++;
        }
        // Counts the last call, the one that returned true: two false and one true make 3 steps.
        load->steps++;
        load->time += (GetSec() - start) * 1000.0;
    } catch (const Exception& e) {
        // The warning uses load->name, so it precedes FreeLoad. LoadStep has already taken the
        // load out of its slot by now.
        Warn(Format("track memory: %s FAILED to load: %s", {load->name, e.Message()}));
        FreeLoad(load);
        throw;
    }
    load->finished = true;
    return load->Track();
}

bool Done(const tTrackLoad* load) { return load && load->finished; }

int32_t TrackLoadCount() { return int32_t(gMem.loads.size()); }

void SetTrackReplacedHook(std::function<void(tRaceTrack*)> hook) { gMem.replaced = std::move(hook); }
void SetTrackLoadFreedHook(std::function<void(tTrackLoad*)> hook) { gMem.freed = std::move(hook); }

void FreeTrackMemory() {
    // Tracks go before the blocks they live in: slots are emptied first, then every load is freed,
    // even one the store owns, and the blocks fall with the reset of gMem.
    for (tSlot& s : gMem.slots)
        if (s.load) TakeOutOfSlot(*s.load);
    while (!gMem.loads.empty()) FreeLoad(gMem.loads.back().get());
    // The hooks are carried over the reset, so whoever set them need not do it again before the
    // next plan.
    std::function<void(tRaceTrack*)> replaced = std::move(gMem.replaced);
    std::function<void(tTrackLoad*)> freed = std::move(gMem.freed);
    gMem = tTrackMemory();
    gMem.replaced = std::move(replaced);
    gMem.freed = std::move(freed);
}
