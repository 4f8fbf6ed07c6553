// The driver roster, the paints and the player's paints, the animation clips, the portraits
// and the faces; with QUORVEX_ROSTER_SHOTS=DIR the pictures of the README (the portraits, a face
// animation strip and the paints on a car).
#include "game/content/qvdrivers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "engine/core/vedebug.h"
#include "engine/core/vesavefile.h"
#include "engine/resources/veanimplayer.h"
#include "game/content/qvgarage.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvsaves.h"
#include "platform/host/pngfile.h"
#include "support/testmachine.h"
#include "tools/racescene.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;
using testing_support::tLogMark;

namespace fs = std::filesystem;

namespace {

// Puts up the engine's save units on a scratch machine with an empty roster, and takes them down
// again. The tm member has to stay a member of this struct: members are destroyed after the
// destructor body has run, so DoneSaves and DoneSaveFile still have the machine and its folder to
// work with.
struct RosterRun {
    TestMachine tm;
    // With sample false the folder has no res, and the test writes the small ini files it needs
    // itself.
    explicit RosterRun(bool sample = true) {
        // The resources are linked, not copied, so a write below res/ would go through the link
        // into the source tree. Tests that need altered files put them in folders of their own, as
        // the portrait test does with x/.
        if (sample) fs::create_symlink(QUORVEX_RES, tm.folder.File("res"));
        InitSaveFile();
        RegisterSaves();
        ClearDrivers();
        // A fixed seed, so that what draws on the engine's random numbers repeats from run to run.
        SeedRandom(7);
    }
    // Undoes the constructor in reverse order. The roster and the saves are global, so what stayed
    // here would be met by the next test.
    ~RosterRun() {
        ClearDrivers();
        DoneSaves();
        DoneSaveFile();
    }
};

// Needs a RosterRun made with sample true, since both paths lead into the linked res folder.
void LoadSample() { LoadDrivers(ResPath("paints.ini"), ResPath("drivers\\drivers.ini")); }

// A picture written as PNG, each pixel zoom x zoom.
void Shot(const std::string& name, const tPage& page, int32_t zoom = 2) {
    // Without the variable nothing is written, so a normal run leaves no pictures behind.
    const char* dir = std::getenv("QUORVEX_ROSTER_SHOTS");
    if (!dir) return;
    int32_t w = page.width * zoom, h = page.height * zoom;
    std::vector<uint32_t> rgb(size_t(w) * size_t(h));
    // Each output pixel takes the source pixel at its place divided by zoom: at zoom 2, output
    // columns 4 and 5 both read source column 2. The alpha byte is forced to 255, so see-through
    // parts of a page come out opaque in the PNG.
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) rgb[size_t(y) * size_t(w) + size_t(x)] = page.Row(y / zoom)[x / zoom] | 0xFF000000u;
    std::string error;
    EXPECT_TRUE(host::WritePng(std::string(dir) + "/" + name, rgb.data(), w, h, error)) << error;
}

// Seven drivers are loaded and six can be picked, so kite is the one held back; unlocking it
// raises the choice to seven. A second unlock, or one of a driver who was never hidden, returns
// false.
TEST(Drivers, TheSampleRosterLoadsWithAHiddenDriver) {
    RosterRun run;
    tLogMark mark;
    LoadSample();
    EXPECT_TRUE(mark.Has("drivers: 7 drivers, 10 paints"));
    EXPECT_EQ(PickableDrivers().size(), 6u);
    int32_t kite = FindDriver("kite");
    ASSERT_GE(kite, 0);
    EXPECT_TRUE(Drivers()[size_t(kite)].hidden);
    EXPECT_TRUE(UnlockDriver("kite"));
    EXPECT_TRUE(mark.Has("drivers: kite unlocked"));
    EXPECT_EQ(PickableDrivers().size(), 7u);
    // A new mark, because the first one would still find the line logged by the first unlock.
    tLogMark again;
    EXPECT_FALSE(UnlockDriver("kite"));
    EXPECT_FALSE(again.Has("unlocked"));
    EXPECT_FALSE(UnlockDriver("ada"));
    EXPECT_EQ(DriverCarAt(FindDriver("ada"), 1), "hatch");
    // A place as high as 9 still has to give a car and not an error.
    EXPECT_EQ(DriverCarAt(FindDriver("ada"), 9), "wedge");
    EXPECT_EQ(Drivers()[0].name, "Ada Ferro");
}

// Each row breaks one rule of the roster, and the message must match to the letter. The row with
// paint blue lacks eyes and cars as well, yet the paint is what gets named, so the paint is looked
// up before those two are missed.
TEST(Drivers, RosterMistakesStopWithTheirMessage) {
    struct tCase {
        std::string roster;
        const char* error;
    };
    // A whole driver that loads. It ends inside [driver.a], so a line added after it, such as
    // state = gone, belongs to that driver. The last row loads it unchanged and expects the empty
    // text ErrorOf gives when nothing is thrown.
    const std::string ok = "[driver.a]\r\neyes = 3\r\ncars = van\r\npaint = red\r\n";
    const tCase cases[] = {
        {ok + "state = gone\r\n", "drivers: a is enabled or hidden, not \"gone\""},
        {"[driver.a]\r\npaint = blue\r\n", "drivers: a wears paint blue, which paints.ini does not have"},
        {"[portrait]\r\ncell = 4\r\n", "drivers: d.ini has no drivers"},
        {"[driver.a]\r\ncars = van\r\npaint = red\r\n", "drivers: a has no eyes row"},
        {"[driver.a]\r\neyes = 3\r\ncars = van\r\n", "drivers: a has no paint"},
        {"[driver.a]\r\neyes = 3\r\npaint = red\r\n", "drivers: a has no cars"},
        {ok + "state = hidden\r\n", "drivers: d.ini has nobody the player can pick"},
        {ok, ""},
    };
    RosterRun run(false);
    run.tm.folder.Write("p.ini", "[paint.red]\r\nname = Red\r\ncolours = ff0000 00ff00 0000ff\r\n");
    for (const tCase& c : cases) {
        // The same d.ini is written over for each row, so the last row also shows that the failed
        // loads before it do not get in the way of a good one.
        run.tm.folder.Write("d.ini", c.roster);
        EXPECT_EQ(ErrorOf([] { LoadDrivers("p.ini", "d.ini"); }), c.error) << c.roster;
    }
    // d.ini still holds the good roster of the last row, which leaves the empty paint list as the
    // one thing to complain about.
    run.tm.folder.Write("p.ini", "; none\r\n");
    EXPECT_EQ(ErrorOf([] { LoadDrivers("p.ini", "d.ini"); }), "drivers: p.ini has no paints");
}

TEST(Drivers, PaintsUpdateByIdAndABadColourLeavesTheListAsItWas) {
    RosterRun run(false);
    // Three paint sections give two paints, as the second [paint.a] adds its group to the first
    // and leaves the name standing. The name under [other] must not reach paint a, although it
    // comes right after it.
    ParsePaints({"[paint.a]", "name = A", "colours = 101010 202020 303030", "[other]", "name = Z", "[paint.a]", "group = g",
                 "[paint.b]", "colours = 404040 505050 606060"},
                "p.ini", false);
    ASSERT_EQ(Paints().size(), 2u);
    EXPECT_EQ(Paints()[0].name, "A");
    EXPECT_EQ(Paints()[0].group, "g");
    // Two colours where three are wanted. The size checked below stays 2, so paint c was not added
    // before its colours were found wrong.
    EXPECT_EQ(ErrorOf([] { ParsePaints({"[paint.c]", "colours = 111111 222222"}, "p.ini", true); }),
              "drivers: p.ini [paint.c]: colours wants three rrggbb, not \"111111 222222\"");
    EXPECT_EQ(Paints().size(), 2u);
}

// The player's paints: numbered after the saved ones, written to mypaints.ini, read back; a
// damaged file is put aside; a failed write keeps the old file and says so.
TEST(Drivers, ThePlayersPaintsAreSavedAndReadBack) {
    RosterRun run;
    LoadSample();
    tLogMark mark;
    EXPECT_GE(SavePaint("Red Rocket", MakeRGBA(255, 0, 0), MakeRGBA(1, 2, 3), MakeRGBA(250, 250, 250)), 0);
    EXPECT_GE(SavePaint("Blue", MakeRGBA(0, 0, 255), MakeRGBA(0, 0, 0), MakeRGBA(9, 9, 9)), 0);
    // SavePaint returns the paint's place in Paints(), or -1 when it refuses. With two paints
    // saved before it, the third gets the id mine3.
    int32_t third = SavePaint("Green", MakeRGBA(0, 255, 0), MakeRGBA(0, 0, 0), MakeRGBA(9, 9, 9));
    EXPECT_EQ(Paints()[size_t(third)].id, "mine3");
    EXPECT_TRUE(mark.Has("drivers: saved paint mine1, Red Rocket"));
    std::string file = run.tm.folder.Read("mypaints.ini");
    // The search starts at the line break before the comment, so the file's first line may say
    // what it likes. The channels are written as two hex digits each: 1, 2, 3 becomes 010203 and
    // 250 becomes fa.
    EXPECT_NE(file.find("\r\n; your paints, saved from Custom on Define your player\r\n\r\n[paint.mine1]\r\nname = Red "
                        "Rocket\r\ngroup = saved\r\ncolours = ff0000 010203 fafafa\r\n"),
              std::string::npos)
        << file;

    // The next run reads them after the game's paints.
    DoneSaves();
    // Taking the save units down and putting them up again over the same folder stands in for a
    // new start of the game.
    DoneSaveFile();
    InitSaveFile();
    RegisterSaves();
    LoadSample();
    // The sample's 10 paints and the 3 saved above.
    EXPECT_EQ(Paints().size(), 13u);
    EXPECT_EQ(Paints()[FindPaint("mine2")].name, "Blue");

    // A paint of the player's may not take a game paint's id, and a taken id refuses the save.
    DoneSaves();
    DoneSaveFile();
    InitSaveFile();
    RegisterSaves();
    // The ember section is turned away, which leaves one saved paint, mine2. The next save is
    // numbered after that count, so it wants mine2 too, finds it taken and returns -1.
    run.tm.folder.Write("mypaints.ini", "[paint.ember]\r\nname = Mine\r\ngroup = saved\r\ncolours = 000000 000000 000000\r\n"
                                        "[paint.mine2]\r\nname = Odd\r\ngroup = saved\r\ncolours = 000000 000000 000000\r\n");
    LoadSample();
    EXPECT_EQ(Paints()[FindPaint("ember")].name, "Ember");
    EXPECT_EQ(SavePaint("Taken", MakeRGBA(1, 1, 1), MakeRGBA(1, 1, 1), MakeRGBA(1, 1, 1)), -1);

    // A file that does not parse is put aside and the game's paints stand.
    DoneSaves();
    DoneSaveFile();
    InitSaveFile();
    RegisterSaves();
    run.tm.folder.Write("mypaints.ini", "# quorvex paints 3 0.11.2\r\n[paint.mine1]\r\ncolours = nothing\r\n");
    LoadSample();
    // Back to the sample's own 10: the paints of the earlier loads are gone as well as the damaged
    // one.
    EXPECT_EQ(Paints().size(), 10u);
    EXPECT_TRUE(run.tm.folder.Exists("mypaints.bad"));
}

TEST(AnimClips, MoodsHoldThenPlayGestures) {
    TestMachine tm;
    tm.folder.Write("a.ini", "[gesture.wink]\r\nseq = b,2 a,1\r\n[gesture.nod]\r\nseq = c,3\r\n"
                             "[mood.idle]\r\nseq = a,2\r\nmix = wink\r\nhold = 3,3\r\n"
                             "[mood.glad]\r\nseq = c,1\r\n");
    // The frame names are numbered by their place in this list, so a, b and c show as 0, 1 and 2.
    auto clips = tAnimClips::Create(tINIReader::LoadKeyMap("a.ini"), "a.ini", {"a", "b", "c"}, "");
    int32_t draws = 0;
    // The player gets its random numbers from this function. Giving back the highest draw each
    // time makes the run repeatable.
    tClipPlayer player(*clips, [&](int32_t n) {
        draws++;
        return n - 1;
    });
    player.SetMood(clips->idle);
    std::string seen;
    // Sixteen ticks are 2 of the mood, 3 of hold, 3 of wink, 3 of hold, 3 of wink and the first 2
    // of the next hold. A hold keeps showing the frame before it, here a.
    for (int32_t t = 0; t < 16; t++) {
        seen += char('0' + player.FrameAt());
        player.Tick();
    }
    // The mood's own steps, then the hold of exactly 3 ticks, the wink (b twice, then a), the
    // hold again.
    EXPECT_EQ(seen, "0000011000011000");
    // A mix of one gesture plays it every time: the redraws give up.
    EXPECT_EQ(player.LastGesture(), clips->FindGesture("wink"));
    // A mood without a mix falls back to idle.
    player.SetMood(clips->FindMood("glad"));
    // The mood glad is frame c for one tick, so a single Tick uses it up.
    EXPECT_EQ(player.FrameAt(), 2);
    player.Tick();
    EXPECT_EQ(player.Mood(), clips->idle);

    struct tCase {
        const char* text;
        const char* error;
    };
    const tCase cases[] = {
        {"[mood.idle]\r\nseq = a\r\n", "anim: step \"a\" in \"mood.idle\" wants frame,ticks"},
        {"[mood.idle]\r\nseq = a,0\r\n", "anim: step \"a,0\" in \"mood.idle\" wants 1 tick or more"},
        {"[mood.idle]\r\nseq = z,2\r\n", "anim: no frame \"z\""},
        {"[mood.idle]\r\nmix = shrug\r\n", "anim: no gesture \"shrug\""},
        {"[mood.idle]\r\nhold = 4\r\n", "anim: hold wants min,max ticks, not \"4\""},
        {"[mood.idle]\r\nhold = 5,2\r\n", "anim: hold \"5,2\" wants 0 <= min <= max"},
        {"[mood.glad]\r\nseq = a,1\r\n", "anim: b.ini has no mood.idle"},
    };
    for (const tCase& c : cases) {
        tm.folder.Write("b.ini", c.text);
        // The frame list holds a alone, which is why z is unknown. The name b.ini is passed
        // separately from the key map and serves the messages.
        EXPECT_EQ(ErrorOf([] { tAnimClips::Create(tINIReader::LoadKeyMap("b.ini"), "b.ini", {"a"}, ""); }), c.error) << c.text;
    }
    // The key map is empty too, but the frames are what is reported: they are checked before
    // mood.idle is.
    EXPECT_EQ(ErrorOf([] { tAnimClips::Create({}, "c.ini", {}, ""); }), "anim: c.ini names no frames");
}

TEST(Portrait, ComposesTheFaceItsOutfitAndItsMedal) {
    RosterRun run;
    LoadSample();
    auto p = tPortrait::Create(ResPath("drivers\\drivers.ini"), "ada");
    EXPECT_EQ(p->Cell(), 64);
    EXPECT_EQ(p->OutfitCount(), 3);
    EXPECT_EQ(p->OutfitName(5), "none");
    // At 12 a second, ten seconds run four ticks at most.
    p->SetMood("idle");
    // The version counts compositions. CurrentFrame composes only when something has changed since
    // the last call, so the first call after SetMood adds one and the next adds none.
    uint32_t v = p->Version();
    p->CurrentFrame();
    EXPECT_EQ(p->Version(), v + 1);
    p->CurrentFrame();
    EXPECT_EQ(p->Version(), v + 1) << "nothing changed: no new composition";
    // The pixels are copied for comparing after the outfit and medal change. Both calls in this
    // line must give the same page, or the two pointers would not bound one range.
    std::vector<uint32_t> plain(p->CurrentFrame().pixels, p->CurrentFrame().pixels + 64 * 64);
    p->SetOutfit(2);
    p->SetMedal(0);
    const tPage& dressed = p->CurrentFrame();
    int32_t changed = 0;
    for (size_t i = 0; i < plain.size(); i++) {
        changed += plain[i] != dressed.pixels[i];
        // Pixels are fully clear or fully solid; the layers may leave no half-transparent edge.
        EXPECT_TRUE((dressed.pixels[i] >> 24) == 0 || (dressed.pixels[i] >> 24) == 255);
    }
    EXPECT_GT(changed, 100);
    EXPECT_EQ(ErrorOf([&] { p->SetMood("grumpy"); }), "portrait: no mood \"grumpy\"");
    EXPECT_EQ(ErrorOf([&] { p->PlayGesture("wave"); }), "portrait: no gesture \"wave\"");

    // A sheet shorter than the ini's tiles, and medals that their sheet does not hold.
    std::string ini = run.tm.folder.Read("res/drivers/drivers.ini");
    fs::create_directories(run.tm.folder.File("x/faces"));
    // The medal sheet, put in place of Ada's, holds 3 tiles where 8 frames and 3 outfits need 11.
    run.tm.folder.Write("x/faces/ada.p37", run.tm.folder.Read("res/drivers/faces/medals.p37"));
    run.tm.folder.Write("x/faces/medals.p37", run.tm.folder.Read("res/drivers/faces/medals.p37"));
    run.tm.folder.Write("x/drivers.ini", ini);
    EXPECT_EQ(ErrorOf([] { tPortrait::Create("x\\drivers.ini", "ada"); }),
              "portrait: faces\\ada.p37 holds 3 tiles, the ini names 8 frames and 3 outfits");
    // The right face sheet goes back first, so the next error can come from the medals alone.
    run.tm.folder.Write("x/faces/ada.p37", run.tm.folder.Read("res/drivers/faces/ada.p37"));
    std::string more = ini;
    // 27 is the length of the text searched for. Should the sample's medal line change, find gives
    // npos and replace throws.
    more.replace(more.find("medals = gold silver bronze"), 27, "medals = gold silver bronze tin");
    run.tm.folder.Write("x/drivers.ini", more);
    EXPECT_EQ(ErrorOf([] { tPortrait::Create("x\\drivers.ini", "ada"); }),
              "portrait: faces\\medals.p37 holds 3 tiles, the ini names 4 medals");
    EXPECT_EQ(ErrorOf([] { tPortrait::Create("x\\drivers.ini", "zed"); }), "portrait: x\\drivers.ini has no [driver.zed] sheet");
}

TEST(Portrait, AdvanceRunsAtMostFourTicks) {
    RosterRun run;
    LoadSample();
    auto p = tPortrait::Create(ResPath("drivers\\drivers.ini"), "bo");
    p->SetMood("happy_very");
    // happy_very opens with "wow" for 10 ticks: ten seconds move it on 4 ticks, not past it.
    int32_t wow = 7;
    EXPECT_EQ(p->ShownFrame(), wow);
    // Ten seconds would be 120 ticks, but one call runs 4. The three calls reach 4, 8 and 12
    // ticks, so the 10 ticks of wow end within the third.
    p->Advance(10.0);
    EXPECT_EQ(p->ShownFrame(), wow);
    p->Advance(10.0);
    EXPECT_EQ(p->ShownFrame(), wow);
    p->Advance(10.0);
    EXPECT_NE(p->ShownFrame(), wow);
}

// Every driver's face on its plate in each outfit, one driver's face through a mood, and the
// roster's paints on the grid's cars.
TEST(DriverFace, FacesOnTheirPlatesAndThePaintsOnACar) {
    RosterRun run;
    LoadSample();
    UnlockDriver("kite");
    std::string ini = ResPath("drivers\\drivers.ini");
    const int32_t n = 8, w = FaceWidth(n), h = FaceHeight(n);
    EXPECT_EQ(w, 85);
    EXPECT_EQ(h, 72);
    int32_t count = static_cast<int32_t>(Drivers().size());
    // Room for a column per driver and a row per outfit tier, with gaps of 4 around each plate: 7
    // drivers make 7 * 85 + 4 * 8 = 627 by 4 * 72 + 4 * 5 = 308.
    auto sheet = tPage::CreateSize(w * count + 4 * (count + 1), h * 4 + 4 * 5, true);
    for (int32_t d = 0; d < count; d++) {
        auto face = tDriverFace::Create(ini, d);
        EXPECT_TRUE(RGBAEqual(face->Colours()[0], Paints()[size_t(Drivers()[size_t(d)].paint)].colours[0]));
        for (int32_t tier = 0; tier <= 3; tier++) {
            face->SetSkillOutfit(tier);
            face->SetStyle(tier == 3 ? 1 : 0);
            face->DrawFaceScaled(*sheet, 4 + d * (w + 4), 4 + tier * (h + 4), n);
        }
        // The crop starts 29 rows above the eyes and stops at the picture's top: eyes in row 35
        // give 6, eyes in row 20 give 0.
        EXPECT_EQ(face->CropTop(), std::max(0, Drivers()[size_t(d)].eyesRow - 29));
    }
    // The plate's corner is darker than its middle.
    uint32_t corner = sheet->Row(5)[5], middle = sheet->Row(4 + h / 2)[4 + 8];
    // Compares the lowest colour channel alone, one pixel in from the first plate's corner and 8
    // pixels in at half its height.
    EXPECT_LT(corner & 0xFF, middle & 0xFF);
    Shot("portraits.png", *sheet);

    // A face animation strip: Ada reacting to a win, a frame every 4 ticks.
    auto face = tDriverFace::Create(ini, FindDriver("ada"));
    face->React(deWon);
    const int32_t frames = 12;
    auto strip = tPage::CreateSize(frames * (w + 2) + 2, h + 4, true);
    std::set<uint32_t> versions;
    for (int32_t i = 0; i < frames; i++) {
        face->DrawFaceScaled(*strip, 2 + i * (w + 2), 2, n);
        versions.insert(face->Portrait().Version());
        // Four calls of one tick each, since a single long step would be capped.
        for (int32_t t = 0; t < 4; t++) face->Advance(1.0 / 12);
    }
    EXPECT_GT(versions.size(), 2u) << "the face moves";
    face->React(deLookLeft);
    EXPECT_EQ(face->Portrait().ShownFrame(), 4);
    Shot("face-strip.png", *strip);

    // The grid in paint codes 0, 1 and 3 to 8: the drivers' paints on the cars.
    fs::create_directories(run.tm.folder.File("tracks"));
    fs::create_directories(run.tm.folder.File("data"));
    // rfind searching from position 0 can match only at the start of the name, so just the files
    // that begin with track11 are copied.
    for (const auto& e : fs::directory_iterator(fs::path(QUORVEX_RES) / "tracks"))
        if (e.path().filename().string().rfind("track11", 0) == 0)
            fs::copy_file(e.path(), fs::path(run.tm.folder.File("tracks")) / e.path().filename());
    fs::copy_file(fs::path(QUORVEX_RES) / "data" / "terrain.dat", fs::path(run.tm.folder.File("data")) / "terrain.dat");
    // Comes before ApplyGridSwitch, which refuses cars the garage does not know.
    tools::StartRaceSceneUnits();
    // Four pictures of 320 x 240: a row for each grid, the painted cars on the left and the plain
    // ones on the right.
    auto paints = tPage::CreateSize(320 * 2, 240 * 2, true);
    const char* grids[2] = {"hatch:0,wedge:1,truck:3,van:4,hatch:5", "wedge:6,truck:7,van:8,hatch:3,wedge:4"};
    for (int32_t g = 0; g < 2; g++) {
        ApplyGridSwitch(grids[g]);
        // The grid has to be set before a scene is built. Both scenes of a round get the same
        // arguments, so the grid's paint codes are what sets their pictures apart.
        tools::tRaceScene scene("track11", 5, 90, tCarDrawSettings{true, lmSmooth, shSoft, wqMedium});
        scene.DrawFrame();
        for (int32_t y = 0; y < 240; y++)
            for (int32_t x = 0; x < 320; x++) paints->Row(y + 240 * g)[x + 320 * 0] = scene.canvas->Row(y)[x];
        // The same cars in their own first variant, beside them.
        ApplyGridSwitch(g == 0 ? "hatch:0,wedge:0,truck:0,van:0,hatch:0" : "wedge:0,truck:0,van:0,hatch:0,wedge:0");
        tools::tRaceScene plain("track11", 5, 90, tCarDrawSettings{true, lmSmooth, shSoft, wqMedium});
        plain.DrawFrame();
        for (int32_t y = 0; y < 240; y++)
            for (int32_t x = 0; x < 320; x++) paints->Row(y + 240 * g)[x + 320] = plain.canvas->Row(y)[x];
        if (g == 0) {
            EXPECT_NE(std::vector<uint32_t>(scene.canvas->pixels, scene.canvas->pixels + 320 * 240),
                      std::vector<uint32_t>(plain.canvas->pixels, plain.canvas->pixels + 320 * 240));
        }
    }
    Shot("paints.png", *paints, 1);
    // The garage is global and RosterRun does not clear it, so the cars and the last grid would
    // reach later tests.
    ClearGarage();
}

}  // namespace
