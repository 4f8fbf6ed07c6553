// The switch parser: layers, value checks, legacy names, settings-file warnings, declaration
// faults and the help text with its pager.
#include "engine/core/veargs.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// Thrown by ThrowingProcess::Leave with the exit code inside. The declaration-fault test catches
// it and compares the code with 255.
struct tLeft {
    int code;
};

// Ends the program by throwing, so that a test sees the exit code.
class ThrowingProcess : public pc::HostProcess {
public:
    // Leave must not return. Throwing keeps that promise while the test program lives on, so one
    // run can go through a whole table of fatal faults.
    [[noreturn]] void Leave(int exitCode) override { throw tLeft{exitCode}; }
};

// Converters for the legacy table. Twice makes its work visible in the result: "--double=ab"
// leaves track at "abab". Nothing returns an empty string, which drops the switch, so "--gone=ab"
// gives no error and track keeps "track11".
std::string Twice(const std::string& v) { return v + v; }
std::string Nothing(const std::string&) { return std::string(); }

// A small table in the shape of the game's.
void Declare(tArgParser& p) {
    // The order of the calls matters: a switch belongs to the section added last before it, and
    // the help test finds sections and switches by line index in this order.
    p.AddSection("Race");
    p.AddString("track", 't', "the track to race", "QVX_TRACK", "track11");
    p.AddInt("ai", 0, "AI cars on the grid, 0 to 3", "QVX_AI", 3, 0, 3);
    p.AddFlag("debug", 'd', "debug labels", "QVX_DEBUG");
    p.AddSection("Display");
    p.AddString("light", 0, "how the cars are lit", "QVX_LIGHT", "flat");
    // The last argument is the value a bare "--frametimes" takes, while the empty default holds
    // when the switch is absent. Track has no such value, so a bare "--track" is an error.
    p.AddString("frametimes", 0, "frame times", "", "", false, "frametim.csv");
    // "auto" is only what the help shows in the default column, where debug, declared without such
    // a text, shows "off".
    p.AddFlag("stereo", 0, "stereo out of the card", "", "auto");
    p.AddInt("roll", 0, "the intro's dice", "", 0, 0, 66);
    p.Hide("roll");
    // Each entry is an old name, what to do with it, the switch it leads to and a converter for
    // laConvert. A trailing star matches any ending, as in "--tracer-timed", and case is ignored,
    // so "--lamp" finds "Lamp". The target of "ghost" is not declared: that passes here and is
    // reported only when the name is used.
    p.AddLegacy({{"aiband", laDrop, "", nullptr},
                 {"tracer*", laDrop, "", nullptr},
                 {"Lamp", laRename, "light", nullptr},
                 {"bugs", laRename, "debug", nullptr},
                 {"double", laConvert, "track", Twice},
                 {"gone", laConvert, "track", Nothing},
                 {"ghost", laRename, "nosuch", nullptr}});
}

// The parser is handed no machine, yet it reads variables from one and prints to its console. So
// tm stands before p and exists by the time the parser is built and used. Tests that need their
// own environment make a further TestMachine before their own parser.
struct ParserFixture : ::testing::Test {
    TestMachine tm;
    tArgParser p{"quorvex", "", "the voxel racer", ""};
    void SetUp() override { Declare(p); }
    std::string Parse(const tStrings& args) { return p.ParseCommandLine(args); }
};

TEST_F(ParserFixture, CommandLineValuesAndErrors) {
    struct Case {
        tStrings args;
        std::string error;
        std::string track, light, frametimes;
        int32_t ai;
        bool debug;
    };
    // Cases with an error leave the expected values blank, because the loop stops before comparing
    // them. Three things are easy to miss: only the first "=" splits, so "--track=a=b" gives
    // "a=b"; a number too big for the type is reported as out of range and not as malformed; with
    // two bad switches the first one is reported. Error texts repeat the name as it was typed, as
    // with "--Debug".
    const std::vector<Case> cases = {
        {{}, "", "track11", "flat", "", 3, false},
        {{"--frametimes"}, "", "track11", "flat", "frametim.csv", 3, false},
        {{"--frametimes=run.csv"}, "", "track11", "flat", "run.csv", 3, false},
        {{"--track", "loop", "-d"}, "", "loop", "flat", "", 3, true},
        {{"-T=hill", "--AI=0"}, "", "hill", "flat", "", 0, false},
        {{"--track=a=b"}, "", "a=b", "flat", "", 3, false},
        {{"--track"}, "--track expects a value", "", "", "", 0, false},
        {{"--debug=1"}, "--debug takes no value", "", "", "", 0, false},
        {{"--Debug=1"}, "--Debug takes no value", "", "", "", 0, false},
        {{"--ai=9"}, "--ai must be between 0 and 3", "", "", "", 0, false},
        {{"--ai=-1"}, "--ai must be between 0 and 3", "", "", "", 0, false},
        {{"--ai=99999999999999999999"}, "--ai must be between 0 and 3", "", "", "", 0, false},
        {{"--ai=x"}, "--ai needs a number", "", "", "", 0, false},
        {{"--ai="}, "--ai needs a number", "", "", "", 0, false},
        {{"--ai=2.5"}, "--ai needs a number", "", "", "", 0, false},
        {{"--nosuch"}, "unknown switch \"--nosuch\"", "", "", "", 0, false},
        {{"-q"}, "unknown switch \"-q\"", "", "", "", 0, false},
        {{"-td"}, "unknown switch \"-td\"", "", "", "", 0, false},
        {{"--ai=9", "--nosuch"}, "--ai must be between 0 and 3", "", "", "", 0, false},
        // Legacy names on the command line.
        {{"--aiband=4"}, "", "track11", "flat", "", 3, false},
        {{"--tracer-timed"}, "", "track11", "flat", "", 3, false},
        {{"--lamp=ao"}, "", "track11", "ao", "", 3, false},
        {{"--bugs"}, "", "track11", "flat", "", 3, true},
        {{"--bugs=maybe"}, "--bugs: debug is true, false, 1 or 0", "", "", "", 0, false},
        {{"--double=ab"}, "", "abab", "flat", "", 3, false},
        {{"--gone=ab"}, "", "track11", "flat", "", 3, false},
        {{"--ghost=1"}, "--ghost: no switch \"nosuch\"", "", "", "", 0, false},
    };
    for (const Case& c : cases) {
        // A fresh parser for each case, so that no value set by one case shows up in the next.
        tArgParser q{"quorvex", "", "the voxel racer", ""};
        Declare(q);
        std::string err = q.ParseCommandLine(c.args);
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(err, c.error) << what;
        if (!c.error.empty()) continue;
        EXPECT_EQ(q.GetString("track"), c.track) << what;
        EXPECT_EQ(q.GetString("light"), c.light) << what;
        EXPECT_EQ(q.GetString("frametimes"), c.frametimes) << what;
        EXPECT_EQ(q.GetInt("ai"), c.ai) << what;
        EXPECT_EQ(q.GetFlag("debug"), c.debug) << what;
    }
}

TEST_F(ParserFixture, HelpAndPositionalArguments) {
    for (const char* help : {"--help", "-h", "-H", "--HELP"}) {
        tArgParser q{"quorvex", "", "", ""};
        Declare(q);
        // Help does not end the parsing: the switch after it still takes effect, and a word
        // without dashes lands among the positional arguments.
        EXPECT_EQ(q.ParseCommandLine({"race", help, "--ai=1"}), "") << help;
        EXPECT_TRUE(q.HelpAsked()) << help;
        EXPECT_TRUE(q.ShowAll()) << help;
        EXPECT_EQ(q.GetInt("ai"), 1);
        EXPECT_EQ(q.Positional(), tStrings{"race"});
    }
    EXPECT_EQ(Parse({}), "");
    EXPECT_FALSE(p.HelpAsked());
}

TEST_F(ParserFixture, LayersWinInOrder) {
    // Lowest first: default, the first file, a later file, the environment, the command line.
    struct Case {
        const char* name;
        tStrings first, second;
        // Null leaves the variable unset, while "" sets it to an empty text. The last case shows
        // that the empty one counts as unset and the file's "smooth" stays.
        const char* env;
        tStrings args;
        std::string light;
        // Given means that some layer above the default set the value. Direct means that the
        // environment or the command line did, so a value from a file is given but not direct.
        bool given, direct;
    };
    const std::vector<Case> cases = {
        {"default", {}, {}, nullptr, {}, "flat", false, false},
        {"first file", {"light=smooth"}, {}, nullptr, {}, "smooth", true, false},
        {"later file", {"light=smooth"}, {"light = ao"}, nullptr, {}, "ao", true, false},
        {"environment", {"light=smooth"}, {"light=ao"}, "off", {}, "off", true, true},
        {"command line", {"light=smooth"}, {"light=ao"}, "off", {"--light=flat"}, "flat", true, true},
        {"empty variable", {"light=smooth"}, {}, "", {}, "smooth", true, false},
    };
    for (const Case& c : cases) {
        TestMachine local;
        if (c.env) local.machine().SetEnv("QVX_LIGHT", c.env);
        tArgParser q{"quorvex", "", "", ""};
        Declare(q);
        // The 2 is the number of the first line passed in, used for naming lines in messages.
        // Sources added later win over earlier ones.
        q.AddConfigSource("config.ini", c.first, 2);
        q.AddConfigSource("prefs.ini", c.second, 2);
        ASSERT_EQ(q.ParseCommandLine(c.args), "") << c.name;
        EXPECT_EQ(q.GetString("light"), c.light) << c.name;
        EXPECT_EQ(q.IsGiven("light"), c.given) << c.name;
        EXPECT_EQ(q.IsGivenDirectly("light"), c.direct) << c.name;
        // No layer names track, so it must not count as given although it has a default.
        EXPECT_FALSE(q.IsGiven("track")) << c.name;
    }
}

TEST_F(ParserFixture, SettingsLinesWarnAndGoOn) {
    p.AddConfigSource("config.ini",
                      {"# made by hand", "debug = 1", "just words", "", "  ai=7", "colour=red", "stereo=maybe",
                       "track=", "lamp=smooth", "ghost=1", "aiband=3", "ai=2"},
                      2);
    ASSERT_EQ(Parse({}), "");
    EXPECT_TRUE(p.GetFlag("debug"));
    EXPECT_EQ(p.GetInt("ai"), 2);
    // "track=" is a value like any other: it replaces the default "track11" with an empty text and
    // counts as given.
    EXPECT_EQ(p.GetString("track"), "");
    EXPECT_TRUE(p.IsGiven("track"));
    EXPECT_EQ(p.GetString("light"), "smooth");
    EXPECT_EQ(p.Warnings(), (tStrings{"config.ini line 4 is not key=value", "config.ini line 6: ai must be between 0 and 3",
                                      "config.ini line 7: no switch \"colour\"",
                                      "config.ini line 8: stereo is true, false, 1 or 0",
                                      "config.ini line 11: no switch \"nosuch\""}));
}

TEST_F(ParserFixture, ThirdLineWithoutEqualsSign) {
    p.AddConfigSource("prefs", {"track=a", "ai=1", "oops"}, 1);
    ASSERT_EQ(Parse({}), "");
    EXPECT_EQ(p.Warnings(), tStrings{"prefs line 3 is not key=value"});
}

TEST_F(ParserFixture, LegacyNameLosesToTheNewKeyInFiles) {
    // The old name loses twice: to "light" in its own file, though it comes after it, and from the
    // later file, which would win if it used the new name.
    p.AddConfigSource("config.ini", {"light=ao", "lamp=smooth"}, 2);
    p.AddConfigSource("prefs.ini", {"lamp=off"}, 2);
    ASSERT_EQ(Parse({}), "");
    EXPECT_EQ(p.GetString("light"), "ao");
    EXPECT_TRUE(p.Warnings().empty());
}

// A flag's variable switches it on whatever its text; an empty one is as good as unset and
// leaves the settings file's value.
TEST_F(ParserFixture, EnvironmentFlagIsOnWhenNotEmpty) {
    struct Case {
        const char* value;
        bool on;
    };
    const std::vector<Case> cases = {{"1", true}, {"TRUE", true}, {"0", true}, {"off", true}, {"maybe", true}, {"", false}};
    for (const Case& c : cases) {
        TestMachine local;
        local.machine().SetEnv("QVX_DEBUG", c.value);
        tArgParser q{"quorvex", "", "", ""};
        Declare(q);
        // The file says 0 so that a true result can come only from the variable. Here "0" and
        // "off" switch the flag on, unlike in a settings file, where the text is read as a truth
        // value.
        q.AddConfigSource("config.ini", {"debug=0"}, 2);
        EXPECT_EQ(q.ParseCommandLine({}), "") << c.value;
        EXPECT_EQ(q.GetFlag("debug"), c.on) << c.value;
        EXPECT_EQ(q.IsGivenDirectly("debug"), c.on) << c.value;
        EXPECT_TRUE(q.IsGiven("debug")) << c.value;  // by the file at least
    }
}

TEST_F(ParserFixture, EnvironmentValuesAreChecked) {
    tm.machine().SetEnv("QVX_AI", "5");
    // A bad variable fails the parse even when the command line gives a valid value for the same
    // switch, and the message names the variable.
    EXPECT_EQ(Parse({"--ai=1"}), "QVX_AI must be between 0 and 3");
    tm.machine().ClearEnv();
    tm.machine().SetEnv("QVX_AI", "two");
    EXPECT_EQ(Parse({}), "QVX_AI needs a number");
}

TEST_F(ParserFixture, TakeConfigValueRestoresTheDefault) {
    p.AddConfigSource("config.ini", {"ai=1", "debug=true", "light=ao"}, 2);
    ASSERT_EQ(Parse({"--light=smooth"}), "");
    // Taking a value back returns where it came from and puts the default in its place, here 3. A
    // second call finds nothing left and returns an empty text.
    EXPECT_EQ(p.TakeConfigValue("ai"), "config.ini line 2");
    EXPECT_EQ(p.GetInt("ai"), 3);
    EXPECT_FALSE(p.IsGiven("ai"));
    EXPECT_EQ(p.TakeConfigValue("ai"), "");
    EXPECT_EQ(p.TakeConfigValue("debug"), "config.ini line 3");
    EXPECT_FALSE(p.GetFlag("debug"));
    // Set last by the command line: nothing to take back.
    EXPECT_EQ(p.TakeConfigValue("light"), "");
    EXPECT_EQ(p.GetString("light"), "smooth");
    // An unknown name gives an empty text here, whereas GetInt and IsGiven end the program for
    // one.
    EXPECT_EQ(p.TakeConfigValue("nosuch"), "");
}

TEST(ArgParser, DeclarationFaultsEndTheProgram) {
    struct Case {
        const char* text;
        void (*act)(tArgParser&);
    };
    // Each act runs on a parser that already holds the table from Declare, which is what the
    // duplicates collide with. Messages show names in lower case: "TRACK" is reported as "track"
    // and 'T' as "-t".
    const std::vector<Case> cases = {
        {"veArgs: switch \"help\" collides with the built-in --help/-h", [](tArgParser& p) { p.AddFlag("Help", 0, ""); }},
        {"veArgs: switch \"hat\" collides with the built-in --help/-h", [](tArgParser& p) { p.AddFlag("hat", 'H', ""); }},
        {"veArgs: switch \"track\" declared twice", [](tArgParser& p) { p.AddFlag("TRACK", 0, ""); }},
        {"veArgs: short switch \"-t\" declared twice", [](tArgParser& p) { p.AddFlag("tilt", 'T', ""); }},
        {"veArgs: no such switch \"fog\" to hide", [](tArgParser& p) { p.Hide("fog"); }},
        {"veArgs: legacy switch \"old\" converts with no function",
         [](tArgParser& p) { p.AddLegacy({{"old", laConvert, "track", nullptr}}); }},
        {"veArgs: no such switch \"fog\"", [](tArgParser& p) { p.GetInt("fog"); }},
        {"veArgs: no such switch \"fog\"", [](tArgParser& p) { p.IsGiven("fog"); }},
        {"veArgs: switch \"track\" asked for as the wrong kind", [](tArgParser& p) { p.GetInt("track"); }},
        {"veArgs: switch \"debug\" asked for as the wrong kind", [](tArgParser& p) { p.GetString("debug"); }},
    };
    for (const Case& c : cases) {
        TestMachine tm;
        ThrowingProcess leave;
        tm.machine().AttachProcess(&leave);
        tArgParser p{"quorvex", "", "", ""};
        Declare(p);
        // Stays -1 if the act returns normally, so a fault that goes unnoticed fails the check for
        // 255.
        int code = -1;
        try {
            c.act(p);
        } catch (const tLeft& l) {
            code = l.code;
        }
        EXPECT_EQ(code, 255) << c.text;
        EXPECT_EQ(tm.console.text, std::string(c.text) + "\n");
    }
}

TEST_F(ParserFixture, HelpListsSectionsWithoutHiddenSwitches) {
    tHelpLines lines = p.HelpLines(true);
    tStrings left;
    for (const tHelpLine& l : lines) left.push_back(l.left + "|" + l.right);
    // Columns: names padded to the widest (here "  --frametimes", 14), defaults to the widest (7).
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0].left, "quorvex -- the voxel racer");
    EXPECT_EQ(lines[0].colour, 10);
    EXPECT_EQ(lines[1].left, "usage: quorvex [switches]");
    // Each left part is 23 wide: 14 for the name, a blank, 7 for the default, a blank. The
    // built-in help switch has no default, so its column is blank.
    EXPECT_EQ(lines[3].left, "  --help, -h           ");
    EXPECT_EQ(lines[3].right, "this text");
    EXPECT_EQ(lines[5].left, "Race");
    EXPECT_EQ(lines[5].colour, 15);
    EXPECT_EQ(lines[6].left, "  --track, -t  track11 ");
    EXPECT_EQ(lines[7].left, "  --ai         3       ");
    EXPECT_EQ(lines[8].left, "  --debug, -d  off     ");
    EXPECT_EQ(lines[10].left, "Display");
    EXPECT_EQ(lines[12].left, "  --frametimes         ");
    EXPECT_EQ(lines[13].left, "  --stereo     auto    ");
    for (const tHelpLine& l : lines) EXPECT_EQ(l.left.find("roll"), std::string::npos);

    // The second argument replaces the generated usage line, and the fourth gives a heading with
    // the name in capitals in place of the "--" form.
    tArgParser tagged{"quorvex", "quorvex [switches] [track]", "", "the voxel racer"};
    tHelpLines short_ = tagged.HelpLines(false);
    ASSERT_EQ(short_.size(), 3u);
    EXPECT_EQ(short_[0].left, "QUORVEX the voxel racer");
    EXPECT_EQ(short_[1].left, "usage: quorvex [switches] [track]");
    EXPECT_EQ(short_[2].left, "see --help for full args list");
}

TEST_F(ParserFixture, PrintedHelpWrapsUnderTheHelpColumn) {
    tArgParser q{"quorvex", "", "the voxel racer", ""};
    q.AddSection("Race");
    // Two words end at column 21 + 25 + 1 + 25 = 72. A third would reach 98, so it moves to the
    // next line, indented by 21.
    q.AddString("track", 0, std::string(25, 'a') + " " + std::string(25, 'b') + " " + std::string(25, 'c'), "",
                "track11");
    q.PrintHelp(true);
    // Name column 12 and a blank, default column 7 and a blank: the help starts at 21, and a
    // line stops short of the 80th column.
    EXPECT_NE(tm.console.text.find("  --track    track11 " + std::string(25, 'a') + " " + std::string(25, 'b') +
                                   "\n" + std::string(21, ' ') + std::string(25, 'c') + "\n"),
              std::string::npos)
        << tm.console.text;
}

// A terminal that answers the pager's prompts from a script.
class ScriptedConsole : public testing_support::RecordingConsole {
public:
    std::deque<int> keys;
    int asked = 0;
    int ReadKey() override {
        asked++;
        // An exhausted script answers -1, and the call is still counted in asked.
        if (keys.empty()) return -1;
        int k = keys.front();
        keys.pop_front();
        return k;
    }
    bool Interactive() const override { return true; }
};

TEST(ArgParser, PagerStopsOnQAndSkipsExtendedKeys) {
    TestMachine tm;
    ScriptedConsole console;
    tm.machine().AttachConsole(&console);
    tArgParser p{"quorvex", "", "the voxel racer", ""};
    p.AddSection("Many");
    for (int i = 0; i < 100; i++) p.AddFlag("switch" + std::to_string(i), 0, "one of many");
    p.helpPager = true;
    // The 72 must be swallowed together with the 0 before it. Four reads then answer three
    // prompts; taken as a key of its own, it would turn a page and cause a fourth prompt.
    console.keys = {0, 72, ' ', 'q'};  // an arrow key (two bytes), a blank, then q
    p.PrintHelp(true);
    EXPECT_EQ(console.asked, 4);
    size_t prompts = 0;
    for (size_t at = console.text.find("-- more --"); at != std::string::npos; at = console.text.find("-- more --", at + 1))
        prompts++;
    EXPECT_EQ(prompts, 3u);
    // After a key the prompt is wiped: back to the line start, ten blanks over its ten characters,
    // and back again.
    EXPECT_NE(console.text.find("-- more --\r          \r"), std::string::npos);
    // Three pages of 24 lines (six lines of head, then the switches): q stops the listing.
    EXPECT_NE(console.text.find("--switch65 "), std::string::npos);
    // Three pages are 72 lines; less the six of head, that leaves 66 switches, numbers 0 to 65.
    EXPECT_EQ(console.text.find("--switch66"), std::string::npos);

    // Without the pager flag nothing is asked.
    ScriptedConsole quiet;
    // This console is interactive too, so the cleared flag alone accounts for the missing prompts.
    tm.machine().AttachConsole(&quiet);
    p.helpPager = false;
    p.PrintHelp(true);
    EXPECT_EQ(quiet.asked, 0);
    EXPECT_NE(quiet.text.find("--switch99"), std::string::npos);
}

}  // namespace
