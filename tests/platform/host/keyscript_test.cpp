// The headless host's key script: the game's key names and the line format.
#include "platform/host/keyscript.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/testmachine.h"

namespace {

TEST(KeyScript, GameKeyNames) {
    // A key of 0 means that there is no such name. Names are matched by case, so "Left" and "A"
    // are unknown, and the function keys run from f1 to f12 only. Extended keys such as left carry
    // 0xE0 in the high byte.
    struct Case {
        const char* name;
        pc::KeyId key;
    } cases[] = {
        {"esc", 0x01},      {"left", 0xE04B}, {"pgdn", 0xE051}, {"space", 0x39}, {"rshift", 0x36},
        {"ctrl", 0x1D},     {"f1", 0x3B},     {"f10", 0x44},    {"f11", 0x57},   {"pause", pc::kKeyPause},
        {"a", 0x1E},        {"1", 0x02},      {"/", 0x35},      {"*", 0x37},     {"~", 0x29},
        {"\\", 0x2B},       {"f", 0x21},      {"f0", 0},        {"f13", 0},      {"Left", 0},
        {"A", 0},           {"", 0},          {"kp5", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(host::KeyOfGameName(c.name), c.key) << c.name;
}

TEST(KeyScript, LinesAndTheirErrors) {
    host::InputScript script;
    std::string error;
    // The text mixes a CRLF ending, an empty line, leading blanks and a last line without an
    // ending. Only the three lines with content may yield key edges.
    ASSERT_TRUE(host::ParseKeyScript("0.5 left down\r\n\n  1.25 left up\n2 space down", script, error)) << error;
    EXPECT_FALSE(script.usesStick);
    const std::vector<pc::TimedKeyEdge>& edges = script.keys;
    ASSERT_EQ(edges.size(), 3u);
    // Times are kept in whole nanoseconds: 0.5 seconds becomes 500000000.
    EXPECT_EQ(edges[0].timeNs, 500000000u);
    EXPECT_EQ(edges[0].key, 0xE04B);
    EXPECT_TRUE(edges[0].down);
    EXPECT_EQ(edges[1].timeNs, 1250000000u);
    EXPECT_FALSE(edges[1].down);
    EXPECT_EQ(edges[2].key, 0x39);

    struct Bad {
        const char* text;
        const char* message;
    } bad[] = {
        {"1 a down\nx a down", "QUORVEX_KEYS: line 2: \"x\" is no time in seconds"},
        {"-1 a down", "QUORVEX_KEYS: line 1: \"-1\" is no time in seconds"},
        {"1 shoe down", "QUORVEX_KEYS: line 1: no key is named \"shoe\""},
        {"1 a pressed", "QUORVEX_KEYS: line 1: \"pressed\" is neither down nor up"},
        {"1 a", "QUORVEX_KEYS: line 1: want SECONDS KEY down|up"},
        {"1 a down now", "QUORVEX_KEYS: line 1: want SECONDS KEY down|up"},
        {"1 joy1x 1.5", "QUORVEX_KEYS: line 1: joy1x: \"1.5\" is no position from -1 to 1"},
        {"1 joy2y left", "QUORVEX_KEYS: line 1: joy2y: \"left\" is no position from -1 to 1"},
        {"1 joy1x nan", "QUORVEX_KEYS: line 1: joy1x: \"nan\" is no position from -1 to 1"},
        {"1 joy3x 0", "QUORVEX_KEYS: line 1: no key is named \"joy3x\""},
        {"1 joy1b5 down", "QUORVEX_KEYS: line 1: no key is named \"joy1b5\""},
        {"1 joy1b1 pressed", "QUORVEX_KEYS: line 1: \"pressed\" is neither down nor up"},
        {"1 mouse 10", "QUORVEX_KEYS: line 1: want SECONDS mouse X Y"},
        {"1 mouse 10 -2", "QUORVEX_KEYS: line 1: \"-2\" is no place in pixels, 0 to 32767"},
        {"1 mouse 1.5 2", "QUORVEX_KEYS: line 1: \"1.5\" is no place in pixels, 0 to 32767"},
        {"1 mouseb3 down", "QUORVEX_KEYS: line 1: no key is named \"mouseb3\""},
    };
    // The script and the error text are reused from row to row, so each refusal must replace the
    // message of the one before.
    for (const Bad& b : bad) {
        EXPECT_FALSE(host::ParseKeyScript(b.text, script, error)) << b.text;
        EXPECT_EQ(error, b.message);
    }
}

TEST(KeyScript, StickAndMouseLines) {
    host::InputScript script;
    std::string error;
    // The six lines are sorted into three lists: three for the stick, two for the mouse and one
    // for the keys.
    ASSERT_TRUE(host::ParseKeyScript("0.5 joy1x -0.25\n0.75 joy2y 1\n1 joy1b4 down\n2 mouse 100 50\n"
                                     "2.5 mouseb2 down\n3 esc down\n",
                                     script, error))
        << error;
    EXPECT_TRUE(script.usesStick);
    ASSERT_EQ(script.stick.size(), 3u);
    EXPECT_EQ(script.stick[0].timeNs, 500000000u);
    EXPECT_FALSE(script.stick[0].isButton);
    EXPECT_EQ(script.stick[0].index, 0);
    // -0.25 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(script.stick[0].position, -0.25f);
    // Axes are numbered through both sticks, two to each, so joy2y is 2 + 1 = 3. Buttons are
    // counted from 0, which makes joy1b4 index 3 and mouseb2 button 1.
    EXPECT_EQ(script.stick[1].index, 3);
    EXPECT_TRUE(script.stick[2].isButton);
    EXPECT_EQ(script.stick[2].index, 3);
    EXPECT_TRUE(script.stick[2].down);
    ASSERT_EQ(script.mouse.size(), 2u);
    EXPECT_EQ(script.mouse[0].x, 100);
    EXPECT_EQ(script.mouse[0].y, 50);
    EXPECT_TRUE(script.mouse[1].isButton);
    EXPECT_EQ(script.mouse[1].button, 1);
    EXPECT_EQ(script.keys.size(), 1u);
}

}  // namespace

namespace {

using testing_support::RunProgram;
using testing_support::ScratchFolder;

TEST(KeyScript, PlaysAgainstTheSteppedClockTheSameEveryRun) {
    ScratchFolder dir;
    dir.Write("keys.txt", "0.25 a down\n1.0 a up\n1.1 left down\n1.2 left up\n1.5 esc down\n1.6 esc up\n");
    const char* want =
        "0.000 a\n0.400 a again\n0.480 a again\n0.560 a again\n0.640 a again\n0.720 a again\n"
        "0.850 left\n1.250 esc\n";
    for (int run = 0; run < 2; run++) {
        auto r = RunProgram(QUORVEX_KEYPROBE, {}, dir.path(),
                            {{"QUORVEX_HOST", "headless"}, {"QUORVEX_CLOCK", "stepped"},
                             {"QUORVEX_KEYS", dir.File("keys.txt")}});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, want);
    }
}

TEST(KeyScript, PlaysAgainstTheRealClock) {
    ScratchFolder dir;
    dir.Write("keys.txt", "0.3 space down\n0.35 space up\n0.45 esc down\n");
    // No clock is named here, so the run goes by the real one.
    auto r = RunProgram(QUORVEX_KEYPROBE, {}, dir.path(),
                        {{"QUORVEX_HOST", "headless"}, {"QUORVEX_KEYS", dir.File("keys.txt")}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The first line is exactly 12 characters long. The test stops if it differs, because the
    // number below is read from what follows it.
    ASSERT_EQ(r.out.substr(0, 12), "0.000 space\n");
    // The host stamps each key at its moment (loose bounds: a loaded machine may run late).
    double esc = std::stod(r.out.substr(12));
    // Esc comes 0.45 - 0.3 = 0.15 seconds after space; stod stops at the blank before the key's
    // name.
    EXPECT_NEAR(esc, 0.15, 0.05) << r.out;
}

// The stick and the mouse of a script reach the program at their times, the same on every run of
// the stepped clock, and in the same order under the real clock.
TEST(KeyScript, TheStickAndTheMousePlayAsTheKeysDo) {
    ScratchFolder dir;
    // Late enough that the probe has looked for its joystick, the stick at rest, even on a slow
    // machine under the real clock.
    dir.Write("keys.txt",
              "1.7 joy1x 1\n1.9 joy1x 0\n2.0 joy1b2 down\n2.1 joy1b2 up\n2.2 mouse 100 50\n"
              "2.3 mouseb1 down\n2.4 mouseb1 up\n2.7 esc down\n");
    std::string stepped;
    for (int run = 0; run < 2; run++) {
        auto r = RunProgram(QUORVEX_KEYPROBE, {}, dir.path(),
                            {{"QUORVEX_HOST", "headless"}, {"QUORVEX_CLOCK", "stepped"},
                             {"QUORVEX_KEYS", dir.File("keys.txt")}});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The first run's output is the measure for the second and is then checked against the
        // pattern.
        if (run == 0) stepped = r.out;
        else EXPECT_EQ(r.out, stepped);
    }
    // Times count from the stick's move at 1.7, so the button at 2.0 falls at 0.3 and esc at 2.7
    // at 1.0. The last two digits are left open, which allows a delay of under a tenth of a
    // second. The last number of a mouse line follows its button: 0, 1, then 0. The whole output
    // must match, so an extra line for the stick's return or the button's release would fail.
    EXPECT_TRUE(std::regex_match(stepped, std::regex("0\\.000 x\\+\n0\\.3[0-9]{2} b2\n0\\.5[0-9]{2} mouse 100 50 0\n"
                                                     "0\\.6[0-9]{2} mouse 100 50 1\n0\\.7[0-9]{2} mouse 100 50 0\n"
                                                     "1\\.0[0-9]{2} esc\n")))
        << stepped;
    auto r = RunProgram(QUORVEX_KEYPROBE, {}, dir.path(),
                        {{"QUORVEX_HOST", "headless"}, {"QUORVEX_KEYS", dir.File("keys.txt")}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Under the real clock any time is accepted; the events and their order must still be the
    // same.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("[0-9.]+ x\\+\n[0-9.]+ b2\n[0-9.]+ mouse 100 50 0\n"
                                                   "[0-9.]+ mouse 100 50 1\n[0-9.]+ mouse 100 50 0\n[0-9.]+ esc\n")))
        << r.out;
}

TEST(KeyScript, ABadScriptStopsBeforeTheProgram) {
    ScratchFolder dir;
    dir.Write("keys.txt", "0.5 left down\n0.7 lefty up\n");
    // The first line of the script is good, yet nothing may be played: the empty output shows that
    // the probe reported no key before the exit with code 2.
    auto r = RunProgram(QUORVEX_KEYPROBE, {}, dir.path(),
                        {{"QUORVEX_HOST", "headless"}, {"QUORVEX_KEYS", dir.File("keys.txt")}});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "QUORVEX_KEYS: line 2: no key is named \"lefty\"\n");
    EXPECT_EQ(r.out, "");
    // A script file that does not exist ends the run with the same code as a bad line.
    r = RunProgram(QUORVEX_KEYPROBE, {}, dir.path(),
                   {{"QUORVEX_HOST", "headless"}, {"QUORVEX_KEYS", dir.File("none.txt")}});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("cannot be read"), std::string::npos);
}

}  // namespace
