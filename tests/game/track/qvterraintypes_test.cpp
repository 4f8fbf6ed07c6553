/*
 * Checks the terrain table loader by writing small generated data files into a test folder and
 * loading them. The helpers build a valid text with one section per terrain kind, let a test alter
 * one section, and turn a load into its error text. The tests compare the loaded records, the
 * exact message for each mistake, the variations that are accepted and what a failed load leaves
 * behind. The loaded table is shared state outside the test machine, so tests that need an empty
 * start call InitTerrainTypes before loading.
 */
#include "game/track/qvterraintypes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/vedebug.h"
#include "support/testmachine.h"
#include "support/trackfiles.h"

using testing_support::TestMachine;

namespace {

const char* const kPath = "data\\terrain.dat";

// One [terrain] section with the 16 keys, the given colour and extra lines.
std::string Section(const std::string& name, const std::string& colour, const std::string& extra = "",
                    const std::string& header = "[terrain]") {
    // The defaults agree with each other: particles=0 lets clods stay empty, because a terrain
    // that throws clods without colours is refused. The text ends in a newline, so a test can
    // append further "key=value" lines to the result.
    return header + "\nname=" + name +
           "\nfriction=1.5\ntraction=0.75\nmarks=true\nroad=false\nkick=0\nboost=0\nsplash=false\nliquid=false\n"
           "particles=0\ndig=0\nclods=\nrough=0\ngrain=0\nsound=Thud\ncolor=" +
           colour + "\n" + extra;
}

// A whole table; edit may change any kind's section.
std::string Table(const std::function<std::string(int32_t id, std::string section)>& edit = nullptr) {
    // Sections are joined in id order. An edit that returns an empty string drops its section,
    // which is how a missing terrain is tested.
    std::string text;
    for (int32_t id = 0; id < kTerrainKinds; id++) {
        char colour[8];
        // Gives each kind its own colour, as two kinds may not normally share one: id 1 gives
        // 0b40c7 and id 2 gives 1640c6. Red stays at two digits up to id 23 (253); id 24 would
        // give 264, three digits, and no longer be rrggbb.
        std::snprintf(colour, sizeof colour, "%02x40%02x", id * 11, 200 - id);
        // Oil alone gets a coat, since a table in which nothing coats the tyres in oil is refused,
        // and so is one where two terrains do.
        std::string s = Section(TerrainName(id), colour, id == terOil ? "coat=oil\ntwist=0.5\n" : "");
        text += edit ? edit(id, s) : s;
    }
    return text;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
    size_t p = s.find(from);
    // Changes the first match only. Without a match the text comes back unaltered and nothing is
    // reported, so literals searched for by the tests must follow any change to Section or Table.
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
}

std::string LoadError(TestMachine& tm, const std::string& text) {
    tm.folder.Write("data/terrain.dat", text);
    // An empty result means the load succeeded; otherwise it is the exception's message.
    try {
        LoadTerrains(kPath);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}

TEST(TerrainTable, SampleTableLoads) {
    TestMachine tm;
    testing_support::LoadSampleTerrains(tm);
    ASSERT_TRUE(TerrainsLoaded());
    for (int32_t id = 0; id < kTerrainKinds; id++) EXPECT_EQ(TerrainRecord(id).id, id);
    EXPECT_EQ(CoatingTerrain(tcOil), terOil);
    // The liquids are a bit mask with bit n standing for terrain id n.
    EXPECT_EQ(LiquidTerrains(), 1u << terWater);
    EXPECT_TRUE(TerrainRecord(terTarmac).road);
    EXPECT_FALSE(TerrainRecord(terGrass).road);
    EXPECT_GT(TerrainRecord(terRamp2).kick, 0);
    EXPECT_EQ(TerrainRecord(terMud).clods[3].a, 255);
}

TEST(TerrainTable, ValuesAreRead) {
    TestMachine tm;
    InitTerrainTypes();
    std::string text = Table([](int32_t id, std::string s) {
        if (id == terSand) s += "tread=2.5\nstones=true\n";
        // Both replacements are needed together: particles above zero require clods colours. Two
        // colours are given of the four possible, which leaves entries 2 and 3 unused.
        if (id == terSand) s = Replace(Replace(s, "clods=", "clods=aabbcc, 102030"), "particles=0", "particles=0.5");
        return s;
    });
    ASSERT_EQ(LoadError(tm, text), "");
    const tTerrainRecord& sand = TerrainRecord(terSand);
    EXPECT_FLOAT_EQ(sand.friction, 1.5f);
    EXPECT_FLOAT_EQ(sand.tread, 2.5f);
    EXPECT_TRUE(sand.stones);
    EXPECT_EQ(sand.sound, "thud");  // lower-cased
    EXPECT_EQ(sand.clods[0].r, 0xaa);
    EXPECT_EQ(sand.clods[1].b, 0x30);
    EXPECT_EQ(sand.clods[2].a, 0);  // unused entries zero
    EXPECT_FLOAT_EQ(TerrainRecord(terOil).twist, 0.5f);
    EXPECT_EQ(TerrainRecord(terOil).coat, tcOil);
    // Out of range ids read as dirt.
    EXPECT_EQ(TerrainRecord(99).id, terDirt);
}

TEST(TerrainTable, MistakesAreRefusedWithTheirMessage) {
    // A std::string rather than the plain pointer, so that + can join it to the literals below.
    const std::string p = kPath;
    struct tCase {
        std::string text;
        std::string message;
    };
    const std::string oil = TerrainName(terOil);
    // Ids count from 0 but the messages number sections from 1, so an edit at id 1 is reported as
    // "terrain 2". In the colour case, id 2 has 1640c6, and putting a 1 in front makes the seven
    // digits 11640c6.
    const std::vector<tCase> cases = {
        {"[ground]\n" + Table(), p + ": unexpected section [ground]"},
        {"friction=1\n" + Table(), p + ": \"friction=1\" is outside any [terrain]"},
        {Table([](int32_t id, std::string s) { return id == 1 ? s + "kick=1\n" : s; }), p + ": terrain 2 has \"kick\" twice"},
        {Table([](int32_t id, std::string s) { return id == 0 ? s + "Bounce=3\n" : s; }),
         p + ": terrain 1 has an unknown key \"bounce\""},
        {Table([](int32_t id, std::string s) { return id == 2 ? s + "coat=wax\n" : s; }),
         p + ": \"wax\" is not a coat the game has"},
        {Table([](int32_t id, std::string s) { return id == 2 ? Replace(s, "color=", "color=1") : s; }),
         p + ": terrain color \"11640c6\" is not rrggbb"},
        {Table([](int32_t id, std::string s) { return id == 2 ? Replace(s, "clods=", "clods=aabbcc 11") : s; }),
         p + ": clods \"aabbcc 11\" is not 4 rrggbb colours"},
        {Table([](int32_t id, std::string s) { return id == 3 ? Replace(s, "sound=Thud\n", "") : s; }),
         p + ": terrain 4 needs name, friction, traction, marks, road, kick, boost, splash, liquid, particles, dig, "
             "clods, rough, grain, sound and color"},
        {Table([](int32_t id, std::string s) { return id == 1 ? s + "steerspin=1\n" : s; }),
         p + ": \"dirt\" twists the car but coats nothing"},
        {Table([](int32_t id, std::string s) { return id == 1 ? Replace(s, "particles=0", "particles=1") : s; }),
         p + ": \"dirt\" throws clods but has no clods colours"},
        {Table([](int32_t id, std::string s) { return id == 4 ? Replace(s, "name=bumper", "name=lava") : s; }),
         p + ": \"lava\" is not a terrain the game has"},
        {Table([](int32_t id, std::string s) { return id == 4 ? Replace(s, "name=bumper", "name=dirt") : s; }),
         p + ": terrain \"dirt\" is defined twice"},
        {Table([](int32_t id, std::string s) { return id == terIce ? s + "coat=oil\n" : s; }),
         p + ": \"ice\" and \"oil\" both coat in oil"},
        {Table([](int32_t id, std::string s) { return id == kHighestTerrain ? std::string() : s; }),
         p + " has no [terrain] named \"grooved\""},
        {Table([&](int32_t id, std::string s) { return id == terOil ? Section(oil, "7940bd") : s; }),
         p + ": no terrain coats the tyres in oil"},
        {Table([](int32_t id, std::string s) { return id == terGrass ? Replace(s, "color=1640c6", "color=0b40c7") : s; }),
         p + ": \"dirt\" and \"grass\" are the same colour"},
        {Table([](int32_t id, std::string s) { return id == 1 ? Replace(s, "friction=1.5", "friction=fast") : s; }),
         p + ": terrain 2 has friction=fast, which is not a number"},
    };
    for (const tCase& c : cases) {
        TestMachine tm;
        // Needed for the TerrainsLoaded check below: a failed load keeps an earlier table, so one
        // left by another test would still count as loaded.
        InitTerrainTypes();
        EXPECT_EQ(LoadError(tm, c.text), c.message);
        EXPECT_FALSE(TerrainsLoaded()) << c.message;
    }
    TestMachine tm;
    try {
        // Nothing writes this file in the fresh test machine, so the load fails before any
        // parsing.
        LoadTerrains("data\\none.dat");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "No terrain definitions at \"data\\none.dat\".");
    }
}

TEST(TerrainTable, LenientWhereTheRulesAllow) {
    TestMachine tm;
    InitTerrainTypes();
    // "[Terrain]" is lower-cased before the comparison; air may share a colour; no clods
    // without particles is fine.
    std::string text = Table([](int32_t id, std::string s) {
        // 0b40c7 is the colour Table gives to dirt, id 1. Grass with that same colour is refused,
        // so this shows the exception made for air. If Table's colours change, the search for
        // 0040c8 finds nothing and the test passes without a shared colour.
        if (id == terAir) return Replace(Replace(s, "[terrain]", "[Terrain]"), "color=0040c8", "color=0b40c7");
        return s;
    });
    EXPECT_EQ(LoadError(tm, text), "");
    EXPECT_TRUE(TerrainsLoaded());
}

TEST(TerrainTable, AFailedLoadKeepsTheTableItHad) {
    TestMachine tm;
    testing_support::LoadSampleTerrains(tm);
    // Copied by value before the failing load, so the last check compares against the old number
    // and not the record with itself.
    float tarmac = TerrainRecord(terTarmac).traction;
    EXPECT_NE(LoadError(tm, "[ground]\n"), "");
    EXPECT_TRUE(TerrainsLoaded());
    EXPECT_EQ(TerrainRecord(terTarmac).traction, tarmac);
}

}  // namespace
