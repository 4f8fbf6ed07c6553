// The resource store: every loadable thing of the game, addressed by kind, index and key, made
// by the kind's factory, gathered by screens and races into sets at load levels, loaded in
// time-boxed steps under a memory budget, kept after use and let go, oldest first, when room
// is needed.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/resources/veassets.h"

// A set does not fit in memory. The message names the set (or entry), the bytes it wants and
// the bytes free.
class tNoMemory : public tValueError {
public:
    tNoMemory(const std::string& what, int64_t wantedBytes, int64_t freeBytes);
    const char* ClassName() const override { return "tNoMemory"; }
    std::string subject;
    int64_t wanted = 0;
    int64_t free = 0;
};

// "? MB", "<0.01 MB" or "%.2f MB"; and the short form, kilobytes and "K".
std::string SizeText(int64_t bytes);
std::string ShortSizeText(int64_t bytes);

// A loaded object as the store holds it; tResOf<T> holds a T.
class tResObject {
public:
    virtual ~tResObject() = default;
};

template <class T>
class tResOf : public tResObject {
public:
    explicit tResOf(std::unique_ptr<T> v) : value(std::move(v)) {}
    std::unique_ptr<T> value;
};

template <class T>
std::unique_ptr<tResObject> MakeResObject(std::unique_ptr<T> v) {
    return std::make_unique<tResOf<T>>(std::move(v));
}

struct tResRef {
    int32_t kind = 0, index = 0, key = 0;
};
using tResRefs = std::vector<tResRef>;

// Let-go classes.
enum : uint8_t { lgHeld = 0, lgKept = 1, lgLoose = 2 };
// Entry states.
enum : uint8_t { rsAbsent = 0, rsLoading = 1, rsIn = 2, rsFailed = 3 };

// One per kind: names, sizes and makes its resources.
class tResFactory {
public:
    tResFactory(const std::string& kindName, int32_t indexCount);
    virtual ~tResFactory();
    virtual std::string ResourceName(int32_t index, int32_t key) = 0;
    virtual int64_t ResourceSize(int32_t index, int32_t key) = 0;
    virtual std::unique_ptr<tAsset> MakeAsset(int32_t index, int32_t key) = 0;
    virtual std::unique_ptr<tResObject> TakeResult(tAsset& asset) = 0;
    // Frees a loaded object; by default it is destroyed.
    virtual void FreeAsset(std::unique_ptr<tResObject> object);
    virtual uint8_t LetGoAllowed();
    virtual tResRefs Dependencies(int32_t index, int32_t key);

    std::string name;
    int32_t count = 0;
};

class tResourceStore;

// One (kind, index, key) ever asked for; kept for the whole run.
class tResEntry {
public:
    // The loaded object; an entry let go while a set holds it is loaded again at once (or
    // raises tNoMemory); an entry no set holds that is not loaded gives none.
    tResObject* Use();
    template <class T>
    T* UseAs() {
        auto* held = dynamic_cast<tResOf<T>*>(Use());
        return held ? held->value.get() : nullptr;
    }
    std::string DisplayName() const;

    int32_t kind = 0, index = 0, key = 0;
    tResFactory* factory = nullptr;
    uint8_t state = rsAbsent;
    std::string errorText;
    std::vector<tResEntry*> dependencies;
    int32_t holders = 0;
    uint8_t letGoClass = lgKept;
    double lastUse = 0;
    int64_t size = 0;
    bool refused = false;
    bool failed = false;
    bool retried = false;
    std::unique_ptr<tAsset> asset;
    std::unique_ptr<tResObject> object;
    std::string resourceName;
    double totalMs = 0;
    int32_t steps = 0;
    double loadMs = 0;
    bool background = false;
    int64_t measuredBytes = 0;
    bool noted = false;

private:
    friend class tResourceStore;
    tResourceStore* store_ = nullptr;
};

// PeekEntry: the object when loaded, else none; stamps the last use.
tResObject* PeekEntry(tResEntry* entry);

// A load job that is not a store entry (a track): stepped by the sets that hold it.
class tSetLoad : public tAsset {
public:
    tSetLoad(const std::string& jobName, float jobWeight);
    // Called when the last set lets it go.
    virtual void Released();
    int32_t users = 0;
    std::string errorText;
};

struct tReserve {
    std::string name;
    int64_t bytes = 0;
};

class tResourceSet {
public:
    // A set of the one store (or of the given one).
    explicit tResourceSet(const std::string& setName);
    tResourceSet(tResourceStore& store, const std::string& setName);
    virtual ~tResourceSet();
    tResourceSet(const tResourceSet&) = delete;
    tResourceSet& operator=(const tResourceSet&) = delete;

    tResEntry* Require(int32_t kind, int32_t index, int32_t key, uint8_t level);
    tResEntry* Require0(int32_t kind, int32_t index, int32_t key = 0) { return Require(kind, index, key, 0); }
    tResEntry* Require1(int32_t kind, int32_t index, int32_t key = 0) { return Require(kind, index, key, 1); }
    void AddLoad(tSetLoad* job, uint8_t level);
    void RemoveLoad(tSetLoad* job);
    void Promote(tResEntry* entry);
    // Sets or adds a named reserve; a missing set is an error.
    static void Reserve(tResourceSet* set, const std::string& reserveName, int64_t bytes);
    void TakeReserves();
    void Release();

    bool LoadFor(bool urgent, uint8_t level, int32_t budgetMs);
    void LoadNow(uint8_t level, const std::function<void()>& callback = nullptr);
    bool IsLoaded(uint8_t level) const;
    bool HasFailed(uint8_t level) const;
    void RaiseFailures(uint8_t level);
    float Progress(uint8_t level) const;
    std::string PendingName(uint8_t level) const;
    int32_t Count() const { return static_cast<int32_t>(entries.size() + jobs.size()); }
    // Bytes still needed up to a level, reserves not yet taken included.
    int64_t BytesNeeded(uint8_t level) const;

    struct tItem {
        tResEntry* entry;
        uint8_t level;
    };
    struct tJob {
        tSetLoad* job;
        uint8_t level;
    };

    std::string name;
    std::vector<tItem> entries;
    std::vector<tJob> jobs;
    std::vector<tReserve> reserves;
    bool reservesTaken = false;

private:
    friend class tResourceStore;
    tResEntry* NextPendingEntry(uint8_t limit, uint8_t* level) const;
    tSetLoad* NextPendingJob(uint8_t limit, uint8_t* level) const;
    void Add(tResEntry* entry, uint8_t level);
    tResourceStore& Store() const;
    tResourceStore* store_;
};

class tResourceStore {
public:
    tResourceStore();
    ~tResourceStore();
    tResourceStore(const tResourceStore&) = delete;
    tResourceStore& operator=(const tResourceStore&) = delete;

    void DefineKind(int32_t kind, std::unique_ptr<tResFactory> factory, int32_t indexCount);
    // Lets every entry of the kind go and drops them with the factory; refused while a set
    // holds one of them or an entry of another kind depends on one.
    void RedefineKind(int32_t kind);
    bool KindDefined(int32_t kind) const { return factories_.count(kind) != 0; }
    tResEntry* Get(int32_t kind, int32_t index, int32_t key = 0);
    void AddSet(tResourceSet* set);
    bool LoadStep(uint8_t limit, int32_t budgetMs);
    int64_t FreeBytes() const;
    void TrimStore();
    void Report(const std::string& title);
    // Lets every entry go ("shutdown") and detaches the sets still made.
    void Shutdown();

    int64_t backgroundMargin = 4194304;
    int64_t urgentMargin = 0;
    bool backgroundLevel2 = false;
    // Free bytes: by default the baseline taken when the store was made less the heap in use.
    std::function<int64_t()> freeBytes;
    std::function<void(bool urgent)> beforeLoad;
    double slowestStepMs = 0;
    std::string slowestStepName;
    int64_t baseline = 0;

private:
    friend class tResourceSet;
    friend class tResEntry;
    enum tRoomMode { rmBackground, rmUrgent };
    enum tAttempt { atDone, atOutOfMemory };

    void LoadEntry(tResEntry* e, int32_t budgetMs, bool urgent);
    tAttempt LoadAttempt(tResEntry* e, int32_t budgetMs);
    bool MakeRoom(tRoomMode mode, int64_t bytes);
    tResEntry* Candidate(uint8_t letGoClass, int64_t bytes);
    int64_t LetGoFor(const std::string& forName, int64_t bytes);
    void FreeEntry(tResEntry* e, const std::string& reason);
    void StepJob(tSetLoad* job, int32_t budgetMs);
    void Reload(tResEntry* e);
    void ForEachEntry(const std::function<void(tResEntry*)>& f) const;
    int64_t UnheldBytes() const;
    std::string Head(const tResEntry* e) const;
    std::string EntryLine(const tResEntry* e, int level) const;
    void RegisterSet(tResourceSet* set);
    void UnregisterSet(tResourceSet* set);

    std::map<int32_t, std::unique_ptr<tResFactory>> factories_;
    std::map<int32_t, std::vector<std::unique_ptr<tResEntry>>> entries_;
    std::vector<std::unique_ptr<tResEntry>> keyed_;
    std::vector<tResourceSet*> active_;
    std::vector<tResourceSet*> made_;
};

// The one store (none before the unit starts and after the end).
tResourceStore* ResourceStore();
// Counts the stores InitResources has made: what was taken from an earlier store went with it.
uint32_t ResourceStoreGeneration();

// Unit start of veResources: the store, its error-exit report and the out-of-memory hook.
void InitResources();
