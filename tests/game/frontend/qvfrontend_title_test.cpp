// The title as the player meets it: behind the menu the title show plays the sample assets'
// title recordings, and without recordings the still title stands in; either way the menu in
// front answers and the game ends from it. Headless runs of the game under the stepped clock.
#include "game/frontend/qvfrontend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/testmachine.h"

namespace {

using testing_support::RunProgram;
using testing_support::ScratchFolder;

namespace fs = std::filesystem;

struct TitleRun {
    ScratchFolder dir;
    testing_support::RunResult result;
    std::string log;
    size_t At(const std::string& text, size_t from = 0) const { return log.find(text, from); }
    void Run(const std::string& keys, const std::vector<std::string>& args) {
        dir.Write("keys.txt", keys);
        result = RunProgram(QUORVEX_EXE, args, dir.path(),
                            {{"QUORVEX_HOST", "headless"}, {"QUORVEX_CLOCK", "stepped"}, {"QUORVEX_KEYS", dir.File("keys.txt")}});
        if (dir.Exists("quorvex.log")) log = dir.Read("quorvex.log");
    }
};

// Esc ends the splash at 1 s; the menu is left at 16 s: Esc asks, Enter says yes.
std::string LeaveAt16() {
    std::ostringstream k;
    for (auto [t, key] : {std::pair{1.0, "esc"}, std::pair{16.0, "esc"}, std::pair{17.0, "enter"}})
        k << t << " " << key << " down\n" << t + 0.1 << " " << key << " up\n";
    return k.str();
}

TEST(TitleShow, PlaysTheSampleRecordingsBehindTheMenuAndRotates) {
    TitleRun run;
    fs::create_symlink(QUORVEX_RES, run.dir.File("res"));
    run.Run(LeaveAt16(), {"--nosound"});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.out << run.log;
    size_t title = run.At("==== title");
    size_t rows = run.At("titles.ini: 8 title replays", title);
    size_t show = run.At("title: title on vignette brook -- brook, ", rows);
    size_t first = run.At("title: its first frame ", show);
    // The show plays on its vignette, loaded into the primary slot: the race track stays the
    // menu's.
    EXPECT_NE(run.At("track memory: vignette v in, "), std::string::npos) << run.log;
    EXPECT_EQ(run.At("track: brook queued"), std::string::npos) << run.log;
    // While it plays, the next row is made ready behind the flag; at the end of the run the two
    // swap and the old vignette is let go.
    size_t preload = run.At("title preload: canyon.ply, ", first);
    size_t hold = run.At("title hold: vignette canyon in ", preload);
    size_t swap = run.At("title: canyon -- canyon, ", hold);
    size_t letGo = run.At("title: vignette brook let go behind the flag for canyon", swap);
    for (size_t at : {preload, hold, swap, letGo}) ASSERT_NE(at, std::string::npos) << run.log;
    // The recording is some 15 s long, the show starts 1.3 s before GO: the first run ends and
    // reports its frame times before the menu is left, the second at the end.
    size_t loop = run.At("title times: ", first);
    size_t end = loop == std::string::npos ? loop : run.At("title times: ", loop + 1);
    size_t asked = run.At("menu: asks whether to quit", first);
    size_t yes = run.At("menu: yes, the game ends", asked);
    size_t exit = run.At("==== exit", yes);
    for (size_t at : {title, rows, show, first, loop, end, asked, yes, exit}) ASSERT_NE(at, std::string::npos) << run.log;
    EXPECT_LT(loop, asked) << run.log;
    EXPECT_GT(end, yes) << run.log;
    EXPECT_NE(run.At("stage: play tTitleShow at the back, tMenuScene at the front"), std::string::npos) << run.log;
    EXPECT_EQ(run.At("title: the still "), std::string::npos) << "no still with a show";
    EXPECT_EQ(run.At("stage: tTitleShow did not load"), std::string::npos) << run.log;
}

// The asset folder without "title\titles.ini": the still title stands behind the menu.
TEST(TitleShow, WithoutRecordingsTheStillStandsIn) {
    TitleRun run;
    fs::path res(QUORVEX_RES), to(run.dir.File("res"));
    fs::create_directory(to);
    for (const fs::directory_entry& e : fs::directory_iterator(res))
        if (e.path().filename() != "title") fs::create_directory_symlink(e.path(), to / e.path().filename());
    fs::create_directory(to / "title");
    for (const fs::directory_entry& e : fs::directory_iterator(res / "title"))
        if (e.is_directory()) fs::create_directory_symlink(e.path(), to / "title" / e.path().filename());
    run.Run(LeaveAt16(), {"--nosound"});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.out << run.log;
    EXPECT_NE(run.At("titles.ini: 0 title replays"), std::string::npos) << run.log;
    EXPECT_EQ(run.At("title: title on vignette"), std::string::npos) << run.log;
    EXPECT_NE(run.At("stage: play tStillScene at the back, tMenuScene at the front"), std::string::npos) << run.log;
    size_t asked = run.At("menu: asks whether to quit");
    EXPECT_NE(asked, std::string::npos) << run.log;
    EXPECT_NE(run.At("==== exit", asked), std::string::npos) << run.log;
}

// "title-replay" set off: the still, and no title list is read.
TEST(TitleShow, TheSettingOffKeepsTheStill) {
    TitleRun run;
    fs::create_symlink(QUORVEX_RES, run.dir.File("res"));
    run.Run(LeaveAt16(), {"--nosound", "--title-replay=off"});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.out << run.log;
    EXPECT_EQ(run.At("titles.ini: "), std::string::npos) << run.log;
    EXPECT_EQ(run.At("title: title on vignette"), std::string::npos) << run.log;
    EXPECT_NE(run.At("menu: yes, the game ends"), std::string::npos) << run.log;
}

}  // namespace
