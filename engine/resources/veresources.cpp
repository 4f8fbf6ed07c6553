/*
 * Hands out, loads and frees resources within a memory limit. Factories registered with DefineKind
 * make the assets; Get makes one shared tResEntry per kind, index and key, and sets hold entries
 * at a level, 0 being the most urgent. Loading goes two ways: LoadNow drives LoadFor until the set
 * is in or throws, while LoadStep works through the active sets in small budgeted steps; both end
 * in LoadEntry and LoadAttempt. Loaded entries that no set holds stay parked until MakeRoom,
 * LetGoFor or TrimStore frees them. InitResources has to run before a set is made by name alone.
 */
#include "engine/resources/veresources.h"

#include <algorithm>
#include <cmath>

#include "engine/core/veutils.h"
#include "engine/resources/velive.h"
#include "platform/pc/dpmimem.h"
#include "platform/pc/runtime.h"

namespace {

constexpr int32_t kStepMs = 64;
constexpr int32_t kNowRoundMs = 30;
// From 512 KB up, Candidate looks first for one entry that covers the whole request.
constexpr int64_t kBigRequest = 524288;
constexpr int64_t kSizeSlack = 65536;

// Never destroyed at process end: a store left by a run that skipped its exit procedures would
// otherwise be freed after the machine it lives on.
std::unique_ptr<tResourceStore>& gStore = *new std::unique_ptr<tResourceStore>();
// Goes up with each InitResources, so code that keeps entry pointers can tell that they belong to
// an earlier store.
uint32_t gStoreGeneration = 0;

double NowMs() { return GetSec() * 1000.0; }

const char* StateName(uint8_t s) {
    switch (s) {
        case rsAbsent: return "absent";
        case rsLoading: return "loading";
        case rsIn: return "in";
        default: return "FAILED";
    }
}

const char* LetGoClassName(uint8_t c) {
    switch (c) {
        case lgHeld: return "held";
        case lgKept: return "kept";
        default: return "loose";
    }
}

std::string LevelName(int level) { return "P" + std::to_string(level + 1); }

// A failed entry counts as done, so loops waiting on it end; whoever needs the object has to look
// at the state.
bool Done(const tResEntry* e) { return e->state == rsIn || e->state == rsFailed; }

// Heap exhaustion inside this scope is raised as tOutOfMemory.
struct tGuard {
    tGuard() { BeginMemoryGuard(); }
    ~tGuard() { EndMemoryGuard(); }
};

}  // namespace

// ---- sizes and errors ----

std::string SizeText(int64_t bytes) {
    if (bytes <= 0) return "? MB";
    // 5243 bytes is about 0.005 MB, the least that two decimals show as 0.01 rather than 0.00.
    if (bytes < 5243) return "<0.01 MB";
    return Format("%.2f MB", {static_cast<double>(bytes) / 1048576.0});
}

std::string ShortSizeText(int64_t bytes) { return std::to_string(bytes / 1024) + "K"; }

tNoMemory::tNoMemory(const std::string& what, int64_t wantedBytes, int64_t freeBytes)
    : tValueError(Format("%s wants %s and %s is free", {what, SizeText(wantedBytes), SizeText(freeBytes)})),
      subject(what),
      wanted(wantedBytes),
      free(freeBytes) {}

// ---- factories, entries, jobs ----

tResFactory::tResFactory(const std::string& kindName, int32_t indexCount) : name(kindName), count(indexCount) {}
tResFactory::~tResFactory() = default;
void tResFactory::FreeAsset(std::unique_ptr<tResObject> object) { object.reset(); }
// Unless a factory says otherwise, its unheld entries go only to urgent loads or a full trim, not
// to background loads.
uint8_t tResFactory::LetGoAllowed() { return lgKept; }
tResRefs tResFactory::Dependencies(int32_t, int32_t) { return {}; }

std::string tResEntry::DisplayName() const {
    std::string n = resourceName.empty() ? factory->ResourceName(index, key) : resourceName;
    return factory->name + " " + n;
}

// A held entry that is not in is loaded whole within this call, and Reload may throw tNoMemory.
// Null comes back for an absent entry that no set holds, or for one whose load failed.
tResObject* tResEntry::Use() {
    lastUse = GetSec();
    if (state == rsIn) return object.get();
    if (holders == 0 || state == rsFailed) return nullptr;
    store_->Reload(this);
    return state == rsIn ? object.get() : nullptr;
}

// Does not start a load, but refreshes lastUse, so a peeked entry moves back in the order in which
// Candidate frees.
tResObject* PeekEntry(tResEntry* entry) {
    entry->lastUse = GetSec();
    return entry->state == rsIn ? entry->object.get() : nullptr;
}

tSetLoad::tSetLoad(const std::string& jobName, float jobWeight) : tAsset(jobName, jobWeight) {}
void tSetLoad::Released() {}

// ---- sets ----

namespace {
tResourceStore& TheStore() {
    if (!gStore) RaiseValueError("resources: the store is not made yet");
    return *gStore;
}
}  // namespace

tResourceSet::tResourceSet(const std::string& setName) : tResourceSet(TheStore(), setName) {}

tResourceSet::tResourceSet(tResourceStore& store, const std::string& setName) : name(setName), store_(&store) {
    store.RegisterSet(this);
}

tResourceSet::~tResourceSet() {
    // Shutdown clears store_, so a set that outlives the store is destroyed without touching it.
    if (!store_) return;
    Release();
    store_->UnregisterSet(this);
}

tResourceStore& tResourceSet::Store() const {
    if (!store_) RaiseValueError("resources: set " + name + " outlived the store");
    return *store_;
}

void tResourceSet::Add(tResEntry* entry, uint8_t level) {
    for (tItem& it : entries)
        if (it.entry == entry) {
            // Asked for twice, an entry keeps the more urgent level and gains no second holder,
            // which matches the single decrement in Release.
            if (level < it.level) it.level = level;
            return;
        }
    // Dependencies go into the list first, so within a level they are also found first, and the
    // set holds them as its own. The dependency graph must have no cycle, or this recursion would
    // not end.
    for (tResEntry* d : entry->dependencies) Add(d, level);
    entries.push_back({entry, level});
    entry->holders++;
    entry->lastUse = GetSec();
}

tResEntry* tResourceSet::Require(int32_t kind, int32_t index, int32_t key, uint8_t level) {
    tResEntry* e = Store().Get(kind, index, key);
    Add(e, level);
    return e;
}

void tResourceSet::AddLoad(tSetLoad* job, uint8_t level) {
    for (tJob& j : jobs)
        if (j.job == job) {
            if (level < j.level) j.level = level;
            return;
        }
    jobs.push_back({job, level});
    job->users++;
}

void tResourceSet::RemoveLoad(tSetLoad* job) {
    for (size_t i = 0; i < jobs.size(); i++)
        if (jobs[i].job == job) {
            jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(i));
            // The job is not owned here: users counts the sets that list it, and the last one out
            // calls Released.
            if (--job->users == 0) job->Released();
            return;
        }
}

// Changes the order only, not the level: the entry is now tried first among those of its own
// level.
void tResourceSet::Promote(tResEntry* entry) {
    for (size_t i = 0; i < entries.size(); i++)
        if (entries[i].entry == entry) {
            tItem it = entries[i];
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            entries.insert(entries.begin(), it);
            return;
        }
}

// Declares bytes that BytesNeeded adds on top of the entries until TakeReserves is called. The
// same name again replaces the old figure instead of adding to it.
void tResourceSet::Reserve(tResourceSet* set, const std::string& reserveName, int64_t bytes) {
    if (!set) RaiseValueError("Reserve: " + reserveName + " declared on a set not yet made.");
    for (tReserve& r : set->reserves)
        if (r.name == reserveName) {
            r.bytes = bytes;
            return;
        }
    set->reserves.push_back({reserveName, bytes});
}

void tResourceSet::TakeReserves() { reservesTaken = true; }

// Gives up the set's claims and leaves it empty. Loaded entries are not freed: they stay parked
// with a fresh lastUse, and only a load caught half way is dropped, when no other set holds it.
void tResourceSet::Release() {
    tResourceStore& store = Store();
    store.active_.erase(std::remove(store.active_.begin(), store.active_.end(), this), store.active_.end());
    // The lists are taken first: letting an entry go must not see them half cleared.
    std::vector<tItem> items;
    items.swap(entries);
    std::vector<tJob> held;
    held.swap(jobs);
    for (const tItem& it : items) {
        tResEntry* e = it.entry;
        if (--e->holders > 0) continue;
        e->failed = false;
        e->retried = false;
        e->lastUse = GetSec();
        if (e->state == rsLoading) store.FreeEntry(e, "load abandoned");
    }
    for (const tJob& j : held)
        if (--j.job->users == 0) j.job->Released();
    reserves.clear();
    reservesTaken = false;
}

// Walks level by level, then in list order. Refused entries are passed over until a reset in
// FreeEntry, LoadNow or Reload makes them eligible again; otherwise the loading loops would keep
// picking the same hopeless entry.
tResEntry* tResourceSet::NextPendingEntry(uint8_t limit, uint8_t* level) const {
    for (int l = 0; l <= limit; l++)
        for (const tItem& it : entries)
            if (it.level == l && !Done(it.entry) && !it.entry->refused) {
                if (level) *level = static_cast<uint8_t>(l);
                return it.entry;
            }
    return nullptr;
}

tSetLoad* tResourceSet::NextPendingJob(uint8_t limit, uint8_t* level) const {
    for (int l = 0; l <= limit; l++)
        for (const tJob& j : jobs)
            if (j.level == l && !j.job->IsLoaded() && j.job->errorText.empty()) {
                if (level) *level = static_cast<uint8_t>(l);
                return j.job;
            }
    return nullptr;
}

// Failed entries pass as done here, but a job counts only by its own IsLoaded, whatever its
// errorText says.
bool tResourceSet::IsLoaded(uint8_t level) const {
    for (const tItem& it : entries)
        if (it.level <= level && !Done(it.entry)) return false;
    for (const tJob& j : jobs)
        if (j.level <= level && !j.job->IsLoaded()) return false;
    return true;
}

// Something is out, yet nothing is left to try: what remains are refused entries or jobs with an
// error.
bool tResourceSet::HasFailed(uint8_t level) const {
    return !IsLoaded(level) && !NextPendingEntry(level, nullptr) && !NextPendingJob(level, nullptr);
}

// A part loaded entry counts for its rest: 1000000 bytes at progress 0.25 leave 750000. Reserves
// are added in full whatever the level asked for.
int64_t tResourceSet::BytesNeeded(uint8_t level) const {
    int64_t n = 0;
    for (const tItem& it : entries) {
        if (it.level > level) continue;
        const tResEntry* e = it.entry;
        if (e->state == rsAbsent) {
            n += e->size;
        } else if (e->state == rsLoading) {
            float p = e->asset ? e->asset->Progress() : 0.0f;
            n += std::llround(static_cast<double>(e->size) * (1.0 - p));
        }
    }
    if (!reservesTaken)
        for (const tReserve& r : reserves) n += r.bytes;
    return n;
}

// A mean weighted by size for entries and by weight for jobs: 3000 bytes in and 1000 absent give
// 0.75. An entry of unknown size still weighs 1.
float tResourceSet::Progress(uint8_t level) const {
    double sum = 0, total = 0;
    for (const tItem& it : entries) {
        if (it.level > level) continue;
        const tResEntry* e = it.entry;
        double w = e->size <= 0 ? 1.0 : static_cast<double>(e->size);
        double p = 0;
        if (Done(e)) p = 1;
        else if (e->state == rsLoading && e->asset) p = e->asset->Progress();
        sum += w * p;
        total += w;
    }
    for (const tJob& j : jobs) {
        if (j.level > level) continue;
        sum += j.job->weight * j.job->Progress();
        total += j.job->weight;
    }
    return total > 0 ? static_cast<float>(sum / total) : 1.0f;
}

std::string tResourceSet::PendingName(uint8_t level) const {
    if (tResEntry* e = NextPendingEntry(level, nullptr)) return e->DisplayName();
    if (tSetLoad* j = NextPendingJob(level, nullptr)) return j->name;
    return "";
}

// Memory refusals are looked for first and thrown as tNoMemory, so a caller can tell them from
// load errors, which follow for entries and then for jobs.
void tResourceSet::RaiseFailures(uint8_t level) {
    tResourceStore& store = Store();
    for (const tItem& it : entries)
        if (it.level <= level && it.entry->failed && it.entry->state != rsIn) {
            store.Report("resources at the refusal");
            throw tNoMemory(it.entry->DisplayName(), BytesNeeded(level), store.FreeBytes());
        }
    for (const tItem& it : entries)
        if (it.level <= level && it.entry->state == rsFailed) {
            store.Report("resources at the failure");
            ErrorF("%s could not load: %s", {it.entry->DisplayName(), it.entry->errorText});
        }
    for (const tJob& j : jobs)
        if (j.level <= level && !j.job->errorText.empty()) {
            store.Report("resources at the failure");
            ErrorF("%s could not load: %s", {j.job->name, j.job->errorText});
        }
}

// One round of loading, taking the most urgent pending piece each time. The time is tested after
// the work, so at least one step is tried even with a zero budget.
bool tResourceSet::LoadFor(bool urgent, uint8_t level, int32_t budgetMs) {
    tResourceStore& store = Store();
    double start = NowMs();
    do {
        uint8_t entryLevel = 0, jobLevel = 0;
        tResEntry* e = NextPendingEntry(level, &entryLevel);
        tSetLoad* j = NextPendingJob(level, &jobLevel);
        // At equal levels entries go before jobs. A job step ends the round, which hands control
        // back to the caller.
        if (j && (!e || jobLevel < entryLevel)) {
            store.StepJob(j, kStepMs);
            return false;
        }
        if (!e) break;
        // A lack of room at level 0 throws at once, while at later levels only the entry is left
        // out. Paced loads have their room checked inside LoadEntry.
        if (urgent && e->state == rsAbsent && !store.MakeRoom(tResourceStore::rmUrgent, e->size)) {
            if (entryLevel == 0) throw tNoMemory(e->DisplayName(), e->size, store.FreeBytes());
            Warn(Format("resources: %s left out, it wants %s and %s is free",
                        {e->DisplayName(), SizeText(e->size), SizeText(store.FreeBytes())}));
            e->refused = true;
            continue;
        }
        store.LoadEntry(e, kStepMs, urgent);
    } while (NowMs() - start < budgetMs);
    return IsLoaded(level);
}

// Loads the set down to the given level before returning. Only level 0 is binding: pieces further
// down that fail or do not fit are logged and left out.
void tResourceSet::LoadNow(uint8_t level, const std::function<void()>& callback) {
    tResourceStore& store = Store();
    int64_t needed = BytesNeeded(0);
    // Unheld entries count as free, since urgent loads may evict them. With 10 MB needed, 6 MB
    // free, a 1 MB margin and 4 MB unheld, 9 MB can be had, so the set is refused before anything
    // is loaded or evicted.
    int64_t shortfall = needed - (store.FreeBytes() - store.urgentMargin + store.UnheldBytes());
    if (shortfall > 0) {
        store.Report("resources at the refusal");
        throw tNoMemory(name, needed, store.FreeBytes());
    }
    for (const tItem& it : entries)
        if (it.level <= level) it.entry->refused = false;
    // The result is not needed: this frees in one go for the whole request, and whatever still
    // does not fit is settled entry by entry in LoadFor.
    store.MakeRoom(tResourceStore::rmUrgent, BytesNeeded(level));
    while (!LoadFor(true, level, kNowRoundMs)) {
        // Refused entries keep LoadFor returning false, so without this exit the loop would not
        // end.
        if (!NextPendingEntry(level, nullptr) && !NextPendingJob(level, nullptr)) break;
        if (callback) callback();
    }
    RaiseFailures(0);
    // Whatever kept the first level out (a part waiting on memory) is a refusal too: the set
    // is loaded whole or not at all.
    if (!IsLoaded(0)) {
        store.Report("resources at the refusal");
        throw tNoMemory(name, BytesNeeded(0), store.FreeBytes());
    }
}

// ---- the store ----

tResourceStore::tResourceStore() {
    // The limit is fixed once, as free plus used heap at creation. With 100 MB free and 20 used it
    // is 120, so 50 used later leaves 70; use past the limit reads as 0 free.
    baseline = static_cast<int64_t>(pc::DpmiFreeBytes() + pc::HeapUsedBytes());
    freeBytes = [this] { return std::max<int64_t>(0, baseline - static_cast<int64_t>(pc::HeapUsedBytes())); };
}

tResourceStore::~tResourceStore() { Shutdown(); }

void tResourceStore::RegisterSet(tResourceSet* set) { made_.push_back(set); }

void tResourceStore::UnregisterSet(tResourceSet* set) {
    made_.erase(std::remove(made_.begin(), made_.end(), set), made_.end());
    active_.erase(std::remove(active_.begin(), active_.end(), set), active_.end());
}

int64_t tResourceStore::FreeBytes() const { return freeBytes(); }

// Each index gets an empty slot that Get fills on first demand. The duplicate check comes before
// any change, so a refused call leaves the first definition intact.
void tResourceStore::DefineKind(int32_t kind, std::unique_ptr<tResFactory> factory, int32_t indexCount) {
    auto it = factories_.find(kind);
    if (it != factories_.end())
        RaiseValueErrorF("Resource kind %d defined twice (%s, %s).", {kind, it->second->name, factory->name});
    factory->count = indexCount;
    auto& slots = entries_[kind];
    slots.clear();
    slots.resize(static_cast<size_t>(std::max(0, indexCount)));
    factories_[kind] = std::move(factory);
}

void tResourceStore::RedefineKind(int32_t kind) {
    auto it = factories_.find(kind);
    if (it == factories_.end()) RaiseValueErrorF("Resource kind %d is not defined.", {kind});
    // Sets and other kinds' entries point at these entries: dropping them now would leave
    // those pointers dangling.
    ForEachEntry([&](tResEntry* e) {
        if (e->kind == kind && e->holders > 0)
            RaiseValueErrorF("Resource kind %d cannot be redefined while a set holds %s.", {kind, e->DisplayName()});
        if (e->kind != kind)
            for (tResEntry* d : e->dependencies)
                if (d->kind == kind)
                    RaiseValueErrorF("Resource kind %d cannot be redefined while %s depends on %s.",
                                     {kind, e->DisplayName(), d->DisplayName()});
    });
    // The first pass only checks, so a refusal leaves the kind intact. Freeing comes before the
    // erasing below, because FreeEntry still needs the entry and its factory.
    ForEachEntry([&](tResEntry* e) {
        if (e->kind == kind) FreeEntry(e, "kind redefined");
    });
    entries_.erase(kind);
    keyed_.erase(std::remove_if(keyed_.begin(), keyed_.end(), [&](const auto& e) { return e->kind == kind; }),
                 keyed_.end());
    factories_.erase(kind);
}

// Finds or makes the entry without loading it; the same triple gives the same pointer until the
// kind is redefined. Key 0 has a slot per index, and other keys share one list that is searched
// from the start.
tResEntry* tResourceStore::Get(int32_t kind, int32_t index, int32_t key) {
    auto f = factories_.find(kind);
    if (f == factories_.end()) RaiseValueErrorF("Resource kind %d is not defined.", {kind});
    tResFactory* factory = f->second.get();
    if (index < 0 || index >= factory->count)
        RaiseValueErrorF("No %s resource %d: there are %d.", {factory->name, index, factory->count});
    std::unique_ptr<tResEntry>* slot = nullptr;
    if (key == 0) {
        slot = &entries_[kind][static_cast<size_t>(index)];
        if (*slot) return slot->get();
    } else {
        for (auto& e : keyed_)
            if (e->kind == kind && e->index == index && e->key == key) return e.get();
    }
    auto e = std::make_unique<tResEntry>();
    e->kind = kind;
    e->index = index;
    e->key = key;
    e->factory = factory;
    e->store_ = this;
    e->size = factory->ResourceSize(index, key);
    e->letGoClass = factory->LetGoAllowed();
    e->lastUse = GetSec();
    tResRefs deps = factory->Dependencies(index, key);
    tResEntry* made = e.get();
    // Stored before the dependencies are resolved, because Get calls itself and may grow keyed_.
    // The entry lives on the heap, so made stays valid when that vector moves.
    if (slot) *slot = std::move(e);
    else keyed_.push_back(std::move(e));
    for (const tResRef& r : deps) made->dependencies.push_back(Get(r.kind, r.index, r.key));
    return made;
}

void tResourceStore::AddSet(tResourceSet* set) {
    if (std::find(active_.begin(), active_.end(), set) == active_.end()) active_.push_back(set);
}

// The callback may change an entry but must not add or remove any, since it runs inside loops over
// the containers.
void tResourceStore::ForEachEntry(const std::function<void(tResEntry*)>& f) const {
    for (const auto& kind : entries_)
        for (const auto& e : kind.second)
            if (e) f(e.get());
    for (const auto& e : keyed_) f(e.get());
}

int64_t tResourceStore::UnheldBytes() const {
    int64_t n = 0;
    ForEachEntry([&](tResEntry* e) {
        if (e->state == rsIn && e->holders == 0 && e->letGoClass != lgHeld) n += e->size;
    });
    return n;
}

std::string tResourceStore::Head(const tResEntry* e) const {
    std::string n = e->resourceName.empty() ? e->factory->ResourceName(e->index, e->key) : e->resourceName;
    return "resources: " + PadLeft(e->factory->name, 7) + " " + PadLeft(n, 18) + " " + PadRight(SizeText(e->size), 9);
}

// Picks the least recently used parked entry of one class. For a big request an entry that covers
// it alone is preferred: for 600 KB a 700 KB entry is freed before an older one of 40 KB.
tResEntry* tResourceStore::Candidate(uint8_t letGoClass, int64_t bytes) {
    tResEntry* oldest = nullptr;
    tResEntry* oldestBig = nullptr;
    ForEachEntry([&](tResEntry* e) {
        if (e->state != rsIn || e->holders > 0 || e->letGoClass != letGoClass) return;
        if (!oldest || e->lastUse <= oldest->lastUse) oldest = e;
        if (bytes >= kBigRequest && e->size >= bytes && (!oldestBig || e->lastUse <= oldestBig->lastUse))
            oldestBig = e;
    });
    return oldestBig ? oldestBig : oldest;
}

// Frees parked entries until the request would still leave the margin: 5 MB free less 2 MB wanted
// is 3 MB, short of a 4 MB margin, so something goes. Background loads may take loose entries
// only. On false, what was freed on the way stays freed.
bool tResourceStore::MakeRoom(tRoomMode mode, int64_t bytes) {
    int64_t margin = mode == rmBackground ? backgroundMargin : urgentMargin;
    while (FreeBytes() - bytes < margin) {
        tResEntry* e = Candidate(lgLoose, bytes);
        if (!e && mode == rmUrgent) e = Candidate(lgKept, bytes);
        if (!e) return false;
        FreeEntry(e, "room for " + ShortSizeText(bytes));
    }
    return true;
}

// Frees all parked loose and kept entries, not just enough for the request; bytes only steers the
// order in which Candidate picks.
int64_t tResourceStore::LetGoFor(const std::string& forName, int64_t bytes) {
    std::string reason = forName.empty() ? "let go" : "let go for " + forName;
    int64_t total = 0;
    for (;;) {
        tResEntry* e = Candidate(lgLoose, bytes);
        if (!e) e = Candidate(lgKept, bytes);
        if (!e) return total;
        total += e->size;
        FreeEntry(e, reason);
    }
}

void tResourceStore::FreeEntry(tResEntry* e, const std::string& reason) {
    if (e->state == rsAbsent || e->state == rsFailed) return;
    bool partLoaded = e->state == rsLoading;
    e->asset.reset();
    if (e->object) e->factory->FreeAsset(std::move(e->object));
    e->object.reset();
    e->state = rsAbsent;
    e->noted = false;
    Info(Head(e) + "  " + (partLoaded ? "part loaded, " : "") + reason + ", " + SizeText(FreeBytes()) + " free");
    // Memory has come back, so entries refused earlier get another chance.
    ForEachEntry([](tResEntry* x) { x->refused = false; });
}

// Runs one step of one entry, starting it if absent. atDone means only that memory did not run
// out: the entry may be in, still loading or failed, and the caller has to read its state.
tResourceStore::tAttempt tResourceStore::LoadAttempt(tResEntry* e, int32_t budgetMs) {
    tGuard guard;
    int64_t heapBefore = static_cast<int64_t>(pc::HeapUsedBytes());
    double start = NowMs();
    bool finished = false;
    try {
        if (e->state == rsAbsent) {
            e->refused = false;
            e->failed = false;
            e->loadMs = 0;
            e->background = false;
            e->measuredBytes = 0;
            e->asset = e->factory->MakeAsset(e->index, e->key);
            e->resourceName = e->factory->ResourceName(e->index, e->key);
            e->state = rsLoading;
        }
        if (e->asset->LoadStep(budgetMs)) {
            e->object = e->factory->TakeResult(*e->asset);
            e->asset.reset();
            e->state = rsIn;
            e->lastUse = GetSec();
            e->retried = false;
            finished = true;
        }
    } catch (const tOutOfMemory&) {
        // Out of memory puts the entry back to absent, not to failed, so it can be tried again.
        // bad_alloc has its own handler ahead of std::exception, its base class, for the same
        // reason.
        e->asset.reset();
        e->object.reset();
        e->state = rsAbsent;
        return atOutOfMemory;
    } catch (const std::bad_alloc&) {
        e->asset.reset();
        e->object.reset();
        e->state = rsAbsent;
        return atOutOfMemory;
    } catch (const std::exception& x) {
        Warn(Format("resources: %s FAILED to load: %s", {e->DisplayName(), std::string(x.what())}));
        e->asset.reset();
        e->object.reset();
        e->errorText = x.what();
        e->state = rsFailed;
    }
    double ms = NowMs() - start;
    e->measuredBytes += static_cast<int64_t>(pc::HeapUsedBytes()) - heapBefore;
    e->loadMs += ms;
    e->totalMs += ms;
    e->steps++;
    if (budgetMs != kNoLimit) e->background = true;
    if (e->state != rsLoading) e->noted = false;

    if (finished) {
        Info(Head(e) + " " + PadRight(Format("%.1f ms", {e->loadMs}), 9) + (e->background ? "  background" : ""));
        int64_t diff = e->measuredBytes - e->size;
        // The allowance is the larger of 64 KB and an eighth of the declared size. For 1 MB
        // declared that is 128 KB, so 1.25 MB measured is logged as +25%.
        bool off = e->size <= 0 ? e->measuredBytes > kSizeSlack
                                : std::llabs(diff) > std::max<int64_t>(kSizeSlack, e->size / 8);
        if (off) {
            std::string line = Head(e) + "  size off: the heap took " + SizeText(e->measuredBytes);
            if (e->size > 0)
                line += (diff > 0 ? " (+" : " (-") +
                        std::to_string(std::llround(static_cast<double>(std::llabs(diff)) * 100.0 /
                                                    static_cast<double>(e->size))) +
                        "%)";
            Info(line);
        }
    }
    if (budgetMs != kNoLimit && ms > slowestStepMs) {
        slowestStepMs = ms;
        slowestStepName = e->DisplayName();
    }
    return atDone;
}

// Moves the entry on a little at a time, so callers loop. While a dependency is not done, the step
// goes to that dependency and the entry itself waits.
void tResourceStore::LoadEntry(tResEntry* e, int32_t budgetMs, bool urgent) {
    if (Done(e)) return;
    for (tResEntry* d : e->dependencies) {
        if (Done(d)) continue;
        LoadEntry(d, budgetMs, urgent);
        if (d->failed || (d->refused && d->state == rsAbsent)) {
            // The refusal is passed up, or the callers' loops would keep coming back to an entry
            // that cannot start.
            e->failed = d->failed;
            e->refused = true;
        }
        return;
    }
    // MakeRoom has to stand before the urgent test, as its evictions are wanted in both cases. An
    // urgent load goes on even without enough room and lets the heap decide.
    if (e->state == rsAbsent && !MakeRoom(urgent ? rmUrgent : rmBackground, e->size) && !urgent) {
        if (!e->refused)
            Info(Format("resources: %s let be, it wants %s and %s is free",
                        {e->DisplayName(), SizeText(e->size), SizeText(FreeBytes())}));
        e->refused = true;
        return;
    }
    // A paced load comes through here once for each step; noted keeps it to one live load report.
    if (!e->noted && !LiveSceneName().empty()) {
        if (urgent || !LivePacedAllowed()) LiveLoadBegin(e->DisplayName(), urgent);
        e->noted = true;
    }
    if (beforeLoad) beforeLoad(urgent);
    if (LoadAttempt(e, budgetMs) == atDone) return;
    // After a first refusal the parked loose and kept entries go, and the load is tried once more
    // from the start.
    if (urgent && !e->retried) {
        e->retried = true;
        int64_t total = LetGoFor(e->DisplayName(), e->size);
        Warn(Format("resources: out of memory at %s, let %s go, retrying", {e->DisplayName(), SizeText(total)}));
        if (LoadAttempt(e, budgetMs) == atDone) return;
    }
    if (urgent) {
        Warn(Format("resources: %s left out, the heap refused it with %s free",
                    {e->DisplayName(), SizeText(FreeBytes())}));
        // failed makes RaiseFailures throw tNoMemory. A background refusal sets only refused, so
        // the entry is tried again after something is freed.
        e->failed = true;
        e->retried = false;
    } else {
        Info(Format("resources: %s let be, the heap refused it with %s free", {e->DisplayName(), SizeText(FreeBytes())}));
    }
    e->refused = true;
}

void tResourceStore::Reload(tResEntry* e) {
    // A fresh urgent try: flags left by earlier refusals do not hold it back.
    std::function<void(tResEntry*)> clear = [&](tResEntry* x) {
        x->refused = false;
        x->failed = false;
        for (tResEntry* d : x->dependencies) clear(d);
    };
    clear(e);
    while (!Done(e) && !e->refused) LoadEntry(e, kNoLimit, true);
    if (e->state != rsIn && e->refused) {
        Report("resources at the refusal");
        throw tNoMemory(e->DisplayName(), e->size, FreeBytes());
    }
}

void tResourceStore::StepJob(tSetLoad* job, int32_t budgetMs) {
    double start = NowMs();
    try {
        job->LoadStep(budgetMs);
    } catch (const std::exception& x) {
        Warn(Format("resources: %s FAILED to load: %s", {job->name, std::string(x.what())}));
        job->errorText = x.what();
        // An empty errorText would read as no failure, and NextPendingJob would offer the job
        // again.
        if (job->errorText.empty()) job->errorText = "?";
    }
    job->time += NowMs() - start;
    job->steps++;
}

// Paced loading across the active sets. Levels come before sets, so a level 0 entry of the second
// set precedes a level 1 entry of the first. True means nothing is left to try, which includes the
// case where the rest was refused.
bool tResourceStore::LoadStep(uint8_t limit, int32_t budgetMs) {
    if (limit == 2 && !backgroundLevel2) limit = 1;
    double start = NowMs();
    for (;;) {
        tResEntry* entry = nullptr;
        tSetLoad* job = nullptr;
        for (int l = 0; l <= limit && !entry && !job; l++) {
            for (tResourceSet* s : active_) {
                uint8_t at = 0;
                tResEntry* e = s->NextPendingEntry(limit, &at);
                if (e && at == l) {
                    entry = e;
                    break;
                }
            }
            if (entry) break;
            for (tResourceSet* s : active_) {
                uint8_t at = 0;
                tSetLoad* j = s->NextPendingJob(limit, &at);
                if (j && at == l) {
                    job = j;
                    break;
                }
            }
        }
        if (!entry && !job) return true;
        if (job) StepJob(job, kStepMs);
        else LoadEntry(entry, kStepMs, false);
        // Tested after the step, so a call with work pending does some of it, and may overrun its
        // budget by that step.
        if (NowMs() - start >= budgetMs) return false;
    }
}

void tResourceStore::TrimStore() {
    ForEachEntry([&](tResEntry* e) {
        if (e->holders == 0 && e->letGoClass != lgHeld) FreeEntry(e, "trimmed");
    });
}

std::string tResourceStore::EntryLine(const tResEntry* e, int level) const {
    std::string line = "    " + PadRight(StateName(e->state), 7) + " " + PadLeft(Format("%.1f", {e->loadMs}) + " ms", 10) +
                       " " + PadLeft(std::to_string(e->steps) + " steps", 10) + "  ";
    line += level >= 0 ? LevelName(level) : std::string("  ");
    line += " " + PadRight(LetGoClassName(e->letGoClass), 5) + " " + PadLeft(SizeText(e->size), 9) + "  " + e->DisplayName();
    return line;
}

// The totals cover the whole store, the lists only the active sets and the parked entries. An
// entry held only by a set that is not active is thus in the held sum without a line of its own.
void tResourceStore::Report(const std::string& title) {
    int64_t held = 0, kept = 0, loose = 0, reserved = 0;
    ForEachEntry([&](tResEntry* e) {
        if (e->state != rsIn) return;
        if (e->holders > 0 || e->letGoClass == lgHeld) held += e->size;
        else if (e->letGoClass == lgKept) kept += e->size;
        else loose += e->size;
    });
    for (const tResourceSet* s : active_)
        if (s->reservesTaken)
            for (const tReserve& r : s->reserves) reserved += r.bytes;
    Info(Format("%s: %d sets, %s free; held %s, kept %s, loose %s, reserved %s",
                {title, static_cast<int32_t>(active_.size()), SizeText(FreeBytes()), SizeText(held), SizeText(kept),
                 SizeText(loose), SizeText(reserved)}));
    for (const tResourceSet* s : active_) {
        Info(Format("  %s: %d entries", {s->name, s->Count()}));
        for (const tResourceSet::tItem& it : s->entries) Info(EntryLine(it.entry, it.level));
        for (const tResourceSet::tJob& j : s->jobs) {
            std::string what = j.job->IsLoaded()           ? std::string("in")
                               : !j.job->errorText.empty() ? std::string("FAILED")
                                                           : Format("%.1f ms %d steps", {j.job->time, j.job->steps});
            Info("  outside  " + what + " " + LevelName(j.level) + " " + j.job->name);
        }
        for (const tReserve& r : s->reserves)
            Info(std::string(s->reservesTaken ? "  reserve taken  " : "  reserve wanted ") + PadLeft(SizeText(r.bytes), 9) +
                 " " + r.name);
    }
    Info("  parked:");
    ForEachEntry([&](tResEntry* e) {
        if (e->state == rsIn && e->holders == 0) Info(EntryLine(e, -1));
    });
}

// Release needs store_, so that is cleared after it. Entries are freed while their factories still
// exist. A second call, as from the destructor, finds nothing left to do.
void tResourceStore::Shutdown() {
    std::vector<tResourceSet*> sets;
    sets.swap(made_);
    for (tResourceSet* s : sets) {
        s->Release();
        s->store_ = nullptr;
    }
    active_.clear();
    ForEachEntry([&](tResEntry* e) { FreeEntry(e, "shutdown"); });
    entries_.clear();
    keyed_.clear();
    factories_.clear();
}

// ---- the unit ----

namespace {

void ReportAtRefusal() {
    if (gStore) gStore->Report("resources at the refusal");
}

void ExitResources() {
    if (!gStore) return;
    if (CrashInProgress()) gStore->Report("resources at the error");
    // Taken out first, so nothing reaches the store while it is freed.
    std::unique_ptr<tResourceStore> store = std::move(gStore);
}

}  // namespace

tResourceStore* ResourceStore() { return gStore.get(); }

uint32_t ResourceStoreGeneration() { return gStoreGeneration; }

// The old store goes first, which detaches its sets, before the new one measures its baseline.
void InitResources() {
    gStore.reset();
    gStore = std::make_unique<tResourceStore>();
    gStoreGeneration++;
    pc::AddExitProc(ExitResources);
    SetOutOfMemoryHook(ReportAtRefusal);
}
