// The menu themes: which theme a name and a track take, the runs of tracks that share one, the
// setting that puts every track in one theme, and the two panel looks.
#include "game/frontend/qvthemes.h"

#include <gtest/gtest.h>

#include "engine/video/vegraph32.h"
#include "game/frontend/qvtrackpanel.h"
#include "game/shell/qvconfigfile.h"
#include "support/testmachine.h"
#include "support/trackfiles.h"

using testing_support::ErrorOf;
using testing_support::MinimalLevel;
using testing_support::TestMachine;

namespace {

// A level with a theme line, as tracks\<name>.lvl.
void WriteThemedLevel(TestMachine& tm, const std::string& name, const std::string& theme) {
    std::string level = MinimalLevel();
    // The line goes in ahead of "cols=", which the minimal level must contain: insert throws when
    // the search finds nothing. The quotes let a theme keep its outer blanks, which the trimming
    // cases rely on.
    level.insert(level.find("cols="), "theme=\"" + theme + "\"\r\n");
    tm.folder.Write("tracks/" + name + ".lvl", level);
}

// The configuration and the remembered track details are global. Both are reset before and after
// each test, so neither a theme setting nor a level of the same name carries over into the next
// one.
class Themes : public ::testing::Test {
protected:
    void SetUp() override {
        QuorvexConfig = tQuorvexConfig();
        QuorvexConfig.assetPrefix = "";
        ForgetTrackInfo();
    }
    void TearDown() override {
        ForgetTrackInfo();
        QuorvexConfig = tQuorvexConfig();
    }
    TestMachine tm_;
};

TEST_F(Themes, ANameOrATracksThemeChoosesMeadowOrRacetrack) {
    struct Row {
        const char* theme;
        // Blanks around the name and its case don't count, and the name need only begin with
        // "racetrack": "racetrack2" qualifies and "race" is too short. Other names, the empty one
        // included, fall to the meadow.
        bool racetrack;
    } rows[] = {{"racetrack", true}, {"racetrack2", true}, {"Racetrack", true}, {"  RACETRACK ", true},
                {"race", false},     {"meadow", false},    {"desert", false},   {"", false}};
    for (const Row& r : rows) {
        WriteThemedLevel(tm_, "t", r.theme);
        // Every pass rewrites the level of the same track, so what was remembered of it must go
        // first, or the theme of the pass before would answer.
        ForgetTrackInfo();
        const tTheme& theme = ThemeForTrack("t");
        // Each theme is one shared object, so comparing addresses tells which one was chosen.
        EXPECT_EQ(&theme == &RacetrackTheme(), r.racetrack) << "theme \"" << r.theme << "\"";
    }
    // A track without a level is shown in the meadow theme.
    EXPECT_EQ(&ThemeForTrack("none"), &MeadowTheme());
    EXPECT_EQ(&ThemeByName("racetrack"), &RacetrackTheme());
    EXPECT_EQ(&ThemeByName("racetrac"), &MeadowTheme());
}

TEST_F(Themes, ConsecutiveTracksOfOneThemeMakeOneGroup) {
    WriteThemedLevel(tm_, "a", "meadow");
    WriteThemedLevel(tm_, "b", "meadow");
    WriteThemedLevel(tm_, "c", "racetrack");
    WriteThemedLevel(tm_, "d", "meadow");
    tStrings tracks = {"a", "b", "c", "d"};
    // The second argument is the index of the last track to include, so -1 takes none. The groups
    // are runs of neighbours: a and b make 2, c makes 1, and d starts a new group although it
    // shares the theme of a and b.
    EXPECT_EQ(ThemeGroups(tracks, 3), (tDotGroups{2, 1, 1}));
    EXPECT_EQ(ThemeGroups(tracks, 1), (tDotGroups{2}));
    EXPECT_EQ(ThemeGroups(tracks, -1), tDotGroups{});
    // The setting puts every track in one theme.
    QuorvexConfig.trackTheme = "racetrack";
    EXPECT_EQ(ThemeGroups(tracks, 3), (tDotGroups{4}));
}

TEST_F(Themes, TheSettingNamesOneOfTheTwoThemes) {
    WriteThemedLevel(tm_, "a", "meadow");
    EXPECT_EQ(&ThemeForTrackWith("a", "racetrack"), &RacetrackTheme());
    EXPECT_EQ(&ThemeForTrackWith("a", "meadow"), &MeadowTheme());
    // An unknown theme in a level quietly becomes the meadow, but one in the setting is an error
    // whose text names the choices.
    EXPECT_EQ(ErrorOf([] { ThemeForTrackWith("a", "desert"); }),
              "--tracktheme=desert: the themes are meadow and racetrack");
}

TEST_F(Themes, TheTwoThemesKeepTheirOwnValues) {
    const tTheme& meadow = MeadowTheme();
    const tTheme& race = RacetrackTheme();
    EXPECT_EQ(meadow.title, "MEADOW");
    EXPECT_EQ(race.name, "race");
    EXPECT_TRUE(RGBAEqual(meadow.Colour(1), MakeRGBA(255, 220, 90)));
    EXPECT_TRUE(RGBAEqual(race.Colour(2), MakeRGBA(143, 31, 34)));
    EXPECT_EQ(meadow.Number(6), -1);
    EXPECT_EQ(race.Number(6), -2);
    EXPECT_EQ(race.outfit, 2);
    // The racetrack keeps the meadow's panel wood.
    EXPECT_NE(race.panelMaterial, nullptr);
    tLabelStyle a, b;
    meadow.StyleLabel(a);
    race.StyleLabel(b);
    EXPECT_EQ(a.style, lsOutline);
    EXPECT_EQ(b.style, lsShadow);
    EXPECT_TRUE(RGBAEqual(b.colour, MakeRGBA(97, 69, 17)));

    // The panels: the meadow's lines only when asked, the racetrack's always.
    auto rows = [](const tTheme& theme, bool lines) {
        // A panel 12 rows high is sampled in its middle column at the top row, the last but one,
        // the last, and row 5 for the plain face, and the colours come back in that order. Reserve
        // comes before Redraw so that there is a page to draw on.
        std::unique_ptr<tPanel> p = theme.BuildPanel(tRect{0, 0, 40, 12}, lines);
        p->Reserve();
        p->Redraw();
        return std::vector<RGBA>{p->Page()->GetPixel(20, 0), p->Page()->GetPixel(20, 10), p->Page()->GetPixel(20, 11),
                                 p->Page()->GetPixel(20, 5)};
    };
    std::vector<RGBA> lined = rows(meadow, true), plain = rows(meadow, false), red = rows(race, false);
    EXPECT_TRUE(RGBAEqual(lined[0], MakeRGBA(186, 141, 95)));
    EXPECT_TRUE(RGBAEqual(lined[1], MakeRGBA(76, 53, 41)));
    EXPECT_TRUE(RGBAEqual(lined[2], MakeRGBA(0, 0, 0)));
    // The black bottom row belongs to the lines, so a meadow panel built without them must not
    // have it.
    EXPECT_FALSE(RGBAEqual(plain[2], MakeRGBA(0, 0, 0)));
    EXPECT_TRUE(RGBAEqual(red[0], MakeRGBA(227, 82, 74)));
    EXPECT_TRUE(RGBAEqual(red[1], MakeRGBA(143, 31, 34)));
    EXPECT_TRUE(RGBAEqual(red[3], MakeRGBA(207, 47, 43)));
}

}  // namespace
