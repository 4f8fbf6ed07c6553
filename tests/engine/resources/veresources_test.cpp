// The resource store: kinds, sets, levels, loading in steps, and memory run short for real
// (a heap budget), with the let-go, reload and refusal paths that follow.
#include "engine/resources/veresources.h"

#include <gtest/gtest.h>

#include "engine/core/veutils.h"
#include "engine/resources/velive.h"
#include "platform/pc/dpmimem.h"
#include "platform/pc/runtime.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// Drives the resource store with made-up resources whose size, step count and failure a BlobSpec
// sets. The store asks BlobFactory for a BlobAsset, steps it while it takes real heap memory and
// moves the clock on, then has the finished Blob moved out of it. StoreMachine caps the heap,
// makes the store and gives the tests the log as plain lines to count. Tests hold entries through
// sets, load them at once or in paced steps, release them and check what was kept or let go. Sets
// are declared after the machine, so they are destroyed before the store they refer to.
constexpr int64_t MB = 1048576;

// One test resource: its declared size, the bytes it really takes, in how many steps, and
// whether a step fails.
struct BlobSpec {
    std::string name;
    int64_t declared = MB;
    // The store plans with declared while the steps take allocate; setting them apart makes a load
    // pass the store's own check and then be refused by the heap.
    int64_t allocate = MB;
    int steps = 1;
    // The default of -1 matches no step, as the count it is compared with starts at 0.
    int failAtStep = -1;
    tResRefs deps;
    uint8_t letGo = lgKept;
};

// Holds one chunk for each finished step, so a half-loaded blob already occupies heap memory that
// has to be given back when the load is dropped.
struct Blob {
    std::vector<std::vector<uint8_t>> chunks;
};

// Goes up in the constructor of BlobAsset and down in its destructor, so 0 after a failed or
// abandoned load shows that the asset was freed.
int gLiveAssets = 0;

class BlobAsset : public tAsset {
public:
    explicit BlobAsset(const BlobSpec& s) : tAsset(s.name, 1), spec_(s) { gLiveAssets++; }
    ~BlobAsset() override { gLiveAssets--; }
    bool LoadStep(int32_t) override {
        pc::M().clock().Advance(10000000);  // every step takes 10 ms
        // The check comes before the allocation: with failAtStep 1 the first step takes its memory
        // and the second throws "broken at step 1".
        if (done_ == spec_.failAtStep) throw tValueError("broken at step " + std::to_string(done_));
        // The division drops the remainder: 1 MB in 3 steps gives three chunks of 349525 bytes,
        // one byte short of the whole.
        blob_->chunks.emplace_back(static_cast<size_t>(spec_.allocate / spec_.steps), uint8_t(1));
        done_++;
        loaded = done_ == spec_.steps;
        return loaded;
    }
    float Progress() override { return static_cast<float>(done_) / static_cast<float>(spec_.steps); }
    // Hands the blob over and leaves blob_ null, so it is for a finished asset, once: another
    // LoadStep would have nowhere to put its chunk.
    std::unique_ptr<Blob> Take() { return std::move(blob_); }

private:
    BlobSpec spec_;
    int done_ = 0;
    std::unique_ptr<Blob> blob_ = std::make_unique<Blob>();
};

class BlobFactory : public tResFactory {
public:
    explicit BlobFactory(std::vector<BlobSpec> s, const std::string& kindName = "blob")
        : tResFactory(kindName, 0), blobs(std::move(s)) {}
    // A key other than 0 is appended, so index 2 with key 7 is "b2:7" and stays apart from plain
    // "b2" in names and log lines.
    std::string ResourceName(int32_t i, int32_t key) override {
        return blobs[static_cast<size_t>(i)].name + (key ? ":" + std::to_string(key) : "");
    }
    int64_t ResourceSize(int32_t i, int32_t) override { return blobs[static_cast<size_t>(i)].declared; }
    std::unique_ptr<tAsset> MakeAsset(int32_t i, int32_t) override {
        return std::make_unique<BlobAsset>(blobs[static_cast<size_t>(i)]);
    }
    // The cast holds because MakeAsset creates nothing but BlobAsset. The blob moves into the
    // result object, and the asset can then be destroyed without it.
    std::unique_ptr<tResObject> TakeResult(tAsset& a) override {
        return MakeResObject(static_cast<BlobAsset&>(a).Take());
    }
    uint8_t LetGoAllowed() override { return letGo; }
    tResRefs Dependencies(int32_t i, int32_t) override { return blobs[static_cast<size_t>(i)].deps; }
    std::vector<BlobSpec> blobs;
    uint8_t letGo = lgKept;
};

// A machine with a manual clock, a log file and a heap budget of the given size above what the
// process holds now; the store is made after the budget, so its baseline sees it.
struct StoreMachine : TestMachine {
    explicit StoreMachine(int64_t budget = 64 * MB) {
        SetClockRate(233e6);
        InitUtils();
        pc::SetRunErrorHandler(HandleRuntimeError);
        OpenLogFile("run.log");
        // The budget is a total for the heap, not an extra amount, so what is in use already has
        // to be added to it.
        pc::SetHeapBudget(pc::HeapUsedBytes() + static_cast<uint64_t>(budget));
        store = std::make_unique<tResourceStore>();
    }
    ~StoreMachine() {
        // The store goes first, while the log is still open and the budget still set. Left to the
        // member's own destructor, it would go after both. Clearing the budget keeps the limit
        // from reaching the next test.
        store.reset();
        pc::ClearHeapBudget();
        CloseLogging();
    }
    // The reference and the count are taken before the factory is moved into the store, as f is
    // null afterwards. The reference is good for as long as the store keeps that factory.
    BlobFactory& Define(int32_t kind, std::vector<BlobSpec> blobs, const std::string& name = "blob") {
        auto f = std::make_unique<BlobFactory>(std::move(blobs), name);
        BlobFactory& ref = *f;
        int32_t n = static_cast<int32_t>(ref.blobs.size());
        store->DefineKind(kind, std::move(f), n);
        return ref;
    }
    void Pass(double s) { machine().clock().Advance(static_cast<uint64_t>(s * 1e9)); }
    // Log lines without their time stamps.
    std::vector<std::string> Log() {
        std::vector<std::string> out;
        std::string text = folder.Read("run.log");
        size_t start = 0;
        for (size_t i = 0; i < text.size(); i++)
            if (text[i] == '\n') {
                // Every line has to start with a stamp of 20 characters, which is cut off here.
                // Text after the last line end is not returned.
                out.push_back(text.substr(start + 20, i - start - 20));
                start = i + 1;
            }
        return out;
    }
    // Counts lines that contain the text, not occurrences: a line with two matches adds 1.
    int Count(const std::string& part) {
        int n = 0;
        for (const auto& l : Log()) n += l.find(part) != std::string::npos;
        return n;
    }
    std::unique_ptr<tResourceStore> store;
};

std::vector<BlobSpec> Blobs(int n, int64_t size, int steps = 1) {
    std::vector<BlobSpec> v;
    for (int i = 0; i < n; i++) {
        BlobSpec s;
        s.name = "b" + std::to_string(i);
        s.declared = s.allocate = size;
        s.steps = steps;
        v.push_back(s);
    }
    return v;
}

TEST(ResourceStore, KindsEntriesAndTheirErrors) {
    StoreMachine tm;
    tm.Define(1, Blobs(3, MB));
    // Each call must throw a tValueError with exactly this text; a call that returns is reported
    // along with the message it should have given.
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[&] { tm.Define(1, Blobs(1, MB), "other"); }, "Resource kind 1 defined twice (blob, other)."},
        {[&] { tm.store->Get(4, 0); }, "Resource kind 4 is not defined."},
        {[&] { tm.store->Get(1, 3); }, "No blob resource 3: there are 3."},
        {[&] { tm.store->Get(1, -1); }, "No blob resource -1: there are 3."},
        {[&] { tResourceSet::Reserve(nullptr, "race", 5); }, "Reserve: race declared on a set not yet made."},
        {[&] { tm.store->RedefineKind(9); }, "Resource kind 9 is not defined."},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error: " << c.message;
        } catch (const tValueError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    // Asking twice for the same kind, index and key gives the same entry object, so tests may keep
    // the pointer; another key makes another entry.
    EXPECT_EQ(tm.store->Get(1, 2), tm.store->Get(1, 2));
    EXPECT_NE(tm.store->Get(1, 2, 7), tm.store->Get(1, 2));
    EXPECT_EQ(tm.store->Get(1, 2, 7)->DisplayName(), "blob b2:7");
}

TEST(ResourceStore, RequireKeepsOneEntryAtTheLowestLevelAfterItsDependencies) {
    StoreMachine tm;
    auto blobs = Blobs(3, MB);
    // Blob 2 names blobs 0 and 1 of kind 1, so requiring it alone brings three entries into the
    // set, the two dependencies ahead of it.
    blobs[2].deps = {{1, 0, 0}, {1, 1, 0}};
    tm.Define(1, blobs);
    tResourceSet set(*tm.store, "menu");
    tResEntry* top = set.Require(1, 2, 0, 2);
    set.Require(1, 2, 0, 0);
    ASSERT_EQ(set.Count(), 3);
    EXPECT_EQ(set.entries[0].entry->index, 0);
    EXPECT_EQ(set.entries[1].entry->index, 1);
    EXPECT_EQ(set.entries[2].entry, top);
    EXPECT_EQ(set.entries[2].level, 0);
    EXPECT_EQ(set.entries[0].level, 2);  // only the entry itself dropped
    // The second Require from the same set lowers the level but does not count as another holder.
    EXPECT_EQ(top->holders, 1);
    // Promote puts the entry at the very front, here even ahead of the two entries it depends on.
    set.Promote(top);
    EXPECT_EQ(set.entries[0].entry, top);
    EXPECT_EQ(set.entries[0].level, 0);
}

TEST(ResourceStore, BackgroundStepsLoadLowerLevelsFirstWithinTheBudget) {
    StoreMachine tm;
    tm.Define(1, Blobs(4, MB, 2));
    tResourceSet a(*tm.store, "a"), b(*tm.store, "b");
    a.Require(1, 0, 0, 1);
    b.Require(1, 1, 0, 0);
    b.Require(1, 2, 0, 2);
    a.Require(1, 3, 0, 0);
    tm.store->AddSet(&a);
    tm.store->AddSet(&b);
    tm.store->AddSet(&a);  // once only

    // b3 is at level 0 and b0 at level 1, so b3 is next although b0 was required first.
    EXPECT_EQ(a.PendingName(1), "blob b3");
    // Each step takes 10 ms: a 30 ms call gets three steps.
    EXPECT_FALSE(tm.store->LoadStep(2, 30));
    // Two of the three steps finish b3 and the third starts b1. Set b has b1 alone at level 0, so
    // its progress there is one step of two.
    EXPECT_EQ(tm.store->Get(1, 3)->state, rsIn);
    EXPECT_EQ(tm.store->Get(1, 1)->state, rsLoading);
    EXPECT_NEAR(b.Progress(0), 0.5f, 1e-6);
    // The second step of b1 and both steps of b0 use up the 30 ms, and the call still answers
    // false; the next one finds nothing it may load and answers true.
    EXPECT_FALSE(tm.store->LoadStep(2, 30));
    // Level 2 waits: the background may not load it.
    EXPECT_TRUE(tm.store->LoadStep(2, 1000));
    EXPECT_TRUE(a.IsLoaded(1));
    EXPECT_FALSE(b.IsLoaded(2));
    EXPECT_TRUE(b.IsLoaded(1));
    // An entry that is waiting for its level is not loaded, but it has not failed either.
    EXPECT_FALSE(b.HasFailed(2));
    tm.store->backgroundLevel2 = true;
    EXPECT_TRUE(tm.store->LoadStep(2, 1000));
    EXPECT_TRUE(b.IsLoaded(2));
    EXPECT_EQ(tm.store->Get(1, 2)->steps, 2);
    EXPECT_NEAR(tm.store->Get(1, 2)->loadMs, 20.0, 1e-6);

    tResourceSet empty(*tm.store, "empty");
    EXPECT_TRUE(empty.IsLoaded(2));
    EXPECT_EQ(empty.Progress(2), 1.0f);
    EXPECT_EQ(empty.PendingName(2), "");

    auto log = tm.Log();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "resources:    blob                 b3 1.00 MB   20.0 ms    background"),
              log.end());
    EXPECT_NEAR(tm.store->slowestStepMs, 10.0, 1e-6);
}

TEST(ResourceStore, SizeTexts) {
    EXPECT_EQ(SizeText(0), "? MB");
    EXPECT_EQ(SizeText(-5), "? MB");
    // Half of 0.01 MB is 5242.88 bytes, so 5242 is the last size shown as below 0.01 and 5243 the
    // first that rounds up to it. Zero and negative sizes count as unknown.
    EXPECT_EQ(SizeText(5242), "<0.01 MB");
    EXPECT_EQ(SizeText(5243), "0.01 MB");
    EXPECT_EQ(SizeText(3 * MB / 2), "1.50 MB");
    EXPECT_EQ(ShortSizeText(524288), "512K");
    EXPECT_EQ(tNoMemory("title", 20 * MB, 3 * MB).Message(), "title wants 20.00 MB and 3.00 MB is free");
}

// The heap has 12 MB: two sets of 6 MB take turns, and the store lets the one not held go to
// make room for the other, then loads it again.
TEST(ResourceStore, SmallBudgetLetsASetGoAndLoadsItAgain) {
    StoreMachine tm(12 * MB);
    tm.Define(1, Blobs(4, 3 * MB));
    tResourceSet a(*tm.store, "menu"), b(*tm.store, "race");
    a.Require0(1, 0);
    a.Require0(1, 1);
    b.Require0(1, 2);
    b.Require0(1, 3);
    tm.store->AddSet(&a);
    a.LoadNow(0);
    ASSERT_TRUE(a.IsLoaded(0));
    tResEntry* a0 = tm.store->Get(1, 0);
    tResEntry* a1 = tm.store->Get(1, 1);
    a.Release();
    EXPECT_EQ(a0->state, rsIn);  // kept after the release
    tm.Pass(1);
    a1->Use();  // a0 is now the oldest

    tm.store->AddSet(&b);
    // About 6 MB is free next to the parked b0 and b1, a little short of the 6 MB wanted, so one
    // entry has to go: b0, as b1 was used a second later.
    b.LoadNow(0);
    EXPECT_TRUE(b.IsLoaded(0));
    EXPECT_EQ(a0->state, rsAbsent);
    EXPECT_EQ(tm.Count("resources:    blob                 b0 3.00 MB    room for "), 1);

    b.Release();
    // Release ended the set's hold on its entries, so they are required again and the set is added
    // again before the second load.
    a.Require0(1, 0);
    a.Require0(1, 1);
    tm.store->AddSet(&a);
    a.LoadNow(0);
    EXPECT_TRUE(a.IsLoaded(0));
    // One line from the first load and one from the reload show that b0 was really loaded twice.
    EXPECT_EQ(tm.Count("resources:    blob                 b0 3.00 MB   10.0 ms"), 2);
    EXPECT_GE(tm.store->FreeBytes(), 0);
    EXPECT_LE(tm.store->FreeBytes(), 6 * MB);
}

TEST(ResourceStore, ASetThatCannotFitRaisesNoMemory) {
    StoreMachine tm(12 * MB);
    auto blobs = Blobs(2, 3 * MB);
    blobs[1].declared = blobs[1].allocate = 20 * MB;
    tm.Define(1, blobs);
    tResourceSet set(*tm.store, "title");
    set.Require0(1, 0);
    set.Require0(1, 1);
    tm.store->AddSet(&set);
    try {
        set.LoadNow(0);
        FAIL() << "it fit";
    } catch (const tNoMemory& e) {
        EXPECT_EQ(e.subject, "title");
        // The whole set is weighed before any step runs: 3 MB that would fit plus 20 MB that would
        // not. Hence the subject is the set's name, and the free figure still stands above 11 MB.
        EXPECT_EQ(e.wanted, 23 * MB);
        EXPECT_GT(e.free, 11 * MB);
        EXPECT_EQ(e.Message(), "title wants 23.00 MB and " + SizeText(e.free) + " is free");
        EXPECT_FALSE(e.ShowsStackTrace());
    }
    EXPECT_EQ(tm.Count("resources at the refusal: 1 sets"), 1);
    EXPECT_EQ(tm.store->Get(1, 0)->state, rsAbsent);  // nothing was started
}

// A resource that takes far more than it declared: the heap itself refuses it inside the
// guard; the urgent load lets go of what it can, retries once, and leaves it out; the store
// goes on working.
TEST(ResourceStore, HeapRefusalInsideALoadLeavesTheStoreSound) {
    StoreMachine tm(12 * MB);
    auto blobs = Blobs(3, 3 * MB);
    // With 1 MB declared the load looks possible, so the refusal comes from the heap inside the
    // step and not from the check made beforehand.
    blobs[2].declared = MB;
    blobs[2].allocate = 40 * MB;
    tm.Define(1, blobs);
    tResourceSet kept(*tm.store, "kept");
    kept.Require0(1, 0);
    kept.LoadNow(0);
    kept.Release();

    tResourceSet set(*tm.store, "greedy");
    tResEntry* greedy = set.Require0(1, 2);
    try {
        set.LoadNow(0);
        FAIL() << "the heap gave 40 MB";
    } catch (const tNoMemory& e) {
        // Here the exception names the single entry that was refused, not the set "greedy".
        EXPECT_EQ(e.subject, "blob b2");
    }
    EXPECT_EQ(greedy->state, rsAbsent);
    EXPECT_TRUE(greedy->failed);
    EXPECT_EQ(gLiveAssets, 0);  // the half-made asset was freed
    EXPECT_EQ(tm.store->Get(1, 0)->state, rsAbsent);
    EXPECT_EQ(tm.Count("resources: out of memory at blob b2, let 3.00 MB go, retrying"), 1);
    EXPECT_EQ(tm.Count("resources: blob b2 left out, the heap refused it with "), 1);

    set.Release();
    // The failed flag lasts while the set holds the entry; releasing it clears the way for a later
    // attempt.
    EXPECT_FALSE(greedy->failed);
    tResourceSet next(*tm.store, "next");
    next.Require0(1, 1);
    next.LoadNow(0);
    EXPECT_TRUE(next.IsLoaded(0));
    ASSERT_NE(tm.store->Get(1, 1)->UseAs<Blob>(), nullptr);
    EXPECT_EQ(tm.store->Get(1, 1)->UseAs<Blob>()->chunks[0].size(), size_t(3 * MB));
}

TEST(ResourceStore, BackgroundWaitsForMemoryAndLetsNothingKeptGo) {
    StoreMachine tm(12 * MB);
    auto blobs = Blobs(3, 3 * MB);
    blobs[2].declared = blobs[2].allocate = 10 * MB;
    tm.Define(1, blobs);
    tResourceSet first(*tm.store, "first");
    first.Require0(1, 0);
    first.LoadNow(0);
    first.Release();
    // About 9 MB free: 10 MB would not fit without letting b0 go.
    tResourceSet later(*tm.store, "later");
    tResEntry* big = later.Require0(1, 2);
    tm.store->AddSet(&later);
    // True means there is nothing more the background can do, not that everything is in: the 10 MB
    // entry was passed over and marked refused.
    EXPECT_TRUE(tm.store->LoadStep(1, 1000));
    EXPECT_TRUE(big->refused);
    EXPECT_EQ(big->state, rsAbsent);
    EXPECT_EQ(tm.store->Get(1, 0)->state, rsIn);
    EXPECT_EQ(tm.Count("resources: blob b2 let be, it wants 10.00 MB and "), 1);
    EXPECT_FALSE(later.IsLoaded(0));
    EXPECT_TRUE(later.HasFailed(0));
    // An urgent load of the same set lets the kept entry go.
    later.LoadNow(0);
    // Letting b0 go brings the free memory from about 9 MB to about 12 MB, which is enough for the
    // 10 MB entry.
    EXPECT_EQ(big->state, rsIn);
    EXPECT_EQ(tm.store->Get(1, 0)->state, rsAbsent);
}

// Candidates with a ledger of free bytes, so that each let-go is exact.
struct LedgerMachine : StoreMachine {
    LedgerMachine() {
        // Replaces the measured free memory by capacity minus the sizes of the entries that are
        // in. It asks for indexes 0 to 4 of kind 1, so a test has to define at least five blobs
        // there; until the kind is defined it counts nothing as used.
        store->freeBytes = [this, st = store.get()] {
            int64_t used = 0;
            for (int i = 0; i < 5 && st->KindDefined(1); i++)
                if (st->Get(1, i)->state == rsIn) used += st->Get(1, i)->size;
            return capacity - used;
        };
    }
    int64_t capacity = 0;
};

TEST(ResourceStore, RoomIsMadeOldestFirstAndBigRequestsPreferABigEntry) {
    LedgerMachine tm;
    std::vector<BlobSpec> blobs = Blobs(5, 256 * 1024);
    blobs[1].declared = blobs[1].allocate = 600 * 1024;
    blobs[2].declared = blobs[2].allocate = 600 * 1024;
    blobs[3].declared = blobs[3].allocate = 100 * 1024;  // the small request
    blobs[4].declared = blobs[4].allocate = 512 * 1024;  // the big one
    tm.Define(1, blobs);
    // This is exactly b0, b1 and b2 together, 1456 KB, so the ledger stands at 0 once they are
    // parked and any further load has to make room.
    tm.capacity = 256 * 1024 + 2 * 600 * 1024;
    tResourceSet parked(*tm.store, "parked");
    for (int i : {0, 1, 2}) {
        parked.Require0(1, i);
        tm.Pass(1);
    }
    parked.LoadNow(0);
    for (int i : {2, 1, 0}) {  // b0 is now the newest, b2 the oldest
        tm.Pass(1);
        tm.store->Get(1, i)->Use();
    }
    parked.Release();
    tm.store->Get(1, 0)->letGoClass = lgLoose;  // let go first, whatever its age

    tResourceSet s(*tm.store, "small");
    s.Require0(1, 3);
    // The loose b0 gives 256 KB for the 100 KB wanted, so 156 KB is left over and neither of the
    // larger entries is touched.
    s.LoadNow(0);
    EXPECT_EQ(tm.store->Get(1, 0)->state, rsAbsent);
    EXPECT_EQ(tm.store->Get(1, 2)->state, rsIn);

    tResourceSet big(*tm.store, "big");
    big.Require0(1, 4);
    s.Release();
    // 512 KB wanted with 256 KB free after b3 went: b3 (small, oldest unheld) stays, b2 (the
    // oldest of those that are big enough) goes.
    tm.store->Get(1, 3)->lastUse = 0;
    // By age b3 would go first, but its 100 KB would bring the ledger from 156 to just 256 KB. The
    // 600 KB of b2 brings it to 756, so one entry is enough and b1 stays.
    big.LoadNow(0);
    EXPECT_EQ(tm.store->Get(1, 2)->state, rsAbsent);
    EXPECT_EQ(tm.store->Get(1, 1)->state, rsIn);
    EXPECT_EQ(tm.Count("resources:    blob                 b2 0.59 MB    room for 512K,"), 1);
}

TEST(ResourceStore, FailuresDependenciesAndAbandonedLoads) {
    StoreMachine tm;
    auto blobs = Blobs(4, MB, 3);
    blobs[0].failAtStep = 1;
    // The size declared is still 1 MB, so the store starts the load, and the first chunk of 100 MB
    // runs into the 64 MB budget.
    blobs[1].allocate = 300 * MB;  // more than the heap has
    blobs[2].deps = {{1, 1, 0}};
    tm.Define(1, blobs);

    tResourceSet set(*tm.store, "race");
    tResEntry* bad = set.Require0(1, 0);
    tm.store->AddSet(&set);
    // The error of the second step does not leave LoadStep; it is kept in the entry and the log,
    // and the call ends as if the work were done.
    EXPECT_TRUE(tm.store->LoadStep(0, 1000));
    EXPECT_EQ(bad->state, rsFailed);
    EXPECT_EQ(bad->errorText, "broken at step 1");
    EXPECT_EQ(tm.Count("resources: blob b0 FAILED to load: broken at step 1"), 1);
    EXPECT_TRUE(set.IsLoaded(0));  // FAILED counts as done
    EXPECT_EQ(set.Progress(0), 1.0f);
    try {
        // This is where a recorded failure becomes an exception, so a caller that relies on
        // IsLoaded alone would not notice the broken entry.
        set.RaiseFailures(0);
        FAIL();
    } catch (const tGeneralError& e) {
        EXPECT_EQ(e.Message(), "blob b0 could not load: broken at step 1");
    }
    EXPECT_EQ(tm.Count("resources at the failure:"), 1);

    // A dependency left out for memory: the entry is refused and takes its failed flag.
    tResEntry* dep = tm.store->Get(1, 1);
    tResEntry* top = set.Require1(1, 2);
    EXPECT_FALSE(set.LoadFor(true, 1, 1000));
    EXPECT_TRUE(dep->failed);
    EXPECT_TRUE(top->refused);
    EXPECT_TRUE(top->failed);
    // Being refused for memory leaves the state absent, unlike the rsFailed of a broken load, and
    // RaiseFailures answers with tNoMemory.
    EXPECT_EQ(top->state, rsAbsent);
    EXPECT_TRUE(set.HasFailed(1));
    EXPECT_THROW(set.RaiseFailures(1), tNoMemory);

    // Releasing a set while an entry is half loaded abandons the load and frees the asset.
    tResourceSet menu(*tm.store, "menu");
    tResEntry* half = menu.Require0(1, 3);
    tm.store->AddSet(&menu);
    // A budget of 10 ms is one step, so b3 is left with one of its three chunks loaded.
    tm.store->LoadStep(0, 10);
    ASSERT_EQ(half->state, rsLoading);
    EXPECT_EQ(gLiveAssets, 1);
    menu.Release();
    EXPECT_EQ(half->state, rsAbsent);
    EXPECT_EQ(gLiveAssets, 0);
    EXPECT_EQ(tm.Count("resources:    blob                 b3 1.00 MB    part loaded, load abandoned, "), 1);
}

TEST(ResourceStore, UseReloadsAnEntryASetStillHolds) {
    StoreMachine tm;
    tm.Define(1, Blobs(2, MB, 2));
    tResourceSet set(*tm.store, "menu");
    tResEntry* e = set.Require0(1, 0);
    tResEntry* loose = tm.store->Get(1, 1);
    // Use loads on demand just for entries that a set holds; for others it returns null and starts
    // nothing.
    EXPECT_EQ(loose->Use(), nullptr);  // no set holds it
    // PeekEntry looks without loading, so a held entry that is absent gives null here and is
    // loaded by the UseAs that follows.
    EXPECT_EQ(PeekEntry(e), nullptr);
    ASSERT_NE(e->UseAs<Blob>(), nullptr);  // loaded at once, step after step
    EXPECT_EQ(e->steps, 2);
    EXPECT_FALSE(e->background);
    set.Release();
    // The released entry was still parked in memory; trimming lets it go, and with no holder left
    // Use does not bring it back.
    tm.store->TrimStore();
    EXPECT_EQ(e->state, rsAbsent);
    EXPECT_EQ(tm.Count("b0 1.00 MB    trimmed, "), 1);
    EXPECT_EQ(e->Use(), nullptr);
}

TEST(ResourceStore, RedefiningAKindWaitsUntilNoSetNeedsIt) {
    StoreMachine tm;
    tm.Define(1, Blobs(2, MB));
    auto cars = Blobs(1, MB);
    cars[0].deps = {{1, 0, 0}};
    tm.Define(2, cars, "car");
    tResourceSet set(*tm.store, "menu");
    tResEntry* e = set.Require0(1, 1);
    set.LoadNow(0);
    // The refusal has to come before anything is torn down, as the set still points at the entry
    // and goes on using it.
    EXPECT_THROW(tm.store->RedefineKind(1), tValueError);
    EXPECT_EQ(e->state, rsIn);
    EXPECT_NE(e->Use(), nullptr);  // still sound
    set.Release();
    // Getting the entry is enough to record its dependency; nothing is loaded and no set holds it,
    // yet it blocks kind 1.
    tm.store->Get(2, 0);  // a car entry depends on blob 0
    try {
        tm.store->RedefineKind(1);
        FAIL();
    } catch (const tValueError& x) {
        EXPECT_EQ(x.Message(), "Resource kind 1 cannot be redefined while car b0 depends on blob b0.");
    }
    // The order matters: redefining kind 2 removes the car entry, and with it the dependency that
    // kept kind 1 in place.
    tm.store->RedefineKind(2);
    tm.store->RedefineKind(1);
    EXPECT_EQ(tm.Count("b1 1.00 MB    kind redefined, "), 1);
    EXPECT_FALSE(tm.store->KindDefined(1));
    tm.Define(1, Blobs(1, MB), "again");
    EXPECT_EQ(tm.store->Get(1, 0)->DisplayName(), "again b0");
}

TEST(ResourceStore, JobsStepBeforeHigherEntriesAndTheirErrorsFailTheSet) {
    StoreMachine tm;
    tm.Define(1, Blobs(1, MB));
    // A job of three steps of 10 ms. The count goes up before it is compared, so failAt 2 throws
    // on the second step. The test owns the job and declares it ahead of the sets that hold its
    // address, so the sets are destroyed first.
    struct Track : tSetLoad {
        Track() : tSetLoad("track oval", 4) {}
        bool LoadStep(int32_t) override {
            pc::M().clock().Advance(10000000);
            if (++count == failAt) throw tValueError("no height map");
            loaded = count >= 3;
            return loaded;
        }
        float Progress() override { return count / 3.0f; }
        void Released() override { released++; }
        int count = 0, failAt = -1, released = 0;
    } track;
    tResourceSet race(*tm.store, "race"), replay(*tm.store, "replay");
    race.Require1(1, 0);
    race.AddLoad(&track, 1);
    race.AddLoad(&track, 0);  // keeps the lower level, one user
    replay.AddLoad(&track, 0);
    // Users are counted by set, not by call: race added the job twice and replay once, which makes
    // two.
    EXPECT_EQ(track.users, 2);
    // The pending name is that of the entry, although the job at the lower level is stepped first.
    EXPECT_EQ(race.PendingName(1), "blob b0");
    EXPECT_FALSE(race.LoadFor(true, 1, 1000));  // the job goes first, one step a call
    EXPECT_EQ(track.count, 1);
    EXPECT_NEAR(race.Progress(0), 1.0f / 3.0f, 1e-6);
    while (!race.LoadFor(true, 1, 1000)) {
    }
    EXPECT_TRUE(track.IsLoaded());
    // Released is called when the last user leaves, so nothing happens while race still has the
    // job.
    replay.RemoveLoad(&track);
    EXPECT_EQ(track.released, 0);
    race.Release();
    EXPECT_EQ(track.released, 1);

    Track broken;
    broken.failAt = 2;
    tResourceSet other(*tm.store, "other");
    other.AddLoad(&broken, 0);
    tm.store->AddSet(&other);
    // A broken job ends the background work like a broken entry does: the call answers true and
    // the error text stays with the job.
    EXPECT_TRUE(tm.store->LoadStep(0, 1000));
    EXPECT_EQ(broken.errorText, "no height map");
    EXPECT_TRUE(other.HasFailed(0));
    EXPECT_THROW(other.RaiseFailures(0), tGeneralError);
    EXPECT_EQ(tm.Count("resources: track oval FAILED to load: no height map"), 1);
}

TEST(ResourceStore, InventoryReport) {
    StoreMachine tm;
    tm.Define(1, Blobs(3, MB));
    tResourceSet set(*tm.store, "menu");
    set.Require0(1, 0);
    // Level 1 is beyond LoadNow(0), so b1 stays absent and the report has one entry of each state
    // to show.
    set.Require(1, 1, 0, 1);
    tResourceSet::Reserve(&set, "race", 3 * MB);
    tResourceSet::Reserve(&set, "race", 2 * MB);  // set, not added
    set.TakeReserves();
    tm.store->AddSet(&set);
    set.LoadNow(0);
    tResourceSet gone(*tm.store, "gone");
    gone.Require0(1, 2);
    gone.LoadNow(0);
    gone.Release();
    // The report's lines are read from here on by their running number, which leaves out what the
    // loads above have logged.
    uint32_t first = LogLineCount();
    tm.store->Report("resources at the exit");
    std::vector<std::string> lines;
    for (uint32_t i = first; i < LogLineCount(); i++) lines.push_back(LogRingText(i));
    ASSERT_EQ(lines.size(), 7u);
    // The loose total is 0 bytes, which SizeText writes as "? MB". The second reserve of 2 MB has
    // replaced the 3 MB.
    EXPECT_EQ(lines[0], "resources at the exit: 1 sets, " + SizeText(tm.store->FreeBytes()) +
                            " free; held 1.00 MB, kept 1.00 MB, loose ? MB, reserved 2.00 MB");
    EXPECT_EQ(lines[1], "  menu: 2 entries");
    // The report prints levels counted from 1, so level 0 appears as P1 and level 1 as P2; parked
    // entries have no level.
    EXPECT_EQ(lines[2], "    in         10.0 ms    1 steps  P1 kept    1.00 MB  blob b0");
    EXPECT_EQ(lines[3], "    absent      0.0 ms    0 steps  P2 kept    1.00 MB  blob b1");
    EXPECT_EQ(lines[4], "  reserve taken    2.00 MB race");
    EXPECT_EQ(lines[5], "  parked:");
    EXPECT_EQ(lines[6], "    in         10.0 ms    1 steps     kept    1.00 MB  blob b2");
}

TEST(ResourceStore, LoadsUnderALiveSceneAreReported) {
    StoreMachine tm;
    InitLive();
    tm.Define(1, Blobs(3, MB, 2));
    SetLiveReasons({"music", "asked"}, 1);
    SetLiveScene("menu", false);
    tResourceSet set(*tm.store, "menu");
    set.Require0(1, 0);
    tm.store->AddSet(&set);
    tm.store->LoadStep(0, 1000);
    set.Require0(1, 1)->Use();
    LiveBypassBegin(1);
    // Loaded between the begin and end of a bypass, b2 is not reported, so the count stays at two.
    set.Require0(1, 2)->Use();
    LiveBypassEnd();
    EXPECT_EQ(LiveLoadCount(), 2);  // once per entry, not once per step
    EXPECT_EQ(tm.Count("live load: blob b0 paced under menu, which takes none"), 1);
    EXPECT_EQ(tm.Count("live load: blob b1 loaded whole under menu"), 1);
    SetLiveScene("", false);
}

TEST(LiveLoads, BypassStack) {
    StoreMachine tm;
    InitLive();
    SetLiveReasons({"music"}, 0);
    // The table has one reason, so 0 is the one valid index; 1 is refused before a bypass is
    // opened.
    EXPECT_THROW(LiveBypassBegin(1), tValueError);
    // Eight open bypasses are the limit, and the ninth throws without disturbing those already
    // open.
    for (int i = 0; i < 8; i++) LiveBypassBegin(0);
    try {
        LiveBypassBegin(0);
        FAIL();
    } catch (const tValueError& e) {
        EXPECT_EQ(e.Message(), "live load: bypasses nested too deep");
    }
    SetLiveScene("title", false);  // the context changed with bypasses open
    // Changing the scene closes all eight at once, and the log mentions them in one line, not
    // eight.
    EXPECT_EQ(LiveBypassDepth(), 0);
    EXPECT_EQ(tm.Count("live load: music left open"), 1);
    try {
        LiveBypassEnd();
        FAIL();
    } catch (const tValueError& e) {
        EXPECT_EQ(e.Message(), "live load: a bypass ended with none open");
    }
    try {
        LiveBypassBegin(3);
        FAIL();
    } catch (const tValueError& e) {
        EXPECT_EQ(e.Message(), "live load: no reason 3 to let a load by: the table has 1");
    }
    SetLiveScene("", false);
}

TEST(DpmiMemory, AnswersFromTheProfile) {
    pc::Profile p;
    p.memoryBytes = 16u << 20;
    TestMachine tm(p);
    uint32_t page = 0;
    ASSERT_TRUE(pc::DpmiGetPageSize(page));
    EXPECT_EQ(page, 4096u);
    pc::DpmiFreeInfo info = pc::DpmiGetFreeMemoryInfo();
    // 16 MB in pages of 4096 bytes is 4096 pages.
    EXPECT_EQ(info.physicalPages, 4096u);
    EXPECT_LE(info.freePages, info.physicalPages);
    pc::SetHeapBudget(pc::HeapUsedBytes() + (3u << 20));
    info = pc::DpmiGetFreeMemoryInfo();
    // 3 MB is 768 pages. One page either way is allowed, as the budget need not end on a page
    // boundary.
    EXPECT_NEAR(info.freePages, 768u, 1);
    EXPECT_EQ(info.largestFreeBytes, info.freePages * 4096u);
    EXPECT_NEAR(static_cast<double>(pc::DpmiFreeBytes()), 3 << 20, 8192);
    // The store's baseline: what the host has free plus what the heap holds, the budget.
    uint64_t budget = pc::HeapUsedBytes() + (3u << 20);
    pc::SetHeapBudget(budget);
    tResourceStore store;
    // The baseline is the whole budget, memory in use included, and not just the 3 MB that is
    // free; the tolerance is two pages.
    EXPECT_NEAR(static_cast<double>(store.baseline), static_cast<double>(budget), 8192);
    pc::ClearHeapBudget();
}

}  // namespace
