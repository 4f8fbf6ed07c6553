// The score board: the player's high-score tables grouped by track and lap count, each group's
// best ten rows with their time, driver, car, best lap, day and game version.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/frontend/qvraceview.h"
#include "game/race/qvhiscores.h"

inline constexpr int32_t kScoreRows = 10;

// One row's cells as the board shows them: "#", "TIME", "DRIVER", "CAR", "BEST LAP", "WHEN", "VER".
struct tScoreRowTexts {
    std::string number, time, driver, car, bestLap, when, version;
};
tScoreRowTexts ScoreRowTexts(int32_t number, const tHsRecord& cell);
// "M:SS.hh" of whole milliseconds.
std::string ScoreTimeText(uint32_t ms);

// The file of a row's recording inside the save folder, or "" when the row keeps none, the name
// would leave the folder or the file is gone.
std::string ScoreReplayPath(const tHsRecord& cell);

class tScoreMenu : public tBoardScene {
public:
    // The board over the player's score file (read without a seed).
    static std::unique_ptr<tScoreMenu> Create();
    explicit tScoreMenu(std::unique_ptr<tHiScores> scores);
    const char* ClassName() const override { return "tScoreMenu"; }
    void HandleInput() override;
    void Paint(tPage& board) override;
    int32_t Group() const { return group_; }
    int32_t GroupCount() const { return int32_t(groups_.size()); }
    // The picked row's recording ("" when it keeps none).
    std::string PickedReplay() const;
    // The play's result when select asked for the picked row's recording.
    static constexpr int32_t kWatchResult = 2;

private:
    std::unique_ptr<tHiScores> scores_;
    std::vector<tHsGroup> groups_;
    int32_t group_ = 0, row_ = 0;
};

// The board from the menu: played until back, each recording picked with select watched in
// between through the replay watch.
void RunScoreBoard();
// The board from the menu until back or a pick: the picked recording's file, or empty.
std::string ChooseScoreBoardReplay();
// Watches a recording file; false (with a warning) when it does not load or cannot be played.
bool WatchRecordingFile(const std::string& path);
