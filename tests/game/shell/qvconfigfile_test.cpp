// The game's settings: the readers' checks, the fallback of a bad file value to its default,
// the legacy conversions and the derived values.
#include "game/shell/qvconfigfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "engine/core/vedebug.h"
#include "engine/core/veharness.h"
#include "engine/core/veplatform.h"
#include "engine/core/vesavefile.h"
#include "game/diag/qvsimulate.h"
#include "game/shell/qvsaves.h"
#include "game/shell/qvstart.h"
#include "game/ui/qvinputs.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// The caller reads LogLineCount() before the step under test and passes it as first, so lines
// logged by earlier steps or earlier table rows cannot satisfy a later check.
tStrings LoggedSince(uint32_t first) {
    tStrings out;
    for (uint32_t i = first; i < LogLineCount(); i++) out.push_back(LogRingText(i));
    return out;
}

// Compares whole lines, so an expected text must hold the full message with its prefix, such as
// "settings: " or "config: ". A fragment does not match.
bool Logged(const tStrings& lines, const std::string& text) {
    for (const std::string& l : lines)
        if (l == text) return true;
    return false;
}

// Works on the global records QuorvexConfig and HandedSettings, which the readers fill. A test
// first calls Parse to build the switch table and its layers, then runs a reader either through
// ApplySettings, which handles bad file values, or through ReadError, which hands back the raw
// complaint.
struct ConfigFixture : ::testing::Test {
    TestMachine tm;
    // Kept after Parse returns, so a test can still ask it for IsGiven or Warnings. The next Parse
    // replaces it.
    std::unique_ptr<tArgParser> parser;

    void SetUp() override {
        QuorvexConfig = tQuorvexConfig();
        HandedSettings = tHandedSettings();
    }
    // The races of later tests take their settings from these records.
    void TearDown() override { SetUp(); }
    // The whole table as the start procedure declares it, parsed with these layers.
    std::string Parse(const tStrings& args, const tStrings& configLines = {}) {
        // A new parser for each call means no switch carries over from the previous table row. The
        // settings records are not touched here, so a test that needs their defaults in each row
        // resets them itself.
        parser = std::make_unique<tArgParser>("quorvex", "", "the voxel racer", "");
        DeclareGameSwitches(*parser);
        DeclareControlOptions(*parser);
        Harness().DeclareOptions(*parser);
        DeclareSimulateOptions(*parser);
        DeclareStartSwitches(*parser);
        if (!configLines.empty()) parser->AddConfigSource("config.ini", configLines, 2);
        return parser->ParseCommandLine(args);
    }
    // The reader's first complaint, or "".
    std::string ReadError(void (*reader)(const tArgParser&)) {
        // Calls the reader directly, without the fallback of ApplySettings, so a bad value comes
        // back as its bare message. An exception that is not a tGeneralError passes through and
        // fails the test.
        try {
            reader(*parser);
        } catch (const tGeneralError& e) {
            return e.Message();
        }
        return std::string();
    }
};

TEST_F(ConfigFixture, DefaultsReadCleanly) {
    // ParseCommandLine returns its error as text, and an empty text means success. ASSERT stops
    // the test here, since reading a table that did not parse would prove nothing.
    ASSERT_EQ(Parse({}), "");
    ApplySettings(*parser, ReadSettings);
    ApplySettings(*parser, ReadDisplaySettings);
    const tQuorvexConfig& c = QuorvexConfig;
    EXPECT_EQ(c.track, "track11");
    EXPECT_EQ(c.ai, 3);
    EXPECT_EQ(c.stainDetail, "off");
    EXPECT_EQ(c.musicDb, -3);
    EXPECT_EQ(c.recordStep, 4);
    EXPECT_TRUE(c.recordingOn);
    EXPECT_EQ(c.assetPrefix, "res\\");
    EXPECT_FALSE(c.stereo);  // plain DOS
    EXPECT_EQ(c.sync, 10);
    EXPECT_EQ(c.splashCurve, 4);
    EXPECT_EQ(c.resultStagger, 1);
    EXPECT_EQ(HandedSettings.camera, cmLead);
    // StainText writes the fields in the order of the switch, height:reach:rate:falloff:RRGGBB.
    // The oil default is thus height 4, reach 6, rate 512, falloff 0 and colour 2B2118.
    EXPECT_EQ(StainText(HandedSettings.display.oilStain), "4:6:512:0:2B2118");
    EXPECT_EQ(StainText(HandedSettings.display.mudStain), "4:6:512:0:514740");
    EXPECT_TRUE(IsStockHandling());
    EXPECT_EQ(ResPath("fonts\\font"), "res\\fonts\\font");
}

TEST_F(ConfigFixture, MainReaderChecks) {
    struct Case {
        tStrings args;
        std::string error;
    };
    // Each row pairs a command line with the exact text of the reader's complaint, and an empty
    // text means the row must pass. The checks after the loop read what the last row left in the
    // records, so a row added at the end has to keep those values.
    const std::vector<Case> cases = {
        {{"--aiskills=25,x"}, "--aiskills: \"x\" is not a percent, 0..100"},
        {{"--aiskills=25,101"}, "--aiskills: \"101\" is not a percent, 0..100"},
        {{"--aiskills=1,2,3,4"}, "--aiskills: 4 AIs, 3 at most"},
        {{"--bpp=7"}, "--bpp must be 8, 15, 16, 24 or 32, or 0 for auto"},
        {{"--quality=ultra"}, "--quality must be low, medium, high or custom"},
        {{"--staindetail=some"}, "--staindetail must be off or on"},
        {{"--replay-without=specials,trees"}, "--replay-without takes specials and cars, not trees"},
        {{"--renderer=slow"}, "--renderer must be copy, fast or auto"},
        {{"--pages=4"}, "--pages must be 2, 3 or auto"},
        {{"--menubg=glass"}, "--menubg must be solid, trans or blur"},
        {{"--menuanim=fast!"}, "--menuanim must be off, fast or slow"},
        {{"--controls=mouse"}, "--controls must be keys or joystick"},
        {{"--camera=orbit"}, "--camera must be locked, follow or lead"},
        {{"--splash=yes"}, "--splash must be on or off"},
        {{"--roll=11"}, "--roll must be two dice 12 to 66 (11 never stands), or 37"},
        {{"--roll=17"}, "--roll must be two dice 12 to 66 (11 never stands), or 37"},
        {{"--speedcheck=never"}, "--speedcheck must be auto, on or off"},
        {{"--lowlatency=low"}, "--lowlatency must be auto, on or off"},
        {{"--musicdb=-4"}, "--musicdb: \"-4\" is not a level: off, or -30 to +6 dB in steps of 3"},
        {{"--sfxdb=9"}, "--sfxdb: \"9\" is not a level: off, or -30 to +6 dB in steps of 3"},
        {{"--record=256"}, "--record must be standard, full, off or a step count 1..255"},
        {{"--lag-bad=51"}, "--lag-bad must be a percent, 0 to 50"},
        {{"--lag-bad-mode=lost"}, "--lag-bad-mode must be drop or late"},
        {{"--net-draw=both"}, "--net-draw must be copies or states"},
        {{"--band=maybe"}, "--band must be on or off"},
        {{"--band-ref=last"}, "--band-ref must be humans, median, second, mean or leader"},
        {{"--band-up=0.3"}, "--band-up: \"0.3\" is not 0.00 to 0.25"},
        {{"--band-curve=0"}, "--band-curve: \"0\" is not 0.10 to 10.00"},
        {{"--net-ai"}, "--net-ai needs --net"},
        {{"--net=host", "--net-stay"}, "--net-stay needs --net-ai"},
        {{"--net=peer"}, "--net must be host, join or menu"},
        {{"--net=join", "--name="}, "--name needs 1 to 16 characters"},
        {{"--net=join", "--platform=cloud"}, "--platform must be auto, real, emu or web"},
        {{"--net=join", "--at=1,2"}, "Network racing needs an ordinary track and grid"},
        {{"--special=rocket"},
         "--special must be nos, kickflip, none, splat:oil, splat:mud, splat:sand, lob:oil, lob:mud or lob:sand"},
        {{"--specialrefill=61"}, "--specialrefill: \"61\" is not 0 to 60 seconds"},
        {{"--specialbench=all"}, "--specialbench must be fire, hold or mix"},
        {{"--net=host", "--specialbench=fire"}, "--specialbench is offline only"},
        {{"--undersmoke=thick"}, "--undersmoke must be depth, flat or off"},
        {{"--net=host", "--undersmoke=flat"}, "--undersmoke is offline only"},
        {{"--splashcurve=cube"}, "--splashcurve must be old, sqrt, root4, cap or calm"},
        {{"--podium=2", "--podium-dnf=2"}, "--podium-dnf is a rival's place, not your own (--podium)"},
        {{"--podium-dnf=1"}, "--podium-dnf: a car that did not finish is not first"},
        {{"--resultstagger=rtl"}, "--resultstagger must be ltr, random or off"},
        // Values that pass.
        {{"--aiskills=25, 75,95", "--roll=37", "--record=7", "--musicdb=OFF", "--masterdb=+6"}, ""},
        {{"--band-up=0.25", "--lag-bad=12.5", "--net=HOST", "--podium=3", "--podium-dnf=2"}, ""},
    };
    for (const Case& c : cases) {
        // Only this record is reset for each row. HandedSettings keeps what earlier rows wrote
        // until the reader writes it again.
        QuorvexConfig = tQuorvexConfig();
        // The parse itself accepts every row, even those with a bad value. The refusal must come
        // from the reader on the next line, which keeps the two stages apart.
        ASSERT_EQ(Parse(c.args), "") << c.args[0];
        EXPECT_EQ(ReadError(ReadSettings), c.error) << c.args[0];
    }
    // Both values are exact in binary, so a plain comparison of floats is enough. 0.25 is also the
    // upper limit of --band-up, which shows that the limit itself is allowed.
    EXPECT_EQ(HandedSettings.band.up, 0.25f);
    EXPECT_EQ(QuorvexConfig.lagBad, 12.5f);
    EXPECT_TRUE(QuorvexConfig.skipTitle);  // a network race skips the title
}

TEST_F(ConfigFixture, DerivedFields) {
    // Many switches share one command line because several of them act on each other: --uncapped
    // against --vsync, --record against --no-record, and --quality against a stain detail that is
    // not given.
    ASSERT_EQ(Parse({"--race=hill", "--uncapped", "--vsync", "--record=full", "--no-record", "--res=.",
                     "--replay=best", "--telemetry=2", "--showfps=2", "--quality=high", "--lag-bad-mode=LATE"}),
              "");
    ApplySettings(*parser, ReadSettings);
    ApplySettings(*parser, ReadDisplaySettings);
    const tQuorvexConfig& c = QuorvexConfig;
    EXPECT_EQ(c.track, "hill");
    // --race names the track and also skips the title, as a network race does.
    EXPECT_TRUE(c.skipTitle);
    // 0 stands for no cap. --uncapped also beats the --vsync given beside it, so the vsync field
    // ends up false.
    EXPECT_EQ(c.fpsCap, 0);
    EXPECT_FALSE(c.vsync);
    // "full" is stored as a step of 1. --no-record clears recordingOn but leaves the step as it
    // was asked for.
    EXPECT_EQ(c.recordStep, 1);
    EXPECT_FALSE(c.recordingOn);
    // The current folder "." becomes an empty prefix instead of ".\", so ResPath hands the name
    // back unchanged.
    EXPECT_EQ(c.assetPrefix, "");
    EXPECT_EQ(ResPath("outro.bin"), "outro.bin");
    EXPECT_EQ(c.replayFile, "best.ply");
    // Level 2 of --telemetry sets both flags, and level 2 of --showfps likewise shows both the
    // meter and the graph.
    EXPECT_TRUE(c.telemetryOn && c.telemetryReplays);
    EXPECT_TRUE(c.frameMeterShown && c.frameGraphShown);
    EXPECT_EQ(c.stainDetail, "on");  // high quality, staindetail given nowhere
    EXPECT_TRUE(HandedSettings.display.cars.edgeAA);
    EXPECT_TRUE(c.lagLate);
}

// A choice stands for its value in the record: its place in the list, the number written
// beside it, or for an integer switch the number itself; any case is taken.
TEST_F(ConfigFixture, ChoicesStandForTheirValues) {
    struct Case {
        const char* arg;
        // A plain function pointer, filled by lambdas without captures. Each lambda reads the
        // global record when it is called, after the reader has run, and its int32_t result lets
        // numbers, enums, flags and text comparisons share one table.
        int32_t (*value)();
        int32_t want;
    };
    // A place in a list counts from 0 in the order the error text names the choices. For
    // --band-ref that is humans 0, median 1, second 2, mean 3, leader 4. --resultstagger is a case
    // with written numbers: off is 0 and random is 2, though off comes last in its message.
    const Case cases[] = {
        {"--pages=3", [] { return QuorvexConfig.pages; }, 3},
        {"--pages=AUTO", [] { return QuorvexConfig.pages; }, 0},
        {"--resultstagger=off", [] { return QuorvexConfig.resultStagger; }, 0},
        {"--resultstagger=random", [] { return QuorvexConfig.resultStagger; }, 2},
        {"--splashcurve=sqrt", [] { return QuorvexConfig.splashCurve; }, 1},
        {"--bpp=16", [] { return int32_t(QuorvexConfig.bpp); }, 16},
        {"--camera=Follow", [] { return int32_t(HandedSettings.camera); }, cmFollow},
        {"--band-ref=leader", [] { return int32_t(HandedSettings.band.reference); }, 4},
        {"--band=off", [] { return int32_t(HandedSettings.band.enabled); }, 0},
        {"--net-draw=states", [] { return int32_t(HandedSettings.smooth.drawCopies); }, 0},
        {"--lag-bad-mode=late", [] { return int32_t(QuorvexConfig.lagLate); }, 1},
        {"--net-carry=0", [] { return int32_t(HandedSettings.smooth.carry); }, 0},
        {"--no-heat-grip", [] { return int32_t(QuorvexConfig.heatGripOn); }, 0},
        {"--hints=0", [] { return int32_t(QuorvexConfig.hints); }, 0},
        {"--ailevel=ACE", [] { return int32_t(QuorvexConfig.aiLevel == "ace"); }, 1},
        {"--special=Lob:Mud", [] { return int32_t(QuorvexConfig.special == "lob:mud"); }, 1},
    };
    for (const Case& c : cases) {
        // Both records start from their defaults in each row, because the lambdas read fields of
        // either one and a value left by an earlier row could pass for the wanted one.
        QuorvexConfig = tQuorvexConfig();
        HandedSettings = tHandedSettings();
        ASSERT_EQ(Parse({c.arg}), "") << c.arg;
        EXPECT_EQ(ReadError(ReadSettings), "") << c.arg;
        EXPECT_EQ(c.value(), c.want) << c.arg;
    }
}

// Names of tracks, cars and recordings from the settings are plain (or, for a recording,
// inside this folder); a needed one is not empty.
TEST_F(ConfigFixture, NamesAreCheckedForTheirForm) {
    struct Case {
        tStrings args;
        std::string error;
    };
    // Tracks and cars refuse any folder, drive or "..", while a recording may lie in a subfolder
    // but not start with a backslash. The asset folder is freer still and may climb with "..", as
    // the last row shows. The backslashes are doubled for C++, so "..\\art" is the text ..\art.
    const std::vector<Case> cases = {
        {{"--track=..\\tracks\\track11"},
         "--track: \"..\\tracks\\track11\" is not a track's name: a plain name, with no folder, drive or \"..\" in it"},
        {{"--race=c:track11"},
         "--race: \"c:track11\" is not a track's name: a plain name, with no folder, drive or \"..\" in it"},
        {{"--practicecar=cars/hatch"},
         "--practicecar: \"cars/hatch\" is not a car's name: a plain name, with no folder, drive or \"..\" in it"},
        {{"--replay=\\rec\\best"},
         "--replay: \"\\rec\\best\" is not a recording's name: a name inside this folder, with no drive, leading "
         "\"\\\" or \"..\" in it"},
        {{"--track="}, "--track needs a track's name"},
        {{"--race="}, "--race needs a track's name"},
        {{"--res="}, "--res needs a folder's name"},
        // Names that pass: a recording in a day folder, an asset folder anywhere.
        {{"--replay=rec\\250101\\best", "--res=..\\art", "--practicecar=none", "--race=Canyon"}, ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Parse(c.args), "") << c.args[0];
        EXPECT_EQ(ReadError(ReadSettings), c.error) << c.args[0];
    }
    // These values come from the last row. The extension .ply is added after the folder part, the
    // asset prefix gets its closing backslash, and the track's name keeps its capital.
    EXPECT_EQ(QuorvexConfig.replayFile, "rec\\250101\\best.ply");
    EXPECT_EQ(QuorvexConfig.assetPrefix, "..\\art\\");
    EXPECT_EQ(QuorvexConfig.track, "Canyon");
}

TEST_F(ConfigFixture, DisplayReaderChecks) {
    struct Case {
        tStrings args;
        std::string error;
    };
    // The stain rows probe one field at a time: a missing colour, a height of 17, a falloff of 2
    // and a G that is no hex digit. The last row passes with height 16 and falloff 1, just inside
    // the two limits that the refused rows cross.
    const std::vector<Case> cases = {
        {{"--aa=blur"}, "--aa must be off or edge"},
        {{"--light=dim"}, "--light must be off, ao, flat or smooth"},
        {{"--shadow=hard"}, "--shadow must be off, low or soft"},
        {{"--wheels=ultra"}, "--wheels must be low, medium or high"},
        {{"--oilstain=4:6:512:0"}, "--oilstain must be height:reach:rate:falloff:RRGGBB"},
        {{"--oilstain=17:6:512:0:2B2118"}, "--oilstain must be height:reach:rate:falloff:RRGGBB"},
        {{"--mudstain=4:6:512:2:514740"}, "--mudstain must be height:reach:rate:falloff:RRGGBB"},
        {{"--mudstain=4:6:512:0:51474G"}, "--mudstain must be height:reach:rate:falloff:RRGGBB"},
        {{"--mixer=sse"}, "--mixer must be auto, mmx or 486"},
        {{"--quality=high", "--aa=off", "--mudstain=16:40:4096:1:a0b0c0", "--stains=OFF", "--mixer=MMX"}, ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Parse(c.args), "");
        // The main reader goes first, as in the other tests that use both. It must take each row
        // without throwing, so the complaint compared on the next line belongs to the display
        // reader alone.
        ApplySettings(*parser, ReadSettings);
        EXPECT_EQ(ReadError(ReadDisplaySettings), c.error) << c.args[0];
    }
    const tDisplaySettings& d = HandedSettings.display;
    // --aa=off wins over --quality=high, which by itself turns edge smoothing on. A switch given
    // by name is stronger than the quality level.
    EXPECT_FALSE(d.cars.edgeAA);
    EXPECT_FALSE(d.cars.tyres);
    // The choice was typed as MMX but is stored in lower case, so code that compares this field
    // has to use lower case.
    EXPECT_EQ(d.mixer, "mmx");
    // The colour was given as a0b0c0. Both cases are read, and StainText writes capitals.
    EXPECT_EQ(StainText(d.mudStain), "16:40:4096:1:A0B0C0");
}

TEST_F(ConfigFixture, BadFileValueFallsBackToItsDefault) {
    ASSERT_EQ(Parse({}, {"bpp=7", "aiskills=1,2,3,4", "ai=1"}), "");
    uint32_t first = LogLineCount();
    ApplySettings(*parser, ReadSettings);
    tStrings log = LoggedSince(first);
    EXPECT_EQ(QuorvexConfig.bpp, 0);
    EXPECT_EQ(QuorvexConfig.aiSkills, "");
    EXPECT_EQ(QuorvexConfig.ai, 1);
    // The logged line is made of the source with its line number, the reader's own complaint and a
    // closing remark, so a change to the wording of a reader's message changes this text too.
    EXPECT_TRUE(Logged(log, "settings: config.ini line 2: --bpp must be 8, 15, 16, 24 or 32, or 0 for auto, so its default"));
    EXPECT_TRUE(Logged(log, "settings: config.ini line 3: --aiskills: 4 AIs, 3 at most, so its default"));
    // A dropped value no longer counts as given. Code that asks IsGiven sees the switch as if the
    // file had never named it.
    EXPECT_FALSE(parser->IsGiven("bpp"));

    // The same value on the command line, or a file value the command line overrides, stops:
    // the user's mistake.
    ASSERT_EQ(Parse({"--bpp=7"}, {"bpp=8"}), "");
    // The file's bpp=8 is valid, but it does not step in for the bad 7 of the command line.
    EXPECT_THROW(ApplySettings(*parser, ReadSettings), tUserError);
    // A check across two switches falls back for the one the file set.
    ASSERT_EQ(Parse({"--podium=2"}, {"podium-dnf=2"}), "");
    // Each value is valid alone, and the clash lies in both being 2. The one from the file gives
    // way, so podiumDnf returns to 0 while the podium of the command line stays 2.
    ApplySettings(*parser, ReadSettings);
    EXPECT_EQ(QuorvexConfig.podiumDnf, 0);
    EXPECT_EQ(QuorvexConfig.podium, 2);
}

TEST_F(ConfigFixture, LegacySettings) {
    struct Case {
        tStrings lines;
        int32_t musicDb, sfxDb, engineDb;
        std::string stainDetail;
    };
    // An old percentage turns into decibels in steps of 3. engine=50 gives 20 log10(50 / 100),
    // about -6.02, hence -6. music=30 also gives -6, which fits a full level of 60: 20 log10(30 /
    // 60) is about -6.02, while against 100 it would be near -10.5. An unreadable volume such as
    // sfx=loud gives 0 dB.
    const std::vector<Case> cases = {
        {{"music=30"}, -6, 0, 0, "off"},
        {{"music=0"}, -99, 0, 0, "off"},
        {{"sfx=loud", "engine=50"}, -3, 0, -6, "off"},
        {{"music=600"}, 6, 0, 0, "off"},   // held at +6
        {{"music=1"}, -30, 0, 0, "off"},           // held at -30
        {{"carstains=local"}, -3, 0, 0, "on"},
        {{"carstains=ALL"}, -3, 0, 0, "all"},
        {{"carstains=some"}, -3, 0, 0, "off"},     // dropped
        {{"musicdb=-9", "music=60"}, -9, 0, 0, "off"},  // the new key wins
        {{"superhero=1", "tracer=1", "highres=1", "controller=pad"}, -3, 0, 0, "off"},
    };
    for (const Case& c : cases) {
        QuorvexConfig = tQuorvexConfig();
        ASSERT_EQ(Parse({}, c.lines), "") << c.lines[0];
        // Run through ApplySettings, because these values come from a file. No row may throw,
        // whatever nonsense its old line holds.
        ApplySettings(*parser, ReadSettings);
        EXPECT_EQ(QuorvexConfig.musicDb, c.musicDb) << c.lines[0];
        EXPECT_EQ(QuorvexConfig.sfxDb, c.sfxDb) << c.lines[0];
        EXPECT_EQ(QuorvexConfig.engineDb, c.engineDb) << c.lines[0];
        EXPECT_EQ(QuorvexConfig.stainDetail, c.stainDetail) << c.lines[0];
    }
    // "superhero" is no old name: only it is warned about.
    EXPECT_EQ(parser->Warnings(), tStrings{"config.ini line 2: no switch \"superhero\""});
    // Pins the size of the table, so an old key added or lost has to be acknowledged here.
    EXPECT_EQ(LegacyTable().size(), 36u);
    // To the nearest step of 3 dB: 20 log10(v / 100) / 3 passes -0.5 near v = 84.14.
    EXPECT_EQ(OldVolumeToDb("84", 100), "-3");
    EXPECT_EQ(OldVolumeToDb("85", 100), "0");
}

TEST_F(ConfigFixture, LongNameIsCutAndPassesTheNetworkCheck) {
    // Sixteen characters are the most the network check allows, yet the record holds 12. The
    // letters run in order, so the kept part, A to L, shows that the end is what gets cut.
    ASSERT_EQ(Parse({"--name=ABCDEFGHIJKLMNOP", "--net=join"}), "");
    uint32_t first = LogLineCount();
    ApplySettings(*parser, ReadSettings);
    EXPECT_EQ(QuorvexConfig.name, "ABCDEFGHIJKL");
    EXPECT_TRUE(Logged(LoggedSince(first), "name: ABCDEFGHIJKLMNOP is cut to 12 characters"));
}

TEST_F(ConfigFixture, StereoFollowsTheHostUnlessGiven) {
    // The host kind is a global that SetUp of this fixture does not reset, so the test puts it
    // back itself at the end.
    tHostKind saved = HostState.kind;
    struct Case {
        tHostKind kind;
        tStrings args;
        bool stereo;
    };
    // With no switch given, the two emulated hosts in the table get stereo, and DOS and Windows do
    // not. The last row shows that --stereo overrides the host's default.
    for (const Case& c : std::vector<Case>{{hkDOS, {}, false},
                                           {hkWindows, {}, false},
                                           {hkDOSBox, {}, true},
                                           {hkJsDos, {}, true},
                                           {hkDOS, {"--stereo"}, true}}) {
        HostState.kind = c.kind;
        ASSERT_EQ(Parse(c.args), "");
        ApplySettings(*parser, ReadSettings);
        EXPECT_EQ(QuorvexConfig.stereo, c.stereo) << int(c.kind);
    }
    HostState.kind = hkDOSBoxX;
    ASSERT_EQ(Parse({}), "");
    ApplySettings(*parser, ReadSettings);
    // The default of sync depends on the host as well: it is 30 here, against 10 under plain DOS
    // in DefaultsReadCleanly.
    EXPECT_EQ(QuorvexConfig.sync, 30);
    HostState.kind = saved;
}

TEST_F(ConfigFixture, TitleReplayNamesAVignette) {
    // An empty v.ini is enough to make the folder count as a vignette. Its contents play no part
    // in checking the name.
    tm.folder.Write("res/title/dusk/v.ini", "");
    ASSERT_EQ(Parse({"--title-replay=Dusk"}), "");
    ApplySettings(*parser, ReadSettings);
    // The name is folded to lower case, unlike a track's name, which keeps its case.
    EXPECT_EQ(QuorvexConfig.titleReplay, "dusk");
    ASSERT_EQ(Parse({"--title-replay=dawn"}), "");
    uint32_t first = LogLineCount();
    ApplySettings(*parser, ReadSettings);
    // An unknown vignette is no error, even on the command line. The setting becomes "on" and a
    // log line tells why.
    EXPECT_EQ(QuorvexConfig.titleReplay, "on");
    EXPECT_TRUE(Logged(LoggedSince(first), "--title-replay: no vignette \"dawn\", the title plays its list"));
    // A name that climbs out of the title folder names no vignette.
    ASSERT_EQ(Parse({"--title-replay=..\\title\\dusk"}), "");
    ApplySettings(*parser, ReadSettings);
    EXPECT_EQ(QuorvexConfig.titleReplay, "on");
}

TEST_F(ConfigFixture, GainsAndPaces) {
    ASSERT_EQ(Parse({"--masterdb=-6", "--sfxdb=off", "--enginedb=6", "--musicdb=0", "--menuanim=slow",
                     "--replay-without=Cars"}),
              "");
    ApplySettings(*parser, ReadSettings);
    // "off" means true silence, whatever the master level is.
    EXPECT_FLOAT_EQ(SfxGain(), 0.0f);
    // The master level adds to each channel in decibels: 6 - 6 is 0 dB, a factor of 1.
    EXPECT_NEAR(EngineGain(), 1.0, 1e-6);
    // 0 dB for the music and -6 dB for the master leave 10^(-6 / 20), about 0.501187. The music
    // has a further factor of 0.6, so its 0 dB is not full volume: the result is about 0.3007.
    EXPECT_NEAR(MusicGain(), 0.6 * 0.501187, 1e-5);
    EXPECT_FLOAT_EQ(MenuAnimPace(), 1.6f);
    EXPECT_TRUE(ReplayWithout("cars"));
    EXPECT_FALSE(ReplayWithout("specials"));
    // The record is changed directly, with no new parse. MenuAnimPace reads it at each call, so
    // the change takes effect at once.
    QuorvexConfig.menuAnim = "off";
    EXPECT_FLOAT_EQ(MenuAnimPace(), 0.0f);
    QuorvexConfig.rocket = 0.8f;
    // Moving a single handling value off its default is enough to lose the stock state that
    // DefaultsReadCleanly checks.
    EXPECT_FALSE(IsStockHandling());
}

TEST(PlayerKeys, TheTenKeys) {
    // " Minimap " stands in the list to show that blanks around a key and its case are ignored,
    // since lines in the files may be written as "Name = Ada".
    for (const char* k : {"ailevel", "aiskill", "practicecar", "autobrake", "camera", "hints", "whatsnew", "title-replay",
                          "name", " Minimap "})
        EXPECT_TRUE(IsPlayerKey(k)) << k;
    // "names" guards against matching by prefix, as it begins with the real key "name".
    for (const char* k : {"speed-score", "track", "names", ""}) EXPECT_FALSE(IsPlayerKey(k)) << k;
}

// ---- the settings files ----

struct FilesFixture : ::testing::Test {
    // Supplies the folder and the environment that the settings files of these tests live in, so
    // each test starts with its own.
    TestMachine tm;
    void SetUp() override {
        InitSaveFile();
        DoneSaves();
        QuorvexConfig = tQuorvexConfig();
    }
    void TearDown() override {
        DoneSaves();
        DoneSaveFile();
    }
    // A fresh run: the set registered again from the environment.
    void NewRun() {
        // Needed after a test writes a file or sets a variable by hand, so that the next call
        // works from the new state and not from what the previous run had registered.
        DoneSaves();
        InitSaveFile();
    }
    // Drops the first line, which is the header in the files the game writes. A text without a
    // line feed comes back whole.
    std::string Body(const std::string& name) {
        std::string text = tm.folder.Read(name);
        size_t lf = text.find('\n');
        return lf == std::string::npos ? text : text.substr(lf + 1);
    }
    // Cuts at the first carriage return. A file with bare line feeds would come back whole and
    // fail the comparison, so this also checks that the header is written with CR LF.
    std::string Header(const std::string& name) {
        std::string text = tm.folder.Read(name);
        return text.substr(0, text.find('\r'));
    }
};

TEST_F(FilesFixture, OldConfigFilesAreBroughtUpToFormat) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;  // the body; "" when the file is left as it was
    };
    // The version in the header decides which conversions run. Without a header the file is format
    // 1 and all apply: music becomes musicdb, aiband and highres go, and wheels=medium beside
    // quality=high becomes high. At 0.9.12 music=0 is left alone but wheels=auto is still
    // converted, and at 0.9.16 only consent changes. Unknown keys such as ctrl stay, and so does a
    // second "# quorvex" line.
    const std::vector<Case> cases = {
        {"no header", "music=30\nsfx=x\naiband=3\nhighres=1\nwheels=medium\nquality=high\nconsent=yes\ncarstains=local\n",
         "musicdb=-6\r\nsfxdb=0\r\nwheels=high\r\nquality=high\r\nconsent=user-yes\r\nstaindetail=on\r\n"},
        {"new key kept", "musicdb=-9\nmusic=60\ncarstains=some\nctrl=x\n", "musicdb=-9\r\nctrl=x\r\n"},
        {"after 0.9.16", "# quorvex 0.9.16\nmusic=30\nconsent=no\n", "music=30\r\nconsent=user-no\r\n"},
        {"after 0.9.11", "# quorvex 0.9.12\nwheels=auto\nquality=HIGH\nhdres=1\nmusic=0\n",
         "wheels=high\r\nquality=HIGH\r\nmusic=0\r\n"},
        {"after 0.11.0", "# quorvex 0.11.1\nhighres=1\n# quorvex\n", "highres=1\r\n# quorvex\r\n"},
        {"0.9.10 itself", "# quorvex 0.9.10\nsfx=100\n", "sfxdb=0\r\n"},
        {"format 2 header", "# quorvex config 2 0.9.12\r\nwheels=medium\r\nquality=high\r\n",
         "wheels=high\r\nquality=high\r\n"},
        {"current", "# quorvex config 6 0.11.2\r\nmusic=30\r\n", ""},
    };
    for (const Case& c : cases) {
        NewRun();
        tm.folder.Write("config.ini", c.before);
        uint32_t first = LogLineCount();
        UpgradeSettingsFiles();
        // A file already in format 6 must stay the same byte for byte. Its old key music=30
        // remains too, because the upgrade goes by the header and not by the keys it finds.
        if (c.after.empty()) {
            EXPECT_EQ(tm.folder.Read("config.ini"), c.before) << c.name;
            continue;
        }
        EXPECT_EQ(Header("config.ini"), "# quorvex config 6 0.11.2") << c.name;
        // The inputs with bare line feeds come out with CR LF, and the old header line does not
        // reappear in the body.
        EXPECT_EQ(Body("config.ini"), c.after) << c.name;
        EXPECT_TRUE(Logged(LoggedSince(first), "config: config.ini brought up to format 6")) << c.name;
    }
    // An old header whose version cannot be read: the file is put aside.
    NewRun();
    tm.folder.Write("config.ini", "# quorvex 0.9.x\nai=1\n");
    UpgradeSettingsFiles();
    EXPECT_FALSE(tm.folder.Exists("config.ini"));
    EXPECT_TRUE(tm.folder.Exists("config.bad"));
    // prefs.ini without a header is format 1.
    NewRun();
    tm.folder.Write("prefs.ini", "# quorvex junk\ncamera=lead\n");
    UpgradeSettingsFiles();
    EXPECT_EQ(Header("prefs.ini"), "# quorvex prefs 2 0.11.2");
    // The unreadable first line gives way to the new header. An unreadable version is no reason to
    // put prefs.ini aside, as it is for config.ini.
    EXPECT_EQ(Body("prefs.ini"), "camera=lead\r\n");
}

TEST_F(FilesFixture, FormatGuessByGameVersion) {
    struct Case {
        const char* contents;
        int32_t format;
    };
    for (const Case& c : std::vector<Case>{{"", 1},
                                           {"ai=1\n", 1},
                                           {"# quorvex 0.9.9\n", 1},
                                           {"# quorvex 0.9.11\n", 1},
                                           {"# quorvex 0.9.11.1\n", 2},
                                           {"# quorvex 0.9.15\n", 2},
                                           {"# quorvex 0.10\n", 4},
                                           {"# quorvex 0.11.0\n", 4},
                                           {"# quorvex 1.0\n", 5},
                                           {"# quorvex 0.11.0 beta\n", -1}})
        EXPECT_EQ(ConfigFormatGuess(c.contents), c.format) << c.contents;
}

TEST_F(FilesFixture, PlayerKeysMoveToPrefs) {
    // The camera stands twice here and the name is written with a capital and blanks, to test
    // which duplicate counts and whether loosely written keys are recognised.
    tm.folder.Write("config.ini", "# quorvex config 6 0.11.2\r\ncamera=follow\r\ntrack=hill\r\nName = Ada\r\ncamera=locked\r\n");
    tm.folder.Write("prefs.ini", "# quorvex prefs 2 0.11.2\r\ncamera=lead\r\nhints=0\r\ncamera=lead\r\n");
    uint32_t first = LogLineCount();
    MovePlayerKeys();
    EXPECT_EQ(Body("config.ini"), "track=hill\r\n");
    // The last camera line of config.ini, locked, replaces the last one in prefs.ini, and the
    // earlier camera=lead stays above it. hints=0 is not touched, and the missing name is appended
    // exactly as it was written.
    EXPECT_EQ(Body("prefs.ini"), "camera=lead\r\nhints=0\r\ncamera=locked\r\nName = Ada\r\n");
    EXPECT_TRUE(Logged(LoggedSince(first), "config: the player's settings moved from config.ini to prefs.ini"));

    // Nothing to move: nothing is written.
    NewRun();
    tm.folder.Write("config.ini", "# quorvex config 6 0.11.2\r\ntrack=hill\r\n");
    // The file from the first part is removed, so the check below can tell whether the call
    // creates one.
    std::remove(tm.folder.File("prefs.ini").c_str());
    MovePlayerKeys();
    EXPECT_FALSE(tm.folder.Exists("prefs.ini"));

    // A prefs.ini of a newer game is left alone, and so is config.ini.
    NewRun();
    // If the name were taken out of config.ini while prefs.ini refuses it, the value would be
    // lost. Both files therefore have to stay as they are.
    std::string config = "# quorvex config 6 0.11.2\r\nname=Bo\r\n";
    tm.folder.Write("config.ini", config);
    tm.folder.Write("prefs.ini", "# quorvex prefs 9 0.20.0\r\nname=Al\r\n");
    MovePlayerKeys();
    EXPECT_EQ(tm.folder.Read("config.ini"), config);
    EXPECT_EQ(Body("prefs.ini"), "name=Al\r\n");
}

TEST_F(FilesFixture, WriteBackGoesToTheRightFile) {
    tm.machine().SetEnv("QUORVEX_SAVE", "save\\games");
    // practicecar is one of the player's keys and goes to prefs.ini. speed-score, saved below, is
    // not, and goes to config.ini in the same folder.
    EXPECT_TRUE(SaveSetting("practicecar", "van"));
    EXPECT_TRUE(tm.folder.Exists("save/games/prefs.ini"));
    EXPECT_FALSE(tm.folder.Exists("save/games/config.ini"));
    EXPECT_TRUE(SaveSetting("speed-score", "77"));
    EXPECT_EQ(Body("save/games/prefs.ini"), "practicecar=van\r\n");
    EXPECT_EQ(Body("save/games/config.ini"), "speed-score=77\r\n");
    // Existing lines are replaced, new keys appended, other lines kept.
    tm.folder.Write("save/games/config.ini", "# quorvex config 6 0.11.2\r\n# mine\r\nSpeed-Score = 1\r\nbpp=16\r\n");
    NewRun();
    // Keys and values are matched by position. One call can serve both files: the first two pairs
    // go to config.ini and the camera to prefs.ini.
    EXPECT_TRUE(WriteSettingLine({"speed-score", "speed-machine", "camera"}, {"80", "p200", "follow"}));
    // "Speed-Score = 1" is found despite its case and blanks, and is rewritten in place in the
    // plain key=value form. The comment and bpp keep their positions, and speed-machine goes to
    // the end.
    EXPECT_EQ(Body("save/games/config.ini"), "# mine\r\nspeed-score=80\r\nbpp=16\r\nspeed-machine=p200\r\n");
    EXPECT_EQ(Body("save/games/prefs.ini"), "practicecar=van\r\ncamera=follow\r\n");
    EXPECT_FALSE(tm.folder.Exists("config.ini"));  // the current folder's is not written

    // A file that must not be written is left as it is.
    std::string newer = "# quorvex prefs 5 0.30.0\r\nname=Al\r\n";
    tm.folder.Write("save/games/prefs.ini", newer);
    NewRun();
    // Format 5 is newer than the format 2 this game writes. The refusal is reported as false and
    // not thrown, so a caller has to look at the result.
    EXPECT_FALSE(SaveSetting("name", "Bo"));
    EXPECT_EQ(tm.folder.Read("save/games/prefs.ini"), newer);
}

TEST_F(FilesFixture, LayersWinInOrder) {
    // Lowest first: default, config.ini here, config.ini and prefs.ini of the save folder, the
    // variable, the command line.
    struct Case {
        // From here to env, each pointer is one layer, and nullptr means that the layer is absent
        // in that row.
        const char* name;
        const char* here;
        const char* saveConfig;
        const char* prefs;
        const char* env;
        tStrings args;
        int32_t lag;
        // given is true for any source above the default, while direct is true only for the
        // variable and the command line. The file layers are where the two differ.
        bool given, direct;
    };
    // Each of the first six rows adds one layer with a higher number to those before it, so the
    // result names the layer that won. The last row shows that the save folder counts without a
    // file in the current folder.
    const std::vector<Case> cases = {
        {"default", nullptr, nullptr, nullptr, nullptr, {}, 0, false, false},
        {"current folder", "lag=100", nullptr, nullptr, nullptr, {}, 100, true, false},
        {"save folder", "lag=100", "lag=200", nullptr, nullptr, {}, 200, true, false},
        {"prefs", "lag=100", "lag=200", "lag=300", nullptr, {}, 300, true, false},
        {"environment", "lag=100", "lag=200", "lag=300", "400", {}, 400, true, true},
        {"command line", "lag=100", "lag=200", "lag=300", "400", {"--lag=500"}, 500, true, true},
        {"only the save folder", nullptr, "lag=200", nullptr, nullptr, {}, 200, true, false},
    };
    const std::string header = "# quorvex config 6 0.11.2\r\n";
    for (const Case& c : cases) {
        // A machine of its own for each row keeps the files and variables of one row out of the
        // next. The save state is then prepared again in the same way as in SetUp.
        TestMachine run;
        InitSaveFile();
        DoneSaves();
        run.machine().SetEnv("QUORVEX_SAVE", "SAVE");
        // The variable's name is QVX_ followed by the switch in capitals.
        if (c.env) run.machine().SetEnv("QVX_LAG", c.env);
        if (c.here) run.folder.Write("config.ini", header + c.here + "\r\n");
        if (c.saveConfig) run.folder.Write("SAVE/config.ini", header + c.saveConfig + "\r\n");
        if (c.prefs) run.folder.Write("SAVE/prefs.ini", "# quorvex prefs 2 0.11.2\r\n" + std::string(c.prefs) + "\r\n");
        // The files are brought up to format first, then the player's keys are moved, and only
        // then does the parser read them. The headers here are current and lag is no player's key,
        // so neither step changes the values being compared.
        UpgradeSettingsFiles();
        MovePlayerKeys();
        tArgParser p{"quorvex", "", "the voxel racer", ""};
        // The sources may be added before the switches are declared, since the values are looked
        // up when the command line is parsed.
        AddSettingsSources(p);
        DeclareGameSwitches(p);
        ASSERT_EQ(p.ParseCommandLine(c.args), "") << c.name;
        EXPECT_EQ(p.GetInt("lag"), c.lag) << c.name;
        EXPECT_EQ(p.IsGiven("lag"), c.given) << c.name;
        EXPECT_EQ(p.IsGivenDirectly("lag"), c.direct) << c.name;
        // lag in prefs.ini is accepted without a warning, though the game itself would write it to
        // config.ini.
        EXPECT_TRUE(p.Warnings().empty()) << c.name;
    }
}

TEST_F(FilesFixture, BadLineIsWarnedWithItsFileAndLine) {
    tm.machine().SetEnv("QUORVEX_SAVE", "SAVE");
    tm.folder.Write("SAVE/config.ini", "# quorvex config 6 0.11.2\r\nai=2\r\nai is three\r\n");
    tArgParser p{"quorvex", "", "", ""};
    AddSettingsSources(p);
    DeclareGameSwitches(p);
    // A malformed line in a file is a warning and not an error of the parse, so the game can still
    // start.
    ASSERT_EQ(p.ParseCommandLine({}), "");
    EXPECT_EQ(p.Warnings(), tStrings{"SAVE\\config.ini line 3 is not key=value"});
    // The good line before the malformed one still counts.
    EXPECT_EQ(p.GetInt("ai"), 2);
}

}  // namespace
