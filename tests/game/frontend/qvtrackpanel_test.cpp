// What the menus say about a track (title, theme, version, laps, best lap, round label, open or
// not) and the track card with its frame, preview, tag, caption, arrows and pips; the gallery of
// cards as the README shows them (QUORVEX_SCREEN_SHOTS=DIR).
#include "game/frontend/qvtrackpanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/core/vesavefile.h"
#include "game/content/qvpackage.h"
#include "game/frontend/qvtrackpreview.h"
#include "game/race/qvhiscores.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvsaves.h"
#include "game/ui/qvcontrols.h"
#include "support/screenrig.h"
#include "support/testmachine.h"
#include "support/trackfiles.h"
#include "support/uiscreen.h"
#include "tools/p37encoder.h"

using testing_support::MinimalLevel;
using testing_support::tLogMark;
using testing_support::UIScreen;
using testing_support::WriteScreenShot;

namespace {

// tracks\<name>.lvl with these lines added to its [level] section.
void WriteLevel(UIScreen& ui, const std::string& name, const std::string& lines) {
    std::string level = MinimalLevel();
    // The minimal level already has a track version. When the caller brings one, the old line is
    // cut out first, so that the key doesn't stand twice; "track=1.0" with its line end is 9 + 2 =
    // 11 characters.
    if (lines.find("track=") != std::string::npos) level.erase(level.find("track=1.0\r\n"), 11);
    level.insert(level.find("cols="), lines);
    ui.tm.folder.Write("tracks/" + name + ".lvl", level);
}

// previews\<name>.p37: a sky over a field, the stripe's colour telling the tracks apart.
void WritePreview(UIScreen& ui, const std::string& name, RGBA stripe) {
    auto page = tPage::CreateSize(kPreviewWidth, kPreviewHeight, true);
    for (int32_t y = 0; y < kPreviewHeight; y++)
        for (int32_t x = 0; x < kPreviewWidth; x++) {
            // The sky lightens from (90, 140, 220) at the top to (139, 189, 220) in row 49, and
            // the field's red runs from 60 to 89. The stripe fills rows 81 to 95 in one flat
            // colour, which a later test can look for exactly.
            RGBA c = y < 50 ? MakeRGBA(90 + y, 140 + y, 220) : MakeRGBA(60 + (x * 7 + y * 3) % 30, 120, 50);
            if (y > 80 && y < 96) c = stripe;
            page->PutPixel(x, y, c);
        }
    tBytes bytes = EncodeP37(*page, 24, tP37EncodeOptions{});
    ui.tm.folder.Write("previews/" + name + ".p37", std::string(bytes.begin(), bytes.end()));
}

// Track details, previews, the package and the list of round tracks are global and are put back
// after each test. The list is collected again after the package is cleared, or it would still
// name that package's tracks.
class TrackPanel : public ::testing::Test {
protected:
    void SetUp() override {
        ForgetTrackInfo();
        ForgetPreviews();
    }
    void TearDown() override {
        ForgetTrackInfo();
        ForgetPreviews();
        ClearPackage();
        CollectRoundTracks();
    }
    UIScreen ui_;
};

TEST_F(TrackPanel, TitlesThemesAndVersionsComeFromTheLevel) {
    WriteLevel(ui_, "brook", "display=\"  Brook Meadow \"\r\ntheme=\" Racetrack \"\r\ntrack=2.3\r\n");
    WriteLevel(ui_, "track07", "");
    // A level that can't be read counts like one that isn't there: its title is made from the file
    // name, and it has no theme and no version.
    ui_.tm.folder.Write("tracks/broken.lvl", "[level]\r\nversion=banana\r\n");
    struct Row {
        const char* track;
        const char* title;
        const char* theme;
        // Titles come out in capitals and themes in small letters, both without outer blanks. A
        // track without a display line gets its name with a blank between letters and digits:
        // "track07" gives "TRACK 07" and "x2" gives "X 2", while "2024" has no letters to part
        // from.
        const char* version;
    } rows[] = {{"brook", "BROOK MEADOW", "racetrack", "V2.3"},
                {"track07", "TRACK 07", "", "V1.0"},
                {"quarry", "QUARRY", "", ""},
                {"x2", "X 2", "", ""},
                {"2024", "2024", "", ""},
                {"broken", "BROKEN", "", ""}};
    for (const Row& r : rows) {
        // The numbers start afresh for each track, so one without a level can't show the version
        // of the track before it.
        int32_t major = -1, minor = -1;
        TrackVersion(r.track, major, minor);
        EXPECT_EQ(TrackTitle(r.track), r.title) << r.track;
        EXPECT_EQ(TrackThemeName(r.track), r.theme) << r.track;
        EXPECT_EQ(TrackVersionText(major, minor), r.version) << r.track;
    }
    // A major number of 0 is a real version and is shown, unlike that of a track without a level.
    EXPECT_EQ(TrackVersionText(0, 4), "V0.4");
    EXPECT_EQ(TrackLaps("brook"), 3);
    EXPECT_EQ(TrackLaps("quarry"), 0);
    // The laps are read afresh; the title is kept for the last track asked about only.
    EXPECT_EQ(TrackTitle("brook"), "BROOK MEADOW");
    WriteLevel(ui_, "brook", "display=\"Other\"\r\n");
    EXPECT_EQ(TrackTitle("brook"), "BROOK MEADOW");
    // Asking about another track pushes brook out of the single remembered place, so the next
    // question reads the rewritten level and finds "OTHER".
    TrackTitle("track07");
    EXPECT_EQ(TrackTitle("brook"), "OTHER");
}

TEST_F(TrackPanel, RoundLabelsTheChampionshipListAndOpenTracks) {
    struct Row {
        const char* track;
        // A label needs "track", in either case, followed by exactly two digits, the first for the
        // round and the second for the track in it: "track12" is track 2 of round 1. One digit,
        // three digits, letters or another name give no label.
        const char* label;
    } rows[] = {{"track12", "TRACK 1-2"}, {"TRACK31", "TRACK 3-1"}, {"track1", ""}, {"track123", ""},
                {"trackab", ""},          {"brook12", ""}};
    for (const Row& r : rows) EXPECT_EQ(RoundTrackLabel(r.track), r.label) << r.track;

    tPackage package;
    package.rounds = {tRound{"meadow", "meadow", {"track11", "track12"}}, tRound{"race", "race", {"track21"}}};
    // The package has to be in use before the round tracks are collected, since the list is built
    // from its rounds, joined in their order.
    UsePackage(package);
    CollectRoundTracks();
    EXPECT_EQ(RoundTrackList(), (tStrings{"track11", "track12", "track21"}));
    EXPECT_TRUE(TrackIsOpen("track11"));
    // A track outside the championship's rounds counts as open too.
    EXPECT_TRUE(TrackIsOpen("brook"));
}

TEST_F(TrackPanel, TheBestLapIsTheFirstOfTheTracksLapTable) {
    WriteLevel(ui_, "brook", "track=2.0\r\n");
    EXPECT_EQ(TrackBestText("brook", 3), "");
    tHiScores scores(SaveDir(), "", QuorvexConfig.scoreSalt);
    tHsKey key;
    key.track = "brook";
    // The key has to match what the lookup works out for the track: major version 2 as in the
    // level above, the game's version and the number of laps. An entry under another key would not
    // be found.
    key.trackMajor = 2;
    GameVersionNumbers(kSaveGameVersion, key.gameMajor, key.gameMinor);
    key.laps = 3;
    tHsRecord cell;
    cell.raceMs = 150000;
    cell.bestLapMs = 47250;
    cell.driver = "Ada";
    cell.version = kSaveGameVersion;
    scores.Submit(key, cell, [](const std::string&) { return std::string(); });
    // TrackBestText isn't handed this store, so the entry must be written out before it is asked
    // for.
    ASSERT_TRUE(scores.Save());
    // The lap is cut to tenths, not rounded: 47250 ms gives 0:47.2.
    EXPECT_EQ(TrackBestText("brook", 3), "BEST 0:47.2 (ADA)");
    // Each number of laps has its own table, so the 3 lap entry must not show for 5 laps.
    EXPECT_EQ(TrackBestText("brook", 5), "");
}

// How many pixels of a rectangle have the colour.
int Count(const tPage& p, const tRect& r, RGBA colour) {
    int n = 0;
    // The right and bottom edges are left out, so a rectangle covers exactly w * h pixels. The
    // colour must match exactly; blended edges of letters don't count, which is why the checks
    // below ask for a minimum and not a fixed number.
    for (int32_t y = r.y; y < r.y + r.h; y++)
        for (int32_t x = r.x; x < r.x + r.w; x++) n += RGBAEqual(p.GetPixel(x, y), colour);
    return n;
}

TEST_F(TrackPanel, ACardFramesThePreviewUnderItsTagWithArrowsAndPips) {
    WriteLevel(ui_, "brook", "display=\"Brook Meadow\"\r\ntheme=\"meadow\"\r\ntrack=1.2\r\n");
    WriteLevel(ui_, "ring", "display=\"Ring Speedway\"\r\ntheme=\"racetrack\"\r\n");
    WriteLevel(ui_, "harbour", "display=\"The Very Long Harbour Loop Round The Old Docks And Back\"\r\ntheme=\"racetrack\"\r\n");
    // This track gets no preview file on purpose, for the made-up picture at the end of the test.
    WriteLevel(ui_, "track07", "");
    WritePreview(ui_, "brook", MakeRGBA(200, 60, 40));
    WritePreview(ui_, "ring", MakeRGBA(240, 200, 40));
    WritePreview(ui_, "harbour", MakeRGBA(40, 90, 230));
    tResourceSet set("cards");
    tResEntry* handle = nullptr;
    // Both sizes are asked for, as the results card below uses the small one and the others the
    // large one. The request succeeds even for the track without a file.
    for (const char* t : {"brook", "ring", "harbour", "track07"}) {
        ASSERT_TRUE(LoadTrackPreview(set, t, psPicker, handle, 0));
        ASSERT_TRUE(LoadTrackPreview(set, t, psScore, handle, 0));
    }
    // The previews are loaded before the first card is drawn, so no card depends on loading while
    // it draws.
    set.LoadNow(0);

    // Every card is drawn on a fresh page over the menu's pattern. The rectangle that comes back
    // is the card's outer edge, frame included, and the checks below measure from it.
    auto card = [&](tTrackCardRequest r) {
        auto page = tPage::CreateSize(320, 240, true);
        tDrawContext c = InitDrawContext(*page, dmBlend);
        PaintPatternPage(*page, MenuPatternStyle());
        tRect rect = DrawTrackCard(c, r);
        return std::make_pair(std::move(page), rect);
    };
    tTrackCardRequest picker;
    picker.track = "brook";
    picker.y = 40;
    picker.pipY = 214;
    picker.caption = "3 LAPS";
    picker.trackCount = 4;
    // current counts from 0, so this is the second of the four tracks.
    picker.current = 1;
    picker.showTitle = picker.titleInTag = picker.showTag = true;
    picker.arrowGap = 8;
    auto [brook, rect] = card(picker);
    // Centred, the preview's size and the frame around it.
    EXPECT_EQ(rect.w, 248);
    // The preview is 236 by 138, and the frame adds 6 at each side and 5 above and below: 236 + 12
    // = 248 and 138 + 10 = 148. Centring on a page 320 wide gives x = (320 - 248) / 2 = 36.
    EXPECT_EQ(rect.h, 148);
    EXPECT_EQ(rect.x, 36);
    EXPECT_EQ(rect.y, 40);
    // Past the frame's 6 and 5, this is the preview's pixel (10, 85). It lies in the stripe, rows
    // 81 to 95, so a picture shifted by more than a few rows would fail here.
    EXPECT_TRUE(RGBAEqual(brook->GetPixel(rect.x + 6 + 10, rect.y + 5 + 85), MakeRGBA(200, 60, 40)));
    EXPECT_FALSE(RGBAEqual(brook->GetPixel(rect.x + 2, rect.y + 70), MakeRGBA(200, 60, 40)));
    // The title fits in the tag: gold over the card's top edge.
    EXPECT_GT(Count(*brook, tRect{rect.x, rect.y - 4, rect.w, 11}, MakeRGBA(255, 220, 90)), 10);
    // The arrows beside the card and the pips under it.
    EXPECT_NE(Count(*brook, tRect{rect.x - 30, rect.y + 60, 28, 30}, brook->GetPixel(5, rect.y + 74)), 28 * 30);

    // The copy keeps the picker's layout, so the two cards differ in track and position alone.
    tTrackCardRequest ring = picker;
    ring.track = "ring";
    ring.current = 2;
    auto [ringPage, ringRect] = card(ring);
    // The racetrack's tag: white text on red.
    EXPECT_GT(Count(*ringPage, tRect{ringRect.x, ringRect.y - 4, ringRect.w, 11}, MakeRGBA(255, 255, 255)), 10);
    EXPECT_GT(Count(*ringPage, tRect{ringRect.x, ringRect.y - 4, ringRect.w, 11}, MakeRGBA(207, 47, 43)), 20);

    // Too long for the tag: the theme's title in the tag and the track's above the card.
    tTrackCardRequest harbour = picker;
    harbour.track = "harbour";
    harbour.current = 3;
    auto [harbourPage, harbourRect] = card(harbour);
    // The strip ends 4 rows above the card, just where the strip checked for the tag begins. Gold
    // found in it therefore belongs to the title above the card and not to the tag.
    EXPECT_GT(Count(*harbourPage, tRect{0, harbourRect.y - 12, 320, 8}, MakeRGBA(255, 220, 90)), 20);

    // A results card: score size, no tag, the title and version above it.
    tTrackCardRequest score;
    // This starts from an empty request and not from the picker, so that the tag, arrows and pips
    // of the picker don't come along.
    score.track = "brook";
    score.size = psScore;
    score.y = 60;
    score.showTitle = true;
    score.caption = "BEST 0:47.25 (ADA)";
    score.captionLight = true;
    auto [scorePage, scoreRect] = card(score);
    EXPECT_EQ(scoreRect.w, 132);
    EXPECT_EQ(scoreRect.h, 80);
    // The card starts at y = 60, and the rows counted are 50 to 57, just above it.
    EXPECT_GT(Count(*scorePage, tRect{0, 50, 320, 8}, MakeRGBA(140, 140, 150)), 5);

    // No preview file: the made-up picture with the title.
    tTrackCardRequest missing = picker;
    missing.track = "track07";
    missing.current = 0;
    missing.arrowGap = 0;
    auto [missingPage, missingRect] = card(missing);
    // The rectangle is the picture inside the frame, so the white counted is the title drawn into
    // the picture and can't come from the tag or the caption.
    EXPECT_GT(Count(*missingPage, tRect{missingRect.x + 6, missingRect.y + 5, 236, 138}, MakeRGBA(255, 255, 255)), 20);

    WriteScreenShot("track-cards", {brook.get(), ringPage.get(), harbourPage.get(), scorePage.get(), missingPage.get()},
                    2);
}

// The sample assets' tracks: each has its own preview and a theme, shown on its card.
TEST_F(TrackPanel, EverySampleTrackHasItsOwnPreviewOnItsCard) {
    namespace fs = std::filesystem;
    fs::path res(QUORVEX_RES), to(ui_.tm.folder.path());
    // The folder must exist before the levels are copied one by one, because copy_file doesn't
    // make it.
    fs::create_directories(to / "tracks");
    tStrings tracks;
    for (const auto& e : fs::directory_iterator(res / "tracks"))
        if (e.path().extension() == ".lvl") tracks.push_back(e.path().stem().string());
    // A directory is listed in no particular order. Sorting keeps the cards in the same order from
    // run to run, and the theme groups depend on which tracks are neighbours.
    std::sort(tracks.begin(), tracks.end());
    ASSERT_GE(tracks.size(), 8u);
    fs::copy(res / "previews", to / "previews");
    tResourceSet set("cards");
    tResEntry* handle = nullptr;
    for (const std::string& t : tracks) {
        fs::copy_file(res / "tracks" / (t + ".lvl"), to / "tracks" / (t + ".lvl"));
        ASSERT_TRUE(LoadTrackPreview(set, t, psPicker, handle, 0)) << t;
    }
    // The mark is set just before the loading, so that the checks below read what the loading
    // logged and nothing from earlier.
    tLogMark mark;
    set.LoadNow(0);
    EXPECT_FALSE(mark.Has("has none")) << mark.Text();
    EXPECT_FALSE(mark.Has("previews: ")) << mark.Text();
    std::vector<std::unique_ptr<tPage>> pages;
    int racetracks = 0;
    for (size_t i = 0; i < tracks.size(); i++) {
        // Under a quarter of the picture may be pure black: 236 * 138 / 4 = 8142 of its 32568
        // pixels.
        const tPage* preview = PreviewPage(tracks[i], psPicker);
        ASSERT_NE(preview, nullptr) << tracks[i];
        // A picture of the track, not a black page with its name.
        EXPECT_LT(Count(*preview, tRect{0, 0, 236, 138}, MakeRGBA(0, 0, 0)), 236 * 138 / 4) << tracks[i];
        EXPECT_FALSE(TrackThemeName(tracks[i]).empty()) << tracks[i];
        // The comparison binds tighter than the addition, so this adds 1 for a racetrack and 0 for
        // a meadow.
        racetracks += &ThemeForTrack(tracks[i]) == &RacetrackTheme();
        auto page = tPage::CreateSize(320, 240, true);
        PaintPatternPage(*page, MenuPatternStyle());
        tTrackCardRequest r;
        r.track = tracks[i];
        r.y = 40;
        r.pipY = 214;
        r.caption = Format("%d LAPS", {TrackLaps(tracks[i])});
        r.trackCount = static_cast<int32_t>(tracks.size());
        r.current = static_cast<int32_t>(i);
        r.showTitle = r.titleInTag = r.showTag = true;
        r.arrowGap = 8;
        // ThemeGroups takes the index of the last track and not a count, so 8 tracks need 7 here
        // to be covered in full.
        r.groups = ThemeGroups(tracks, r.trackCount - 1);
        DrawTrackCard(InitDrawContext(*page, dmBlend), r);
        pages.push_back(std::move(page));
    }
    EXPECT_GE(racetracks, 1);
    std::vector<const tPage*> shots;
    // These are borrowed pointers. The pages vector still owns the pages and outlives the writing
    // of the picture.
    for (const auto& p : pages) shots.push_back(p.get());
    WriteScreenShot("sample-track-cards", shots, 4);
}

}  // namespace
