// The start procedure's switch handling, run as the real program in a subprocess: the help,
// command-line errors and their exit codes, and the settings files layered in.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/testmachine.h"

using testing_support::RunProgram;
using testing_support::ScratchFolder;

namespace {

size_t CountLines(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

TEST(Start, HelpPrintsTheWholeTableBySections) {
    ScratchFolder dir;
    auto r = RunProgram(QUORVEX_EXE, {"--help"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.rfind("quorvex -- the voxel racer\nusage: quorvex [switches]\n", 0), 0u) << r.out.substr(0, 200);
    size_t at = 0;
    for (const char* section : {"\nRace\n", "\nDisplay\n", "\nSound\n", "\nNetwork race\n", "\nRecording and replay\n",
                                "\nMachine\n", "\nDebug\n", "\nControls\n", "\nSimulate\n"}) {
        size_t next = r.out.find(section, at);
        ASSERT_NE(next, std::string::npos) << section;
        at = next;
    }
    // A switch of each declaring unit, and no hidden one.
    for (const char* name : {"--track ", "--mixer-machine", "--nosound", "--log ", "--frametimes", "--key-steer-left",
                             "--joy-mute", "--stick-rest", "--pace"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
    for (const char* name : {"--roll", "--kov", "--fennimo"}) EXPECT_EQ(r.out.find(name), std::string::npos) << name;
    // The help ends the program before the banner or the exit screen.
    EXPECT_EQ(r.out.find("Thanks for playing."), std::string::npos);
    EXPECT_EQ(dir.Read("quorvex.log").find("Starting QUORVEX"), std::string::npos);
}

// A switch's help, its wrapped lines joined: the text after its name and default.
std::string HelpOf(const std::string& help, const std::string& name) {
    size_t at = help.find("  --" + name + " ");
    if (at == std::string::npos) return "";
    size_t end = help.find("\n  --", at + 1);
    std::string entry = help.substr(at, end == std::string::npos ? std::string::npos : end - at), text;
    bool blank = false;
    for (char c : entry) {
        if (c == ' ' || c == '\n') {
            blank = !text.empty();
            continue;
        }
        if (blank) text += ' ';
        blank = false;
        text += c;
    }
    return text;
}

// The help says what a setting does: the wheels are baked views only at low; medium and high
// draw the wheel models, high the player's own tyres too.
TEST(Start, HelpSaysWhatTheWheelsSettingDoes) {
    ScratchFolder dir;
    auto r = RunProgram(QUORVEX_EXE, {"--help"}, dir.path());
    EXPECT_EQ(HelpOf(r.out, "wheels"),
              "--wheels medium low | medium | high: every wheel drawn from views baked before the race; every wheel "
              "drawn from its model; or as medium, with the player's tyres their own voxels at twice the detail, "
              "stained by what they roll through")
        << r.out;
}

TEST(Start, CommandLineErrorsEndWithCodeTwo) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        const char* line;
    };
    const std::vector<Case> cases = {
        {{"--nosuch"}, {}, "Error: unknown switch \"--nosuch\"\n"},
        {{"--laps=abc"}, {}, "Error: --laps needs a number\n"},
        {{"--ai=9"}, {}, "Error: --ai must be between 0 and 3\n"},
        {{"--debug=1"}, {}, "Error: --debug takes no value\n"},
        {{"--track"}, {}, "Error: --track expects a value\n"},
        {{}, {{"QVX_LAG", "far"}}, "Error: QVX_LAG needs a number\n"},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        auto r = RunProgram(QUORVEX_EXE, c.args, dir.path(), c.env);
        EXPECT_EQ(r.exitCode, 2) << c.line << r.out;
        EXPECT_EQ(r.out, c.line);
        EXPECT_EQ(CountLines(r.out), 1u);
        std::string log = dir.Read("quorvex.log");
        std::string message = std::string(c.line).substr(7);
        message.pop_back();
        EXPECT_NE(log.find(message), std::string::npos) << log;
    }
}

// --debug echoes the log on the console from the info level on; without it only warnings and
// errors reach the console.
TEST(Start, DebugEchoesTheLogOnTheConsole) {
    struct Case {
        std::vector<std::string> args;
        bool echoed;
    };
    for (const Case& c : {Case{{}, false}, Case{{"--debug"}, true}}) {
        ScratchFolder dir;
        testing_support::LinkGameResources(dir);
        auto r = RunProgram(QUORVEX_EXE, c.args, dir.path(), testing_support::MenuQuitEnv(dir));
        EXPECT_EQ(r.exitCode, 0) << r.out;
        for (const char* line : {"Starting QUORVEX v0.11.2\n", "platform: DOS 6.22\n"})
            EXPECT_EQ(r.out.find(line) != std::string::npos, c.echoed) << line << r.out;
        EXPECT_NE(r.out.find("Thanks for playing."), std::string::npos) << r.out;
    }
}

// A folder to start the game in, the sample assets under res\ unless told otherwise, and a
// key script that leaves a race at once should one start after all.
struct StartFolder {
    ScratchFolder dir;
    explicit StartFolder(bool assets = true) {
        if (assets) std::filesystem::create_symlink(QUORVEX_RES, dir.File("res"));
        dir.Write("keys.txt", "0.5 esc down\n0.55 esc up\n0.7 down down\n0.75 down up\n0.9 down down\n"
                              "0.95 down up\n1.1 down down\n1.15 down up\n1.3 enter down\n1.35 enter up\n");
    }
    testing_support::RunResult Run(const std::vector<std::string>& args) const {
        return RunProgram(QUORVEX_EXE, args, dir.path(),
                          {{"QUORVEX_CLOCK", "stepped"}, {"QUORVEX_KEYS", dir.File("keys.txt")}});
    }
    // The folder as the game's DOS names it.
    std::string DosPath(const std::string& name) const {
        std::string p = "C:" + dir.path() + "/" + name;
        for (char& c : p)
            if (c == '/') c = '\\';
        return p;
    }
};

// Every mistake of the user's in a setting ends the start with one line that names the switch
// and what it takes, and exit code 2: never the crash screen.
TEST(Start, BadSettingValuesOnTheCommandLineStopTheStart) {
    struct Case {
        std::vector<std::string> args;
        std::string line;     // the whole output, one line
        bool prefix = false;  // the line only begins so (it lists what the sample assets hold)
        bool assets = true;
    };
    const char* const kSkillsCount = "Error: --skills needs 1 to 5 cars, one percent each: --skills=90,85,80";
    const std::string kTracks = "; the tracks are brook, canyon, dunes, harbour, mesa, ridge, ring, track11";
    const std::string kPlain = "'s name: a plain name, with no folder, drive or \"..\" in it";
    const std::vector<Case> cases = {
        {{"--bpp=7"}, "Error: --bpp must be 8, 15, 16, 24 or 32, or 0 for auto"},
        {{"--camera=orbit"}, "Error: --camera must be locked, follow or lead"},
        {{"--quality=ultra"}, "Error: --quality must be low, medium, high or custom"},
        {{"--record=sometimes"}, "Error: --record must be standard, full, off or a step count 1..255"},
        {{"--race=track11", "--ailevel=expert"}, "Error: --ailevel must be rookie, amateur, pro or ace"},
        {{"--race=track11", "--at=12"}, "Error: --at needs x,y[,deg]"},
        {{"--menutrace=m.csv"}, "Error: --menutrace needs a headless run"},
        {{"--jitter=j.csv"}, "Error: --jitter needs a headless run with --frames"},
        {{"--results-bench"}, "Error: --results-bench needs --frames and a local race"},
        {{"--results-bench", "--frames=30", "--net=host"}, "Error: --results-bench needs --frames and a local race"},
        // The headless simulation's switches.
        {{"--simulate", "--skills=abc"}, "Error: --skills: \"abc\" is not a percent, 0..100"},
        {{"--simulate", "--skills=90,101"}, "Error: --skills: \"101\" is not a percent, 0..100"},
        {{"--simulate", "--skills=90,85,80,75,70,65"}, kSkillsCount},
        {{"--simulate"}, kSkillsCount},
        {{"--simulate", "--skills=90", "--lines=none.lvl"}, "Error: --lines: no \"none.lvl\""},
        {{"--simulate", "--skills=90", "--grid=bogus"}, "Error: --grid: no car \"bogus\"; the cars are ", true},
        {{"--simulate=", "--skills=90"}, "Error: --simulate needs a file's name for the laps: --simulate=laps.csv"},
        {{"--simulate", "--skills=90", "--track=bogus"}, "Error: --track: no track \"bogus\"" + kTracks},
        // Tracks, cars and recordings by plain name only.
        {{"--race="}, "Error: --race needs a track's name"},
        {{"--track="}, "Error: --track needs a track's name"},
        {{"--race=bogus"}, "Error: --race: no track \"bogus\"" + kTracks},
        {{"--track=bogus", "--skip-title"}, "Error: --track: no track \"bogus\"" + kTracks},
        {{"--race=../../../zz"}, "Error: --race: \"../../../zz\" is not a track" + kPlain},
        {{"--practicecar=../../hatch"}, "Error: --practicecar: \"../../hatch\" is not a car" + kPlain},
        {{"--replay=../../x"},
         "Error: --replay: \"../../x\" is not a recording's name: a name inside this folder, with no drive, "
         "leading \"\\\" or \"..\" in it"},
        // The controls.
        {{"--stick-rest=0.9"}, "Error: --stick-rest must be 0 to 0.5"},
        {{"--joystick=maybe"}, "Error: --joystick must be on or off"},
        {{"--key-brake=nokey"}, "Error: --key-brake: no key called \"nokey\""},
        {{"--key-steer-left=a", "--key-accelerate=a"}, "Error: --key-steer-left and --key-accelerate are both a"},
        // Started where the assets are not.
        {{"--race=track11"}, "Error: cannot find the game's assets: no data\\cars.dat in ", true, false},
    };
    for (const Case& c : cases) {
        StartFolder folder(c.assets);
        auto r = folder.Run(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.line << "\n" << r.out;
        EXPECT_EQ(CountLines(r.out), 1u) << r.out;
        if (c.prefix) {
            EXPECT_EQ(r.out.rfind(c.line, 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, c.line + "\n");
        }
        EXPECT_EQ(r.out.find("An error has occured"), std::string::npos) << r.out;
    }
    // Where the assets were looked for, and how to start the game instead.
    StartFolder empty(false);
    EXPECT_EQ(empty.Run({"--simulate", "--skills=90"}).out,
              "Error: cannot find the game's assets: no data\\cars.dat in " + empty.DosPath("res") +
                  "; start quorvex from build/, where the build makes them, or name their folder with --res\n");
}

// The host's own variables: a mistyped one stops the run with one line, before anything runs.
TEST(Start, BadHostVariablesStopTheRun) {
    StartFolder folder;
    const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
        {{{"QUORVEX_CLOCK", "bogus"}}, "QUORVEX_CLOCK=bogus: want stepped or real"},
        {{{"QUORVEX_CLOCK", "stepped"}, {"QUORVEX_SHOTS", "DIR:abc"}}, "QUORVEX_SHOTS=DIR:abc: want DIR or DIR:N"},
        {{{"QUORVEX_MACHINE", "s3"}},
         "QUORVEX_MACHINE=s3: want one of default, s3trio, s3virge, nommx, ram8, ram16, slow, nosound, vram512, "
         "win98, dosbox, staging, dosboxx, jsdos"},
    };
    for (const auto& [env, line] : cases) {
        std::map<std::string, std::string> all = env;
        all.emplace("QUORVEX_HOST", "headless");
        auto r = RunProgram(QUORVEX_EXE, {"--race=track11"}, folder.dir.path(), all);
        EXPECT_EQ(r.exitCode, 2) << line;
        EXPECT_EQ(r.err, line + "\n") << r.out;
        EXPECT_FALSE(std::filesystem::exists(folder.dir.File("DIR:abc")));
    }
}

// A settings file's value that would stop the start names the file and its line: a track or
// an asset folder that is not there stops it; an empty one falls back to its default, warned.
TEST(Start, SettingsFileMistakesNameTheirFileAndLine) {
    StartFolder folder;
    folder.dir.Write("config.ini", "track=bogus\n");
    auto r = folder.Run({"--skip-title"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "Error: --track: no track \"bogus\" (track= at config.ini line 2); the tracks are brook, canyon, dunes, harbour, mesa, ridge, ring, track11\n");

    folder.dir.Write("config.ini", "res=nowhere\n");
    r = folder.Run({"--skip-title"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "Error: cannot find the game's assets: no data\\cars.dat in " + folder.DosPath("nowhere") +
                         " (res= at config.ini line 2); start quorvex from build/, where the build makes them, or "
                         "name their folder with --res\n");

    // Started at the splash and left from the menu.
    folder.dir.Write("config.ini", "track=\nres=\n");
    r = RunProgram(QUORVEX_EXE, {"--nosound"}, folder.dir.path(), testing_support::MenuQuitEnv(folder.dir));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("settings: config.ini line 2: --track needs a track's name, so its default\n"
                          "settings: config.ini line 3: --res needs a folder's name, so its default\n",
                          0),
              0u)
        << r.out;
}

TEST(Start, AssetFolderComesFromRes) {
    ScratchFolder dir;
    testing_support::LinkGameResources(dir, "art");
    std::string img;
    for (int i = 0; i < 2000; i++) img += "*\x07";
    dir.Write("art/outro.bin", img);
    auto r = RunProgram(QUORVEX_EXE, {"--res=art"}, dir.path(), testing_support::MenuQuitEnv(dir));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find("Thanks for playing."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("QUORVEX  v0.11.2"), std::string::npos);
}

TEST(Start, SettingsFilesAreUpgradedAndTheirBadLinesSkipped) {
    ScratchFolder dir;
    testing_support::LinkGameResources(dir);
    dir.Write("save/config.ini", "music=30\ncamera=follow\nai=9\nbpp=7\n");
    std::map<std::string, std::string> env = testing_support::MenuQuitEnv(dir);
    env.emplace("QUORVEX_SAVE", "save");
    auto r = RunProgram(QUORVEX_EXE, {}, dir.path(), env);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // The start set the mode, so the speed check measured and keeps its score after the lines.
    std::string config = dir.Read("save/config.ini");
    const std::string upgraded = "# quorvex config 6 0.11.2\r\nmusicdb=-6\r\nai=9\r\nbpp=7\r\n";
    EXPECT_EQ(config.substr(0, upgraded.size()), upgraded) << config;
    EXPECT_NE(config.find("\r\nspeed-score="), std::string::npos) << config;
    EXPECT_EQ(dir.Read("save/prefs.ini"), "# quorvex prefs 2 0.11.2\r\ncamera=follow\r\n");
    std::string log = dir.Read("quorvex.log");
    for (const char* line : {"config: save\\config.ini brought up to format 6",
                             "config: the player's settings moved from save\\config.ini to save\\prefs.ini",
                             "settings: save\\config.ini line 3: ai must be between 0 and 3, skipped",
                             "settings: save\\config.ini line 4: --bpp must be 8, 15, 16, 24 or 32, or 0 for auto, so its default"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// --results-bench with --frames races under the autopilot with the race-over overlay up and
// ends the program after that many frames.
TEST(Start, TheResultsBenchEndsAfterItsFrames) {
    StartFolder folder;
    auto r = RunProgram(QUORVEX_EXE, {"--race=track11", "--results-bench", "--frames=40"}, folder.dir.path(),
                        {{"QUORVEX_CLOCK", "stepped"}});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(folder.dir.Read("quorvex.log").find("results bench: 40 frames"), std::string::npos);
}

}  // namespace
