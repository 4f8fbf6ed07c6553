// The start procedure's switch handling, run as the real program in a subprocess: the help,
// command-line errors and their exit codes, and the settings files layered in.
#include <gtest/gtest.h>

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
        {{}, {{"QVX_NET_STAY", "perhaps"}}, "Error: QVX_NET_STAY: net-stay is true, false, 1 or 0\n"},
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

TEST(Start, BadSettingValuesOnTheCommandLineStopTheStart) {
    struct Case {
        std::vector<std::string> args;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{{"--bpp=7"}, "tGeneralError: --bpp must be 8, 15, 16, 24 or 32, or 0 for auto"},
                                           {{"--menutrace=m.csv"}, "tGeneralError: --menutrace needs a headless run"},
                                           {{"--jitter=j.csv"}, "tGeneralError: --jitter needs a headless run with --frames"},
                                           {{"--results-bench"}, "tGeneralError: --results-bench needs --frames and a local race"}}) {
        ScratchFolder dir;
        auto r = RunProgram(QUORVEX_EXE, c.args, dir.path());
        EXPECT_EQ(r.exitCode, 255) << c.args[0];
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
}

TEST(Start, AssetFolderComesFromRes) {
    ScratchFolder dir;
    testing_support::LinkGameResources(dir, "art");
    std::string img;
    for (int i = 0; i < 2000; i++) img += "*\x07";
    dir.Write("art/outro.bin", img);
    auto r = RunProgram(QUORVEX_EXE, {"--res=art"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find("Thanks for playing."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("QUORVEX  v0.11.2"), std::string::npos);
}

TEST(Start, SettingsFilesAreUpgradedAndTheirBadLinesSkipped) {
    ScratchFolder dir;
    testing_support::LinkGameResources(dir);
    dir.Write("save/config.ini", "music=30\ncamera=follow\nai=9\nbpp=7\n");
    auto r = RunProgram(QUORVEX_EXE, {}, dir.path(), {{"QUORVEX_SAVE", "save"}});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(dir.Read("save/config.ini"), "# quorvex config 6 0.11.2\r\nmusicdb=-6\r\nai=9\r\nbpp=7\r\n");
    EXPECT_EQ(dir.Read("save/prefs.ini"), "# quorvex prefs 2 0.11.2\r\ncamera=follow\r\n");
    std::string log = dir.Read("quorvex.log");
    for (const char* line : {"config: save\\config.ini brought up to format 6",
                             "config: the player's settings moved from save\\config.ini to save\\prefs.ini",
                             "settings: save\\config.ini line 3: ai must be between 0 and 3, skipped",
                             "settings: save\\config.ini line 4: --bpp must be 8, 15, 16, 24 or 32, or 0 for auto, so its default"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

}  // namespace
