/*
 * Gives the resource store its effect samples, runs the start-up loads and keeps the game's sets,
 * which list what has to be in memory. Kinds are defined and the garage is read before the sets
 * are filled, because filling asks the store for entries of the cars found there. TryLoadSet then
 * loads one set at once and lets the one before it go, while PreloadStep brings in the title and
 * race sets a little at a time. All of this hangs on gR, which Store() empties when the store has
 * changed.
 */
#include "game/content/qvresources.h"

#include <algorithm>
#include <set>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veutils.h"
#include "engine/resources/veassets.h"
#include "engine/sound/vea37.h"
#include "engine/sound/vesound.h"
#include "game/content/qvsecrets.h"
#include "game/frontend/qvquips.h"
#include "game/content/qvuiassets.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvloadclock.h"
#include "game/sound/qvsfxtable.h"
#include "game/track/qvterraintypes.h"
#include "game/track/qvtrackmemory.h"
#include "platform/pc/runtime.h"

namespace {

constexpr int64_t kBackgroundMargin = 4194304;
constexpr int64_t kUiReserve = 1048576;
constexpr int64_t kRaceReserve = 3145728;

struct tResourcesState {
    // Borrowed from the store and never freed here; an effect without a handle stays null.
    tResEntry* handles[kFixedEffects] = {};
    std::unique_ptr<tGameSet> title, race, replay, faces;
    tResourceSet* current = nullptr;
    // The set whose load last ran out of memory, kept so that RefusalSubject can name it.
    tResourceSet* refused = nullptr;
    tResourceStore* store = nullptr;  // the store the sets belong to
};
// Lives until the process ends: what it holds belongs to the machine, which a test's process
// outlives, so it is freed by the unit's own clean-up, never by a static destructor.
tResourcesState& gR = *new tResourcesState();

// The effect's sample, made from its LA37 file a frame a step.
class tSoundAsset : public tFileAsset {
public:
    // The path is checked while the base class is being built, before effect_ exists, so
    // CheckedPath is static and takes the name as an argument. A missing file throws here, before
    // there is an asset.
    explicit tSoundAsset(const std::string& effect)
        : tFileAsset(CheckedPath(effect), false), effect_(effect) {
        name = effect + " sfx";
    }
    // Hands the sample over once; a second call raises, because the pointer has been moved out.
    std::unique_ptr<tSound> TakeSound() {
        if (!sound_) Error("Sound asset " + effect_ + " is not loaded");
        return std::move(sound_);
    }

protected:
    // The reader works on the bytes the asset has already loaded, where LoadSound lets it open the
    // file itself.
    void StartDecode() override {
        reader_ = std::make_unique<tLA37Reader>();
        reader_->OpenBorrowed(*memory, path);
        reader_->BeginSound(effect_);
    }
    // A step count of 0 decodes everything that is left. With a limit, one call decodes one frame
    // however large the budget is, and the caller decides whether to call again.
    bool DecodeStep(int32_t budgetMs) override { return reader_->DecodeSteps(budgetMs >= kNoLimit ? 0 : 1); }
    float DecodeProgress() override { return reader_ ? reader_->DecodeProgress() : 0.0f; }
    // The level is set here and in LoadSound alike, so a sample is equally loud whichever way it
    // was loaded.
    void FinishDecode() override {
        sound_ = reader_->TakeSound();
        sound_->volume = SfxLevel(effect_);
        reader_.reset();
    }

private:
    static std::string CheckedPath(const std::string& effect) {
        std::string p = SoundPath(effect);
        if (!FileExists(p)) throw tFileNotFoundError(Format("Missing audio file \"%s\".", {p}));
        return p;
    }
    std::string effect_;
    std::unique_ptr<tLA37Reader> reader_;
    std::unique_ptr<tSound> sound_;
};

// The second argument of these methods, the key, is ignored: a sample has no variants, and
// RequireSound asks for key 0.
class tSoundFactory : public tResFactory {
public:
    tSoundFactory() : tResFactory("sfx", kSfxCount) {}
    std::string ResourceName(int32_t index, int32_t) override { return SfxName(index) + ".a37"; }
    // An estimate that needs no decoding: a file of 100000 bytes is counted as 400000. An index
    // without a name counts as 0.
    int64_t ResourceSize(int32_t index, int32_t) override {
        std::string effect = SfxName(index);
        return effect.empty() ? 0 : 4 * FileSize(SoundPath(effect));
    }
    std::unique_ptr<tAsset> MakeAsset(int32_t index, int32_t) override {
        return std::make_unique<tSoundAsset>(SfxName(index));
    }
    std::unique_ptr<tResObject> TakeResult(tAsset& asset) override {
        return MakeResObject(static_cast<tSoundAsset&>(asset).TakeSound());
    }
};

// Functions that fill or load sets come through here first, so none of them works with entries of
// a store that is gone. ReleaseResources clears gR.store, which makes the next call start afresh
// even with the same store.
tResourceStore& Store() {
    tResourceStore* s = ResourceStore();
    if (!s) Error("resources: the store is not made");
    if (s != gR.store) {
        // A new store (a test's): the sets of the old one are detached and go.
        gR.title.reset();
        gR.race.reset();
        gR.replay.reset();
        gR.faces.reset();
        gR.current = gR.refused = nullptr;
        for (tResEntry*& h : gR.handles) h = nullptr;
        gR.store = s;
    }
    return *s;
}

// The effects of a race: every fixed effect and the engine loops of the cars that may race.
std::vector<int32_t> RaceSounds() {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < kFixedEffects; i++) ids.push_back(i);
    // A set, because several cars may share a loop. Ids below kFixedEffects are left out, being in
    // the list already or standing for no loop.
    std::set<int32_t> loops;
    for (const tCarDef& c : GarageCars())
        for (int32_t id : {c.engineLowId, c.engineHighId})
            if (id >= kFixedEffects) loops.insert(id);
    ids.insert(ids.end(), loops.begin(), loops.end());
    return ids;
}

// The sounds, the player's car and the grid's cars, at a level.
void FillRaceContent(tResourceSet& set, uint8_t level, bool gridCars) {
    for (int32_t id : RaceSounds()) RequireSound(set, id, level);
    // Without a garage there is no player's car to look up, so the set holds sounds only.
    if (GarageCars().empty()) return;
    int32_t paint = 0, wheel = -1;
    GridSlotLook(0, paint, wheel);
    set.Require(rkCar, SelectedCar(), CarPaintKey(CarPaintsForCode(paint), wheel), level);
    if (!gridCars) return;
    int32_t count = int32_t(GarageGrid().size());
    // Slot 0 is the player, so the grid starts at 1 and wraps: with three entries, slots 1, 2 and
    // 3 take entries 1, 2 and 0, and each entry is used once.
    for (int32_t slot = 1; slot <= count; slot++) {
        GridSlotLook(slot, paint, wheel);
        // A null entry means that neither the named car nor the slot's own was found; the slot is
        // passed over.
        if (tResEntry* e = LoadGridCars(GridSlotCar(slot).car, slot, paint, wheel)) set.Require(e->kind, e->index, e->key, level);
    }
}

tGameSet& MadeSet(std::unique_ptr<tGameSet>& slot, const char* name) {
    // Must come before slot is tested: a changed store empties the slots, and the set is then made
    // anew. Otherwise the same object is refilled, so pointers from TitleSet or RaceSet stay good
    // from race to race.
    Store();
    if (!slot) slot = std::make_unique<tGameSet>(name);
    else slot->Refill();
    return *slot;
}

// A start-up file that is missing or damaged ends the start with its own message: one
// "Error: " line on the console (the log keeps the reader's own line too).
template <class F>
void StartupFile(F&& load) {
    uint8_t echo = ConsoleLogLevel();
    SetConsoleLogLevel(6);
    try {
        load();
    } catch (const Exception& e) {
        // The console level goes back before anything is thrown, so that the final message is
        // seen. A user's error passes unchanged; any other becomes one with the same text.
        SetConsoleLogLevel(echo);
        if (dynamic_cast<const tUserError*>(&e)) throw;
        RaiseUserError(e.Message());
    }
    SetConsoleLogLevel(echo);
}

// An entry whose file is missing or damaged: its error, as a user's.
void RaiseFileFailures(const tResourceSet& set) {
    // Looks at level 0 only: a preload that failed does not stop the set from being used.
    for (const tResourceSet::tItem& it : set.entries)
        if (it.level == 0 && it.entry->state == rsFailed)
            RaiseUserErrorF("%s could not load: %s", {it.entry->DisplayName(), it.entry->errorText});
}

int64_t LedgerBytes() {
    int64_t n = 0;
    // The title and race sets share sounds and cars, so an entry is counted the first time it is
    // met and skipped after that.
    std::set<const tResEntry*> seen;
    for (tGameSet* s : {gR.title.get(), gR.race.get(), gR.replay.get(), gR.faces.get()})
        if (s)
            for (const tResourceSet::tItem& it : s->entries)
                if (it.entry->state == rsIn && seen.insert(it.entry).second) n += it.entry->size;
    return n;
}

}  // namespace

// ---- the sound kind ----

std::string SoundPath(const std::string& name) { return ResPath("sfx\\" + name + ".a37"); }

// Can be called again, as LoadRaceSet does for each race: the kind is defined once per store, and
// the handles are fetched anew.
void DefineGameKinds() {
    tResourceStore& store = Store();
    if (!store.KindDefined(rkSfx)) store.DefineKind(rkSfx, std::make_unique<tSoundFactory>(), kSfxCount);
    for (int32_t i = 0; i < kFixedEffects; i++) gR.handles[i] = nullptr;
    // The handles the game keeps: every effect up to the finish line's but grass.
    for (int32_t i = 0; i <= 26; i++)
        if (i != sfxGrass) gR.handles[i] = store.Get(rkSfx, i);
}

tResEntry* RequireSound(tResourceSet& set, int32_t id, uint8_t level) { return set.Require(rkSfx, id, 0, level); }

std::unique_ptr<tSound> LoadSound(const std::string& name) {
    std::string path = SoundPath(name);
    if (!FileExists(path)) throw tFileNotFoundError(Format("Missing audio file \"%s\".", {path}));
    tLA37Reader reader;
    reader.Open(path);
    reader.BeginSound(name);
    reader.DecodeSteps(0);
    std::unique_ptr<tSound> s = reader.TakeSound();
    s->volume = SfxLevel(name);
    return s;
}

tSound* LoadedSound(int32_t id) { return SfxSampleIfLoaded(id); }

// ---- the start-up loads ----

void LoadGarageFiles(const std::string& gridSwitch) {
    StartupFile([] { LoadWorld(ResPath("data\\world.dat")); });
    StartupFile([] {
        std::string cars = ResPath("data\\cars.dat");
        // Raised inside StartupFile, so the player gets it as a user's error.
        if (!FileExists(cars)) ErrorF("Missing cars \"%s\".", {cars});
        LoadCars(cars);
    });
    if (!gridSwitch.empty()) ApplyGridSwitch(gridSwitch);
}

void LoadResources() {
    tResourceStore& store = Store();
    store.backgroundMargin = kBackgroundMargin;
    DefineGameKinds();
    // Every fixed effect must be there before anything loads.
    for (int32_t i = 0; i < kFixedEffects; i++) {
        std::string path = SoundPath(SfxName(i));
        if (!FileExists(path)) RaiseUserErrorF("Missing audio file \"%s\".", {path});
    }
    StartupFile([] { LoadTerrains(ResPath("data\\terrain.dat")); });
    LoadMark("  terrain table");
    RegisterUiFactories();
    tResourceSet::Reserve(UiSet(), "ui", kUiReserve);
    UiSet()->TakeReserves();
    LoadMark("  ui kinds");
    // Has to come before the sets are made: FillRaceContent reads the garage and the grid, and
    // with an empty garage it would stop after the sounds.
    LoadGarageFiles(QuorvexConfig.grid);
    // The codes the player has typed before count again from the start.
    ApplyStoredSecrets();
    LoadQuips(ResPath("data\\quips.dat"));
    LoadMark("  garage");
    MakeTitleSet();
    LoadRaceSet();
    // Raises the level PreloadStep works to from 1 to 2, under the same settings that make
    // MakeTitleSet add the garage's entries at level 2.
    if (QuorvexConfig.preload && !QuorvexConfig.lowMem) store.backgroundLevel2 = true;
    Store();
    if (!gR.faces) gR.faces = std::make_unique<tGameSet>("menu faces");
    store.AddSet(gR.faces.get());
}

// ---- sets ----

tGameSet* TitleSet() { return gR.title.get(); }
tGameSet* RaceSet() { return gR.race.get(); }
tGameSet* ReplaySet() { return gR.replay.get(); }
tGameSet* FacesSet() { return gR.faces.get(); }

void MakeTitleSet() {
    tGameSet& set = MadeSet(gR.title, "title");
    // Level 1, because the title does not wait for the race's content; it is loaded in the
    // background behind it.
    FillRaceContent(set, 1, true);
    tResourceSet::Reserve(&set, "race", kRaceReserve);
    if (QuorvexConfig.preload && !QuorvexConfig.lowMem && GarageSet())
        for (const tResourceSet::tItem& it : GarageSet()->entries)
            set.Require(it.entry->kind, it.entry->index, it.entry->key, 2);
    Store().AddSet(&set);
}

// Lists what the race needs at level 0 and gives the set to the store. The loading itself is left
// to PreloadStep or TryLoadSet.
tGameSet* LoadRaceSet() {
    DefineGameKinds();
    tGameSet& set = MadeSet(gR.race, "race");
    FillRaceContent(set, 0, true);
    Store().AddSet(&set);
    return &set;
}

void MakeReplaySet() {
    tGameSet& set = MadeSet(gR.replay, "replay");
    // Leaves out the grid's cars. The set reaches the store only when TryLoadSet adds it.
    FillRaceContent(set, 0, false);
}

void ReleaseFacesSet() {
    if (gR.faces) gR.faces->Release();
}

tResourceSet* CurrentSet() { return gR.current; }
tResourceSet* RefusedSet() { return gR.refused; }

void TryLoadSet(tResourceSet* set, const std::function<void()>& callback) {
    if (!set) return;
    tResourceStore& store = Store();
    // A set that is already current is not released, so loading it again keeps what is in. Another
    // set is let go before the new one loads, which frees its room first.
    if (set != gR.current) {
        if (gR.current) {
            InfoF("resources: %s let go for %s", {gR.current->name, set->name});
            gR.current->Release();
        }
        gR.current = set;
    }
    store.AddSet(set);
    try {
        // A failure already noted by a background load is raised now, before any time goes into
        // loading the rest.
        RaiseFileFailures(*set);
        set->RaiseFailures(0);
        // Room first, then urgent rounds with the callback between them, then what failed.
        set->LoadNow(0, callback);
    } catch (const tNoMemory&) {
        // Noted before the error goes on, because the handler asks RefusalSubject which set it
        // was.
        gR.refused = set;
        throw;
    } catch (const Exception&) {
        // A file the set could not read is the asset folder's fault, not the program's: it is
        // named in one "Error: " line.
        RaiseFileFailures(*set);
        throw;
    }
    // Outside is what the heap holds beyond the four game sets. The ledger adds up entry sizes and
    // can exceed the heap, hence the floor: heap 30 and ledger 22 give 8, heap 20 and ledger 22
    // give 0.
    double heap = double(pc::HeapUsedBytes()), ledger = double(LedgerBytes());
    InfoF("resources: ledger %.1f MB, heap %.1f MB, outside %.1f MB",
          {ledger / 1048576.0, heap / 1048576.0, std::max(0.0, heap - ledger) / 1048576.0});
}

std::string NotEnoughMemoryText(const std::string& subject, int64_t neededBytes, int64_t freeBytes) {
    int64_t needMb = neededBytes / 1048576, freeMb = freeBytes / 1048576;
    // Compared in bytes, not in the rounded megabytes: 5767168 needed and 5242880 free is short,
    // though the text shows 5 MB for both.
    if (freeBytes < neededBytes)
        return Format("Not enough memory for %s. It needs about %d MB and %d MB is free.", {subject, needMb, freeMb});
    return Format("Not enough memory for %s. It needs about %d MB and the %d MB free is in pieces.",
                  {subject, needMb, freeMb});
}

std::string RefusalSubject(const tNoMemory& e) {
    // The race and replay sets carry names that mean little to a player, so the track is named
    // instead.
    if (gR.refused) {
        if (gR.refused == gR.race.get() || gR.refused == gR.replay.get()) return "track " + QuorvexConfig.track;
        return gR.refused->name;
    }
    return e.subject;
}

void LoadPutOffSet(tResourceSet& set) {
    if (set.IsLoaded(0)) return;
    InfoF("resources: %s put off by the preloads, loading it now", {set.name});
    set.LoadNow(0);
}

bool PreloadStep(int32_t budgetMs) {
    tResourceStore& store = Store();
    store.LoadStep(store.backgroundLevel2 ? 2 : 1, budgetMs);
    // A set that has not been made does not hold this back, so with neither made the answer is
    // true at once.
    bool done = true;
    for (tGameSet* s : {gR.title.get(), gR.race.get()})
        if (s && !s->IsLoaded(store.backgroundLevel2 ? 2 : 1)) done = false;
    return done;
}

// Entries in both sets are counted once, and an entry adds to loadedBytes only when it is wholly
// in, so the two totals meet exactly when nothing is left to load.
void PreloadTotals(int64_t& loadedBytes, int64_t& totalBytes) {
    loadedBytes = totalBytes = 0;
    std::set<const tResEntry*> seen;
    for (tGameSet* s : {gR.title.get(), gR.race.get()})
        if (s)
            for (const tResourceSet::tItem& it : s->entries)
                if (seen.insert(it.entry).second) {
                    totalBytes += it.entry->size;
                    if (it.entry->state == rsIn) loadedBytes += it.entry->size;
                }
}

// ---- grid cars ----

const tCarDef& CarDefByName(const std::string& name) {
    const std::vector<tCarDef>& cars = GarageCars();
    int32_t i = FindCar(name);
    // Tried only after the search, so a garage with its own pickup uses that one. With no cars at
    // all the name ends in the error below.
    if (i < 0 && name == "pickup" && !cars.empty()) i = 0;
    if (i < 0) ErrorF("Unknown chassis \"%s\".", {name});
    return cars[size_t(i)];
}

int32_t CarPaintsForCode(int32_t code) { return code >= 0 && code <= 2 ? code : 0; }

const tGridSlot& GridSlotCar(int32_t slot) {
    const std::vector<tGridSlot>& grid = GarageGrid();
    if (grid.empty()) ErrorF("grid: no cars on the grid list for slot %d", {slot});
    // Checked before the cast, which would turn a negative slot into a huge index. With four
    // entries, slot 5 gives entry 1.
    if (slot < 0) ErrorF("grid: no slot %d", {slot});
    return grid[size_t(slot) % grid.size()];
}

std::string CarNameForSlot(int32_t slot) {
    if (slot == 0) {
        const std::vector<tCarDef>& cars = GarageCars();
        int32_t selected = SelectedCar();
        if (selected < 0 || selected >= int32_t(cars.size())) Error("grid: the player has no car");
        return cars[size_t(selected)].name;
    }
    return GridSlotCar(slot).car;
}

void GridSlotLook(int32_t slot, int32_t& paint, int32_t& wheel) {
    // Set first, so a negative slot or an empty grid returns the defaults instead of raising.
    paint = 0;
    wheel = -1;
    if (slot == 0) {
        paint = PlayerPaint();
        wheel = PlayerWheel();
        return;
    }
    if (slot < 0 || GarageGrid().empty()) return;
    const tGridSlot& g = GridSlotCar(slot);
    paint = g.paint;
    wheel = g.wheel.empty() ? -1 : FindWheel(g.wheel);
}

tResEntry* LoadGridCars(const std::string& name, int32_t slot, int32_t paint, int32_t wheel) {
    int32_t car = FindCar(name);
    if (car < 0) {
        Warn(Format("No car \"%s\"; slot %d drives its own", {name, slot}));
        car = FindCar(CarNameForSlot(slot));
        if (car < 0) return nullptr;
        // The look was meant for the car that was not found, so the slot's own car gets its
        // default paint and no chosen wheel.
        paint = 0;
        wheel = -1;
    }
    return CarResource(car, CarPaintsForCode(paint), wheel);
}

std::string DriverCarName(const std::string& driverCar, int32_t slot) {
    return driverCar.empty() ? CarNameForSlot(slot) : driverCar;
}

// ---- the end ----

void ReleaseResources() {
    gR.store = nullptr;
    gR.current = gR.refused = nullptr;
    gR.title.reset();
    gR.race.reset();
    gR.replay.reset();
    gR.faces.reset();
    // The tracks go with the sets that stepped them.
    FreeTrackMemory();
    ReleaseUiAssets();
    for (tResEntry*& h : gR.handles) h = nullptr;
    // Comes last, when the sets no longer hold their entries. The store is asked for directly
    // because Store() raises when there is none.
    if (tResourceStore* store = ResourceStore()) store->TrimStore();
}
