// The score board's cells, and watching a row's recording from the board in a whole program.
#include "game/frontend/qvscorescreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "engine/core/vesavefile.h"
#include "game/shell/qvsaves.h"
#include "support/testmachine.h"

namespace {

TEST(ScoreBoard, RowCells) {
    tHsRecord cell;
    cell.raceMs = 125340;
    cell.bestLap = 2;
    cell.bestLapMs = 40567;
    cell.driver = "Ada Ferro";
    cell.car = "hatch";
    cell.version = "0.11";
    cell.stamp = ((17u << 9 | 3u << 5 | 1u) << 16) | 0x6000u;  // 1 March 1997
    tScoreRowTexts t = ScoreRowTexts(4, cell);
    EXPECT_EQ(t.number, "4");
    EXPECT_EQ(t.time, "2:05.34");
    EXPECT_EQ(t.driver, "ADA FERRO");
    EXPECT_EQ(t.car, "HATCH");
    EXPECT_EQ(t.bestLap, "40.56");
    EXPECT_EQ(t.when, "1 MAR");
    EXPECT_EQ(t.version, "0.11");
    // No lap was best, and a month out of range: those cells stay empty.
    cell.bestLap = 0;
    cell.stamp = (17u << 9 | 13u << 5 | 1u) << 16;
    t = ScoreRowTexts(1, cell);
    EXPECT_EQ(t.bestLap, "");
    EXPECT_EQ(t.when, "");
    EXPECT_EQ(ScoreTimeText(0), "0:00.00");
    EXPECT_EQ(ScoreTimeText(59999), "0:59.99");
}

}  // namespace

// ---- the board in a whole program ----

namespace {

using testing_support::ScratchFolder;

std::map<std::string, std::string> HeadlessEnv(const ScratchFolder& dir) {
    return {{"QUORVEX_HOST", "headless"}, {"QUORVEX_CLOCK", "stepped"}, {"QUORVEX_KEYS", dir.File("keys.txt")}};
}

// A score file whose one row keeps the recording at path (inside the save folder), written by
// the game's own code on a machine of its own and copied into dir.
void WriteScoreFile(const ScratchFolder& dir, const std::string& path) {
    testing_support::TestMachine tm;
    InitSaveFile();
    RegisterSaves();
    ClearFolderList();
    {
        tHiScores scores("", "", kDefaultScoreSalt);
        tHsKey key;
        key.track = "track11";
        key.trackMajor = 1;
        key.gameMinor = 11;
        key.laps = 3;
        tHsRecord cell;
        cell.raceMs = 83456;
        cell.driver = "Ada Ferro";
        cell.car = "hatch";
        cell.version = "0.11";
        EXPECT_TRUE(scores.Submit(key, cell, [&](const std::string&) { return path; }).saved);
    }
    DoneSaves();
    DoneSaveFile();
    ClearFolderList();
    std::filesystem::create_directories(dir.File("scores"));
    std::filesystem::copy_file(tm.folder.File("scores/hiscores.dat"), dir.File("scores/hiscores.dat"));
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// The races are long runs of the whole program: they go with the championship's.
TEST(ChampionshipProgram, TheScoreBoardWatchesThePickedRowsRecordingOnSelect) {
    ScratchFolder dir;
    testing_support::LinkGameResources(dir);
    // A race that keeps its recording.
    std::ostringstream keys;
    keys << "1.0 esc down\n1.1 esc up\n1.5 enter down\n1.6 enter up\n";
    for (int t = 100; t < 700; t += 2) keys << t << " enter down\n" << t + 0.1 << " enter up\n";
    dir.Write("keys.txt", keys.str());
    auto race = testing_support::RunProgram(QUORVEX_EXE, {"--race=track11", "--autopilot", "--ai=1", "--nosound"},
                                            dir.path(), HeadlessEnv(dir));
    ASSERT_EQ(race.exitCode, 0) << race.err;
    std::string kept;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.File("rec")))
        if (e.path().extension() == ".ply") kept = std::filesystem::relative(e.path(), dir.path()).string();
    ASSERT_FALSE(kept.empty());
    std::replace(kept.begin(), kept.end(), '/', '\\');
    WriteScoreFile(dir, kept);

    // The board: select on the first row watches its recording, back leaves the watch and then
    // the board, which was shown again in between.
    dir.Write("keys.txt", "3 enter down\n3.1 enter up\n8 esc down\n8.1 esc up\n11 esc down\n11.1 esc up\n");
    std::map<std::string, std::string> env = HeadlessEnv(dir);
    env["QUORVEX_CHAMP"] = "scores";
    auto board = testing_support::RunProgram(QUORVEX_CHAMPPROBE, {"--nosound"}, dir.path(), env);
    ASSERT_EQ(board.exitCode, 0) << board.out << board.err;
    std::string log = dir.Read("champprobe.log");
    EXPECT_NE(log.find("score board: watching " + kept), std::string::npos) << log;
    EXPECT_NE(log.find("play tReplayWatch"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "play tScoreMenu"), 2u) << log;
    EXPECT_LT(log.find("play tReplayWatch"), log.rfind("play tScoreMenu")) << log;
}

}  // namespace
