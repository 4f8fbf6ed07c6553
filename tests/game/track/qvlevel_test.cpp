/*
 * Checks how a level's text becomes a tLevel, and that a mistake in it is refused with an exact
 * message. One sample level holds the sections under test; the first test reads it as it stands,
 * the others change a few characters and load the result. Texts go through a file in the test
 * machine's folder, so LoadLevel runs as it does on a real path. Changing the sample can break the
 * edits, which find their place by the text they replace.
 */
#include "game/track/qvlevel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/vedebug.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// The stray spaces in [spawn] y= and in the kinds' names are allowed, and the [unknown] section at
// the end does not stop the load. [hazard] and [solid] appear twice, one section for each shape,
// while sections such as [spawn] hold all their entries in arrays of equal length.
const char* const kLevel = R"([level]
version=3
track=1.0
name="Test"
display="Test Track"
cols=4
rows=4
cell=32
laps=3
reflap=45000
aipar=-100
aipar.viper=20
song="drive"
theme="green"

[spawn]
x=[10,20]
y=[10, 20]
deg=[90,-90]

[route]
x=[0,100,100,0]
y=[0,0,100,100]
halfwidth=[10,10,12,10]

[check]
node=[0,2]
left=[12,12]
right=[14,14]

[finish]
x0=[0]
y0=[-100]
x1=[0]
y1=[105]

[banner]
x=[40]
y=[30]
scale=[2]
slope=[25]
cells=[8]
r=[255]
g=[200]
b=[0]

[fence]
x0=[0]
y0=[0]
x1=[50]
y1=[0]
height=[4]

[fixedkind]
name=["tyres", "rock"]

[fixedcircle]
kind=[0]
x=[500]
y=[500]
r=[30]
height=[40]

[propkind]
name=["cone"]

[prop]
kind=[0]
x=[5]
y=[5]
deg=[0]
scale=[100]

[tree]
x=[200]
y=[200]
trunkr=[2]
leafr=[2]
base=[4]
top=[10]

[pad]
x=[0]
y=[0]
deg=[0]
len=[10]
w=[5]
level=[1]

[hazard]
x=[50]
y=[50]
r=10
pass=1

[hazard]
x=[0,10,10]
y=[0,0,10]

[solid]
kind=box
height=5
x=[300]
y=[300]
hx=10
hy=5
deg=30

[solid]
kind=strip
height=3
x=[0,50]
y=[0,0]
width=2

[fixedpoly]
kind=1
height=30
x=[0,100,100]
y=[0,0,100]

[line]
skill=50
offsets=[1,2,3,4]
speeds=[100,200,300,200]

[unknown]
whatever=1
)";

// The game's path has a backslash; the tests write the same file as tracks/lvl.lvl.
const char* const kPath = "tracks\\lvl.lvl";

// Replaces the first match only, so from must hold enough text to reach the right section:
// "kind=[0]\nx=[5]" skips [fixedcircle], whose x is [500], and lands in [prop]. Text that is not
// found fails the test and comes back unchanged.
std::string Edit(std::string s, const std::string& from, const std::string& to) {
    size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
}

// Gives the message of the Exception, or an empty string when the level loads, so an accepted
// mistake shows up as a mismatch.
std::string ParseError(TestMachine& tm, const std::string& text) {
    tm.folder.Write("tracks/lvl.lvl", text);
    try {
        LoadLevel(kPath);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}

// The expected values are those written in kLevel, apart from the ones the loader converts or
// fills in.
TEST(LevelFile, ReadsEverySection) {
    TestMachine tm;
    tm.folder.Write("tracks/lvl.lvl", kLevel);
    std::unique_ptr<tLevel> l = LoadLevel(kPath);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->version, 3);
    // track=1.0 is split at the point: 1 * 10 + 0 = 10.
    EXPECT_EQ(l->trackMajor * 10 + l->trackMinor, 10);
    EXPECT_EQ(l->name, "Test");
    EXPECT_EQ(l->displayName, "Test Track");
    EXPECT_EQ(l->laps, 3);
    EXPECT_EQ(l->refLap, 45000);
    EXPECT_EQ(l->aiPar, -100);
    // aipar.viper= makes an entry for that car alone and leaves the general aiPar at -100.
    ASSERT_EQ(l->carAiPars.size(), 1u);
    EXPECT_EQ(l->carAiPars[0].car, "viper");
    EXPECT_EQ(l->carAiPars[0].percent, 20);
    EXPECT_EQ(l->song + l->theme, "drivegreen");
    ASSERT_EQ(l->spawns.size(), 2u);
    EXPECT_EQ(l->spawns[1].deg, -90);
    ASSERT_EQ(l->route.size(), 4u);
    EXPECT_EQ(l->route[2].halfWidth, 12);
    EXPECT_EQ(l->checkpoints[1].right, 14);
    EXPECT_TRUE(l->hasFinish);
    EXPECT_FLOAT_EQ(l->finishY1, 10.5f);  // tenths
    EXPECT_EQ(l->banners[0].slope, 25);
    EXPECT_EQ(l->banners[0].colour.g, 200);
    // [banner] has no key for alpha; the loader sets it to 255.
    EXPECT_EQ(l->banners[0].colour.a, 255);
    EXPECT_EQ(l->fixedKinds, (tStrings{"tyres", "rock"}));
    ASSERT_EQ(l->fixedPlaces.size(), 2u);  // the circle, then the polygon
    EXPECT_EQ(l->fixedPlaces[1].cornersX.size(), 3u);
    EXPECT_EQ(l->props[0].mass, 0);  // no mass= gives 0
    EXPECT_EQ(l->trees[0].leafR, 2);
    EXPECT_EQ(l->pads[0].level, 1);
    // The first [hazard] has one centre and an r=, which makes it a circle. The second has three
    // corners and no r=, which makes it a polygon.
    ASSERT_EQ(l->hazards.size(), 2u);
    EXPECT_TRUE(l->hazards[0].circle);
    EXPECT_EQ(l->hazards[0].pass, 1);
    EXPECT_FALSE(l->hazards[1].circle);
    ASSERT_EQ(l->solids.size(), 2u);
    EXPECT_EQ(l->solids[0].kind, skBox);
    EXPECT_EQ(l->solids[0].deg, 30);
    EXPECT_EQ(l->solids[1].kind, skStrip);  // an open strip of two points
    EXPECT_EQ(l->lines[0].speeds[2], 300);
    // A level file that does not exist gives null, not an exception.
    EXPECT_EQ(LoadLevel("tracks\\none.lvl"), nullptr);
}

// All three [check] arrays are cut to one entry, because arrays of different lengths in a section
// are an error of their own. The level still loads, without its finish line.
TEST(LevelFile, AFinishLineWithOneCheckpointIsPassedOver) {
    TestMachine tm;
    tm.folder.Write("tracks/lvl.lvl", Edit(Edit(Edit(kLevel, "node=[0,2]", "node=[0]"), "left=[12,12]", "left=[12]"),
                                           "right=[14,14]", "right=[14]"));
    std::unique_ptr<tLevel> l = LoadLevel(kPath);
    ASSERT_NE(l, nullptr);
    EXPECT_FALSE(l->hasFinish);
    bool logged = false;
    // Looks for the text inside each line of the log, as other lines may stand around it.
    for (uint32_t i = 0; i < LogLineCount(); i++)
        logged = logged || LogRingText(i).find("[finish] passed over: a lap of 1 checkpoints ends at checkpoint 0's gate") !=
                               std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(LevelFile, MistakesAreRefusedWithTheirMessage) {
    // Each message opens with the level's path; those of a section go on with its name, and with
    // its number where the section may be repeated.
    const std::string p = std::string("Level \"") + kPath + "\"";
    struct tCase {
        std::string from, to, message;
    };
    // Limits are tried just past their edge where there is one: aipar=101 over 100, pad level 3
    // over 2, pass=2 over 1. A tree with base=[10] and top=[10] leaves no height for leaves.
    // Polygon corners at (0,0), (50,0) and (100,0) lie on one line and enclose nothing.
    const std::vector<tCase> cases = {
        {"[level]", "[Level]", p + " does not open with [level]"},
        {"version=3", "version=2", p + " is version 2, expected 3"},
        {"version=3", "version=x", p + ": version=x is not a whole number"},
        {"version=3\n", "", p + " has no version="},
        {"track=1.0", "track=1", p + ": track=1, expected <major>.<minor>"},
        {"name=\"Test\"", "name=Test", p + ": name must be \"quoted\""},
        {"laps=3", "laps=3.5", p + ": laps=3.5 is not a whole number"},
        {"reflap=45000", "reflap=-5", p + ": reflap=-5, expected a lap in whole ms"},
        {"aipar=-100", "aipar=101", p + ": aipar=101, expected a skill in percent, -100 to 100"},
        {"aipar.viper=20", "aipar.viper=fast", p + ": aipar.viper=fast, expected aipar.<car>= a skill in percent, -100 to 100"},
        {"deg=[90,-90]", "deg=[90]", p + " [spawn]: deg=[..] has 1 values, the section's other arrays 2"},
        {"x=[10,20]", "x=10,20", p + " [spawn]: x=10,20 is not [n,...] of whole numbers"},
        {"deg=[90,-90]\n", "", p + " [spawn] has no deg="},
        {"x=[10,20]", "oops\nx=[10,20]", p + " [spawn]: \"oops\" is not key=value"},
        {"x0=[0]\ny0=[-100]\nx1=[0]\ny1=[105]", "x0=[0,1]\ny0=[-100,1]\nx1=[0,1]\ny1=[105,2]", p + " [finish]: one line, not 2"},
        {"y1=[105]", "y1=[-100]", p + " [finish]: the line has no length"},
        {"height=[4]", "height=[0]", p + " [fence]: fence 0 stands no height"},
        {"name=[\"tyres\", \"rock\"]", "name=[tyres]", p + " [fixedkind]: name must be [..]"},
        {"name=[\"tyres\", \"rock\"]", "name=[\"tyres\",\"\"]", p + " [fixedkind]: name has an empty name"},
        {"r=[30]", "r=[0]", p + " [fixedcircle]: circle 0 has no radius"},
        {"height=[40]", "height=[0]", p + " [fixedcircle]: circle 0 stands no height"},
        {"scale=[100]", "scale=[100]\nmass=[-1]", p + " [prop]: prop 0 weighs less than nothing"},
        {"base=[4]", "base=[10]", p + " [tree]: tree 0 is not a trunk under its leaves"},
        {"len=[10]", "len=[0]", p + " [pad]: pad 0 covers no road"},
        {"level=[1]", "level=[3]", p + " [pad]: pad 0 is level 3, not 1 or 2"},
        {"pass=1", "pass=2", p + " [hazard] 0: pass is -1, 0 or 1, not 2"},
        {"r=10\n", "", p + " [hazard] 0: a circle needs x=[cx] y=[cy] r=<radius>"},
        {"x=[0,10,10]\ny=[0,0,10]", "x=[0,10]\ny=[0,0]", p + " [hazard] 1: a polygon needs 3 to 64 corners, has 2"},
        {"kind=box", "kind=wedge", p + " [solid] 0: kind is strip or box, not wedge"},
        {"height=5", "height=0", p + " [solid] 0: the solid stands no height"},
        {"height=5", "height=5\nmaterial=-1", p + " [solid] 0: material -1"},
        {"hx=10", "hx=0", p + " [solid] 0: a box needs x=[cx] y=[cy] hx= hy= over 0, deg="},
        {"width=2", "width=0", p + " [solid] 1: a strip 0 wide"},
        {"width=2", "width=2\nclosed=1", p + " [solid] 1: a strip needs 3 points, has 2"},
        {"x=[0,50]\ny=[0,0]", "x=[0,0]\ny=[0,0]", p + " [solid] 1: path points 0 and 1 are one point"},
        {"height=30", "height=0", p + " [fixedpoly] 0: the polygon stands no height"},
        {"x=[0,100,100]\ny=[0,0,100]", "x=[0,100]\ny=[0,0]", p + " [fixedpoly] 0: a polygon needs 3 to 64 corners, has 2"},
        {"x=[0,100,100]\ny=[0,0,100]", "x=[0,0,100]\ny=[0,0,100]", p + " [fixedpoly] 0: corners 0 and 1 are one point"},
        {"x=[0,100,100]\ny=[0,0,100]", "x=[0,50,100]\ny=[0,0,0]", p + " [fixedpoly] 0: the polygon has no inside"},
        {"node=[0,2]", "node=[0,9]", p + ": checkpoint 1 must index the route"},
        {"left=[12,12]", "left=[12,-1]", p + ": checkpoint 1 reaches back past the road's edge"},
        {"kind=[0]\nx=[5]", "kind=[3]\nx=[5]", p + ": prop 0 is of a kind [propkind] does not name"},
        {"kind=[0]\nx=[500]", "kind=[5]\nx=[500]", p + ": fixed prop 0 is of a kind [fixedkind] does not name"},
        {"offsets=[1,2,3,4]", "offsets=[1,2,3]", p + ": line 0 has 3 offsets for a route of 4 nodes"},
        {"speeds=[100,200,300,200]", "speeds=[1]", p + ": line 0 has 1 speeds for a route of 4 nodes"},
        {"[line]\nskill=50\noffsets=[1,2,3,4]\nspeeds=[100,200,300,200]\n", "",
         p + " has a route but no [line]: the track editor exports them"},
    };
    // Each case starts again from the unedited kLevel on a new machine, and the whole message must
    // match.
    for (const tCase& c : cases) {
        TestMachine tm;
        EXPECT_EQ(ParseError(tm, Edit(kLevel, c.from, c.to)), c.message);
    }
}

}  // namespace
