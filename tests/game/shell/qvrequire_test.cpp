// The requirement check: its rows from what the probes found, the VESA probe on the virtual
// cards, the refusal advice, the speed check's saved score; and whole runs of the game on each
// machine the check refuses or advises, with what they log, show and end with.
#include <gtest/gtest.h>

#include <map>

#include "engine/core/vemachine.h"
#include "engine/core/vesavefile.h"
#include "engine/core/veprobes.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvrequire.h"
#include "game/shell/qvsaves.h"
#include "support/testmachine.h"

using testing_support::RunProgram;
using testing_support::ScratchFolder;
using testing_support::TestMachine;

namespace {

// Each row is built from a hand-filled probe, so no machine is needed. A row carries the text of
// what was found, whether that is enough, and a detail saying what is needed.
TEST(Require, RowsSayWhatWasFoundAndWhatIsNeeded) {
    // The two processors differ in every field the rows read, so one serves the passing rows and
    // the other the failing ones.
    tCpuProbe mmx{true, true, true, true, 5, 4, "GenuineIntel", "Pentium MMX"};
    tCpuProbe noFpu{false, false, false, false, 4, 0, "", "486"};
    tVideoProbe card{true, 0x0200, 4096, "Virtual VGA", true, false, 320, 240, 32};
    // Each copy of the good card is spoilt in one field, so the row has to name that fault and no
    // other.
    tVideoProbe small = card, noMode = card, noLinear = card, unnamed = card;
    small.memoryKB = 512;
    noMode.width = 0;
    noLinear.linear = false;
    unnamed.oem.clear();
    // Declarators are initialised from left to right, so sb16 is complete when noHigh and pro copy
    // it. The card called none sets only a port, which its row still has to name.
    tSoundProbe sb16{"A220 I5 D1 H5", 0x220, true, 4, 5, 5, 5}, noHigh = sb16, pro = sb16, none;
    noHigh.highDma = 0;
    pro.dspMajor = 3;
    pro.dspMinor = 2;
    none.port = 0x240;
    struct Case {
        const char* name;
        tCheck row;
        const char* value;
        bool ok;
    };
    // The edges matter here. 41943040 bytes is exactly 40 MB and passes, while one byte less fails
    // although both print as 40.0 MB, so the check compares bytes and not the rounded text. In the
    // same way 512 KB prints as 0 MB. A clock of 0 leaves the MHz out of the processor's text.
    const Case cases[] = {
        {"processor", ProcessorCheck(mmx, 233), "Pentium MMX, 233 MHz", true},
        {"no clock, no fpu", ProcessorCheck(noFpu, 0), "486, no FPU", false},
        {"mmx", MmxCheck(mmx, ekNone), "yes", true},
        {"no mmx", MmxCheck(noFpu, ekNone), "no", false},
        {"memory", MemoryCheck(41943040, 67108864), "40.0 MB free of 64.0 MB", true},
        {"short of memory", MemoryCheck(41943039, 67108864), "40.0 MB free of 64.0 MB", false},
        {"video", VideoCheck(card), "Virtual VGA, 4 MB: 320x240 at 32 bits", true},
        {"plain vga", VideoCheck(tVideoProbe{}), "no VESA BIOS (a plain VGA card)", false},
        {"small card", VideoCheck(small), "Virtual VGA, 0 MB, under 1 MB of video memory", false},
        {"no mode", VideoCheck(noMode), "Virtual VGA, 4 MB, no 320-wide mode in 15 to 32 bits", false},
        {"no lfb", VideoCheck(noLinear), "Virtual VGA, 4 MB, no linear framebuffer", false},
        {"unnamed", VideoCheck(unnamed), "VESA card, 4 MB: 320x240 at 32 bits", true},
        {"sb16", SoundCheck(sb16, false), "Sound Blaster 16 (DSP 4.05) at 220h, IRQ 5, DMA 5", true},
        {"no 16-bit dma", SoundCheck(noHigh, false), "Sound Blaster 16 (DSP 4.05) at 220h, no 16-bit DMA channel", false},
        {"pro", SoundCheck(pro, false), "Sound Blaster Pro or compatible (DSP 3.02) at 220h", false},
        {"no card", SoundCheck(none, false), "no Sound Blaster at 240h", false},
        {"sound off", SoundCheck(none, true), "off (--nosound)", true},
        {"speed", SpeedCheck(80, 95), "scores 80", false},
    };
    // EXPECT lets the loop go on after a failure, and the case name tells which row was wrong.
    for (const Case& c : cases) {
        EXPECT_EQ(c.row.value, c.value) << c.name;
        EXPECT_EQ(c.row.ok, c.ok) << c.name;
    }
    // The detail depends on the emulator: under DOSBox Staging it points to the advice printed
    // below the rows, and with no emulator known it names the ones that have MMX.
    EXPECT_EQ(MmxCheck(noFpu, ekStaging).detail, "needs MMX: see below");
    EXPECT_EQ(MmxCheck(noFpu, ekNone).detail, "needs MMX: DOSBox Staging (cputype=pentium_mmx) or DOSBox-X");
    // The detail quotes the floor passed as the second argument, not the score reached.
    EXPECT_EQ(SpeedCheck(80, 95).detail, "needs a score of 95 (a Pentium MMX 200 scores 200)");
}

// The score ranks the modes a card offers, and 0 means the mode cannot be used.
TEST(Require, ModesScoreByDepthMemoryAndHeight) {
    struct Case {
        uint16_t w, h;
        uint8_t bits;
        uint32_t kb;
        int32_t score;
    };
    // In these cases height outweighs depth: each 320x240 mode scores at least 5, and no 320x200
    // mode more than 2. Memory changes the order of depths: with 4096 KB, 32 bits scores 7 against
    // 6 for 16 bits, but with 1024 KB the 16-bit mode rises to 7. The last three score 0 for 8-bit
    // depth, a height of 400 and a width of 640.
    const Case cases[] = {
        {320, 240, 16, 4096, 6}, {320, 200, 16, 4096, 2}, {320, 240, 16, 1024, 7}, {320, 240, 32, 4096, 7},
        {320, 200, 32, 1024, 2}, {320, 200, 15, 4096, 1}, {320, 240, 24, 4096, 5}, {320, 200, 8, 4096, 0},
        {320, 400, 16, 4096, 0}, {640, 480, 16, 4096, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VesaModeScore(c.w, c.h, c.bits, c.kb), c.score) << c.w << "x" << c.h << "x" << int(c.bits);
}

// This runs the probe against whole virtual cards, where the test before it checks the scoring by
// itself.
TEST(Require, VesaProbeFindsTheBestModeOfEachCard) {
    struct Case {
        const char* name;
        pc::VideoProfile card;
        bool present;
        uint32_t kb;
        uint16_t w, h, bits;
        bool linear, virge;
    };
    // Both modes have the same depth, so only the height can decide between them; by the scores
    // above, 320x240 gets 6 and 320x200 gets 2.
    pc::VideoProfile only16;
    only16.modes = {{0x10E, 320, 200, 16}, {0x141, 320, 240, 16}};
    // The numbers after the presence flag are the memory in KB and the width, height and depth of
    // the mode chosen. For a plain VGA card they all stay 0.
    const Case cases[] = {
        {"default", pc::VideoProfile{}, true, 4096, 320, 240, 32, true, false},
        {"both 16-bit heights", only16, true, 4096, 320, 240, 16, true, false},
        {"plain vga", pc::VideoProfile::PlainVga(), false, 0, 0, 0, 0, false, false},
        {"trio, vbe 1.2 on pci", pc::VideoProfile::S3Trio(), true, 2048, 320, 200, 32, true, false},
        // No 320-wide mode: the streams processor's surface, linear as its 640 x 480 x 8 mode.
        {"virge", pc::VideoProfile::S3Virge(), true, 4096, 320, 240, 32, true, true},
    };
    for (const Case& c : cases) {
        // ProbeVesa is handed no machine, so this one has to exist before the call and stay alive
        // until the probe is done.
        TestMachine m(pc::Profile::WithVideo(c.card));
        // A new result for each card, so nothing found on the card before can carry over.
        tVideoProbe p;
        ProbeVesa(p);
        EXPECT_EQ(p.present, c.present) << c.name;
        EXPECT_EQ(p.memoryKB, c.kb) << c.name;
        EXPECT_EQ(p.width, c.w) << c.name;
        EXPECT_EQ(p.height, c.h) << c.name;
        EXPECT_EQ(p.bits, c.bits) << c.name;
        EXPECT_EQ(p.linear, c.linear) << c.name;
        // The flag tells the streams processor's surface from an ordinary mode, since the size,
        // depth and linear values equal those of the default card.
        EXPECT_EQ(p.s3Virge, c.virge) << c.name;
    }
}

TEST(Require, AdviceFitsTheEmulator) {
    // Joins the advice into one string for a single comparison. A line flagged white gets a star
    // in front, so the highlighting is checked along with the words.
    auto text = [](tEmulatorKind kind, bool mmx, bool sound) {
        std::string s;
        for (const tAdviceLine& l : RefusalAdvice(kind, mmx, sound)) s += (l.white ? "*" : "") + l.text + "\n";
        return s;
    };
    // Sound is passed as true here and the text holds the --nosound line; the DOSBox-X case below
    // passes false and has no such line.
    EXPECT_EQ(text(ekNone, true, true),
              "Quorvex needs a Pentium MMX 166 or faster, 64 MB of RAM, a video\n"
              "card with VESA hi-colour or true-colour modes and a Sound Blaster 16 or compatible.\n\n"
              "To play without sound:        QUORVEX --nosound\n"
              "To try anyway, unsupported:   QUORVEX --force   (skips every check; may crash)\n\n"
              "Support for more hardware may come in a later version.\n");
    // With MMX off, the heading changes from setting up to turning on, and the two config lines
    // become white.
    EXPECT_EQ(text(ekDOSBoxX, false, false),
              "You seem to be using DOSBox-X, with MMX off. Turn it on with:\n"
              "*  [cpu]     cputype=pentium_mmx   cycles=max\n*  [dosbox]  memsize=64\n\n"
              "To try anyway, unsupported:   QUORVEX --force   (skips every check; may crash)\n");
    // For the other emulators only the lines that differ are compared. DOSBox Staging is told
    // cpu_cycles where DOSBox-X is told cycles, so the two configs cannot be swapped.
    EXPECT_EQ(RefusalAdvice(ekStaging, true, false)[0].text, "You seem to be using DOSBox Staging. Set it up with this config:");
    EXPECT_EQ(RefusalAdvice(ekStaging, false, false)[0].text, "You seem to be using DOSBox Staging, with MMX off. Turn it on with:");
    EXPECT_EQ(RefusalAdvice(ekStaging, true, false)[1].text, "  [cpu]     cputype=pentium_mmx   cpu_cycles=max");
    // Plain DOSBox has no MMX to turn on, so its heading sends the player to another emulator.
    EXPECT_EQ(RefusalAdvice(ekDOSBox, false, false)[0].text, "You seem to be using DOSBox, which has no MMX. Try DOSBox Staging with:");
}

// The saved score stands for the machine it was taken on; another machine text measures again.
TEST(Require, SpeedCheckKeepsItsScoreForItsMachine) {
    // The steps below build on each other: each one starts from the score, machine text and run
    // count the step before has left.
    TestMachine m;
    InitSaveFile();
    DoneSaves();
    // QuorvexConfig is global, so it is copied here and put back at the end to keep the later
    // tests from seeing these settings.
    tQuorvexConfig saved = QuorvexConfig;
    // Static, so that the lambda can count its calls without a capture.
    static int runs;
    // Set apart from the declaration, because a static keeps its value when the test is repeated
    // in one process.
    runs = 0;
    auto bench = []() -> int32_t {
        runs++;
        return 150;
    };
    // With auto, the benchmark runs only when the saved machine text differs from the present one.
    // Here they match, so the 120 stays and the benchmark is never called.
    QuorvexConfig.speedCheck = "auto";
    QuorvexConfig.speedMachine = SpeedMachineText();
    QuorvexConfig.speedScore = 120;
    RunSpeedCheck(bench);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(QuorvexConfig.speedScore, 120);
    // A foreign machine text makes the 120 worthless: the benchmark runs once, and its 150 is
    // stored together with the present machine's text.
    QuorvexConfig.speedMachine = "another machine";
    RunSpeedCheck(bench);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(QuorvexConfig.speedScore, 150);
    EXPECT_EQ(QuorvexConfig.speedMachine, SpeedMachineText());
    // The saved text matches again by now, so this second run shows that on measures regardless of
    // it.
    QuorvexConfig.speedCheck = "on";
    RunSpeedCheck(bench);
    EXPECT_EQ(runs, 2);
    // With off the count stays at 2, so nothing is measured.
    QuorvexConfig.speedCheck = "off";
    RunSpeedCheck(bench);
    EXPECT_EQ(runs, 2);
    // A score under the floor goes ahead with --force, warned.
    QuorvexConfig.speedCheck = "on";
    // Needed before the low score below, which is under the floor of 95.
    QuorvexConfig.force = true;
    testing_support::tLogMark mark;
    // A benchmark of its own that returns 60 and leaves the run count alone.
    RunSpeedCheck([]() -> int32_t { return 60; });
    EXPECT_TRUE(mark.Has("speed check: score 60, under the 95 Quorvex needs: going ahead (--force)")) << mark.Text();
    // A score under the floor is written to the settings file like any other.
    EXPECT_NE(m.folder.Read("config.ini").find("speed-score=60\r\n"), std::string::npos);
    QuorvexConfig = saved;
    DoneSaves();
    DoneSaveFile();
}

// Whole runs on each machine: the exit code, lines the log must hold and lines the screen must
// show (the log is opened after the processor's check, so a processor refused there logs nothing).
TEST(Require, EachMachineIsRefusedOrAdvisedAsItShouldBe) {
    // The exit code does more than get compared: further down it also decides whether keys are
    // scripted to leave the menu, and whether the farewell text must be missing.
    struct Case {
        const char* machine;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> logged;
        std::vector<std::string> shown;
    };
    const std::string kForce = "To try anyway, unsupported:   QUORVEX --force   (skips every check; may crash)";
    // The expected lines are fragments searched for anywhere in the log or output. Values that
    // vary from run to run, such as the measured score or the free memory, are left out by ending
    // a fragment before them and starting another after them. An empty list checks nothing, as for
    // the processors refused before the log opens.
    const std::vector<Case> cases = {
        {"default", {}, 0,
         {"platform: DOS 6.22", "DPMI Version: 0.90", "machine: OK Processor: Pentium MMX, 233 MHz", "machine: OK MMX: yes",
          "machine: OK Memory: ", "machine: OK Video: Quorvex Virtual VGA, 4 MB: 320x240 at 32 bits",
          "machine: OK Sound: Sound Blaster 16 (DSP 4.05) at 220h, IRQ 5, DMA 5"},
         {"Thanks for playing."}},
        // A race sets the game's mode, so the speed check measures; the slow machine is refused.
        {"default", {"--race=track11"}, 0, {"speed check: score ", ", floor 95, on DOS 6.22, Pentium MMX, 230 MHz"}, {}},
        {"slow", {"--race=track11"}, 1, {"speed check: score ", "machine: NO Speed: scores "},
         {"  NO  Speed      scores ", "needs a score of 95 (a Pentium MMX 200 scores 200)"}},
        {"nommx", {}, 1, {}, {"QUORVEX\n", "  NO  MMX        no\n", "Quorvex needs a Pentium MMX 166", kForce}},
        {"nommx", {"--force"}, 0,
         {"this program needs an MMX processor", "machine: NO MMX: no -- going ahead (--force)",
          "machine: OK Processor: Pentium, 133 MHz"},
         {"Thanks for playing."}},
        {"ram8", {}, 1,
         {"machine: NO Memory: ", " -- needs 64 MB of RAM, with 40 MB of it free", "machine: refused"},
         {"QUORVEX 0.11.2\n", "  NO  Memory     ", "Support for more hardware may come in a later version."}},
        {"ram16", {"--force-low-ram"}, 0, {"machine: NO Memory: ", "free of 16.0 MB -- going ahead (--force)"}, {}},
        {"nosound", {}, 1,
         {"machine: NO Sound: no Sound Blaster at 220h -- needs a Sound Blaster 16 or compatible"},
         {"To play without sound:        QUORVEX --nosound", kForce}},
        {"nosound", {"--nosound"}, 0, {"machine: OK Sound: off (--nosound)"}, {}},
        {"nosound", {"--force"}, 0,
         {"machine: NO Sound: no Sound Blaster at 220h -- going ahead (--force)",
          "machine: sound off, --force with a card the game cannot drive"},
         {}},
        {"vram512", {}, 1, {"machine: NO Video: Quorvex Virtual VGA 512K, 0 MB, under 1 MB of video memory"}, {}},
        {"win98", {}, 0, {"platform: Windows 98, DOS 7.10"}, {}},
        {"dosbox", {}, 1, {},
         {"You seem to be using DOSBox, which has no MMX. Try DOSBox Staging with:",
          "  [cpu]     cputype=pentium_mmx   cpu_cycles=max\n  [dosbox]  memsize=64\n"}},
        {"staging", {}, 1, {"platform: DOSBox, DOS 5.00", "machine: NO Memory: "},
         {"You seem to be using DOSBox Staging. Set it up with this config:", "cpu_cycles=max"}},
        {"dosboxx", {}, 0, {"platform: DOSBox-X 2024.03.01, DOS 5.00", "machine: OK Memory: "}, {}},
        {"jsdos", {}, 1, {"platform: js-dos, DOS 5.00", "machine: refused"},
         {"You seem to be using DOSBox-X. Set it up with this config:", "  [cpu]     cputype=pentium_mmx   cycles=max"}},
    };
    // Each case starts the real program as a process of its own, so no global state passes between
    // cases.
    for (const Case& c : cases) {
        // A new folder for each case, so a log, settings file or saved speed score from an earlier
        // run cannot affect this one.
        ScratchFolder dir;
        testing_support::LinkGameResources(dir);
        // The machine to imitate is chosen through the environment, since the program runs outside
        // this process.
        std::map<std::string, std::string> env = {{"QUORVEX_MACHINE", c.machine}, {"QUORVEX_CLOCK", "stepped"}};
        // A race that starts is left at once (the slow machine never gets there: a key would
        // only stop its benchmark).
        if (std::string(c.machine) == "default" && !c.args.empty()) {
            // Each line is a time, a key and its new state, and every press is released 0.05
            // later. Escape comes first, then three steps down and Enter.
            dir.Write("keys.txt", "0.5 esc down\n0.55 esc up\n0.7 down down\n0.75 down up\n0.9 down down\n"
                                  "0.95 down up\n1.1 down down\n1.15 down up\n1.3 enter down\n1.35 enter up\n");
            // The slow machine matches neither branch, as its name is not default and its exit
            // code is 1, so it runs without any scripted keys.
            env.emplace("QUORVEX_KEYS", dir.File("keys.txt"));
        } else if (c.exitCode == 0) {
            // A run the machine check lets through goes on to the menu, and leaves from it.
            env.emplace("QUORVEX_KEYS", testing_support::MenuQuitEnv(dir).at("QUORVEX_KEYS"));
        }
        auto r = RunProgram(QUORVEX_EXE, c.args, dir.path(), env);
        // Names the case by machine and first argument, because several cases share a machine.
        std::string name = std::string(c.machine) + (c.args.empty() ? "" : " " + c.args[0]);
        EXPECT_EQ(r.exitCode, c.exitCode) << name << "\n" << r.out << r.err;
        // A program refused early leaves no log. It is then read as empty, so a line wrongly
        // expected in it fails as not found, instead of the read itself failing.
        std::string log = dir.Exists("quorvex.log") ? dir.Read("quorvex.log") : "";
        for (const std::string& line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << name << ": " << line << "\n" << log;
        for (const std::string& line : c.shown) EXPECT_NE(r.out.find(line), std::string::npos) << name << ": " << line << "\n" << r.out;
        // A refused run has to end before the normal farewell, which would mean the game had
        // started after all.
        if (c.exitCode == 1) {
            EXPECT_EQ(r.out.find("Thanks for playing."), std::string::npos) << name;
        }
    }
}

}  // namespace
