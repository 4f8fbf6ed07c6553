// Assets in steps and lists of them, timed by the manual clock.
#include "engine/resources/veassets.h"

#include <gtest/gtest.h>

#include "engine/core/veutils.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

struct ClockMachine : TestMachine {
    ClockMachine() {
        SetClockRate(233e6);
        InitUtils();
    }
};

// Takes a given number of steps of a given length each.
class Ticker : public tAsset {
public:
    Ticker(const std::string& n, int count, int ms, float w = 1) : tAsset(n, w), count_(count), ms_(ms) {}
    bool LoadStep(int32_t) override {
        pc::M().clock().Advance(static_cast<uint64_t>(ms_) * 1000000u);
        loaded = ++done_ >= count_;
        return loaded;
    }
    float Progress() override { return loaded ? 1.0f : static_cast<float>(done_) / static_cast<float>(count_); }

private:
    int count_, ms_, done_ = 0;
};

TEST(AssetList, StepsInOrderWithinTheBudget) {
    ClockMachine tm;
    tAssetList list;
    tAsset* ready = list.Add(std::make_unique<Ticker>("ready", 1, 5));
    ready->loaded = true;
    tAsset* a = list.Add(std::make_unique<Ticker>("a", 4, 20, 3));
    list.Add(std::make_unique<Ticker>("b", 2, 30, 1));
    EXPECT_EQ(list.LoadingName(), "a");  // the loaded one is skipped without a step
    EXPECT_EQ(ready->steps, 0);
    EXPECT_FALSE(LoadListFor(list, 50));  // 20 + 20 + 20 ms: three steps
    EXPECT_EQ(a->steps, 3);
    EXPECT_NEAR(a->time, 60.0, 1e-6);
    EXPECT_NEAR(list.Progress(), (1 * 1 + 0.75 * 3 + 0) / 5.0, 1e-6);
    EXPECT_FALSE(LoadListFor(list, 40));  // a's last step, then b's first
    EXPECT_EQ(list.LoadingName(), "b");
    EXPECT_NEAR(SlowestStep(list), 30.0, 1e-6);
    EXPECT_EQ(list.slowestName, "b");
    LoadListWhole(list);
    EXPECT_TRUE(list.Done());
    EXPECT_EQ(list.LoadingName(), "");
    EXPECT_EQ(list.Progress(), 1.0f);
    // An asset added later is still loaded in order.
    list.Add(std::make_unique<Ticker>("late", 1, 1));
    EXPECT_FALSE(list.Done());
    EXPECT_TRUE(list.LoadStep(10));
}

TEST(AssetList, GroupsProceduresAndWeights) {
    ClockMachine tm;
    tAssetList list;
    auto group = std::make_unique<tAssetGroup>("cars");
    group->list.Add(std::make_unique<Ticker>("hatch", 1, 5));
    group->list.Add(std::make_unique<Ticker>("truck", 1, 40));
    group->weight = 2;
    list.Add(std::move(group));
    int calls = 0;
    list.Add(std::make_unique<tProcAsset>("count", [&] { calls++; }));
    while (!list.LoadStep(64)) {
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(list.slowestName, "cars: truck");
    EXPECT_NEAR(list.slowestMs, 40.0, 1e-6);

    tAssetList empty;
    EXPECT_EQ(empty.Progress(), 1.0f);
    EXPECT_TRUE(LoadListFor(empty, 10));
}

}  // namespace
