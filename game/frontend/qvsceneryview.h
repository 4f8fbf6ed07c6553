// A scenery standing behind a front-end page: loaded as one asset, a few steps a frame within
// the page's load budget while the page shows its plain backdrop, then drawn every frame with
// its baked props and its live props standing on their rows at the page's clock. Main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/resources/veassets.h"

class tPage;
class tScenery;

// What a page's scenery load may take of a frame, in milliseconds.
inline constexpr int32_t kSceneryLoadBudgetMs = 8;

class tSceneryView {
public:
    tSceneryView();
    ~tSceneryView();
    tSceneryView(const tSceneryView&) = delete;
    tSceneryView& operator=(const tSceneryView&) = delete;

    // Starts loading the scenery "scenery\<name>" of the resource folder; the same name again
    // keeps what is there. A name that is empty or has no "s.ini" there shows none.
    void Open(const std::string& name);
    void Close();
    // Loading steps within the budget; true once the scenery is there to draw. A scenery that
    // fails on a value error is warned of (the page names itself in the line) and shows none.
    bool LoadStep(const std::string& page, int32_t budgetMs = kSceneryLoadBudgetMs);
    // The scenery at the clock (seconds), its props on it, opaque: the page to show; null
    // while it is loading or when there is none.
    const tPage* Compose(double seconds);

    const std::string& Name() const { return name_; }
    bool Loading() const { return list_ != nullptr; }
    tScenery* Scenery() const { return scenery_.get(); }

private:
    std::string name_;
    std::unique_ptr<tAssetList> list_;
    std::unique_ptr<tScenery> scenery_;
    std::unique_ptr<tPage> page_;
};
