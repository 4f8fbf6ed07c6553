/*
 * Shows the high-score tables as a board, formats their rows and plays the recording behind a
 * picked row. The menu reads the groups once when built; HandleInput moves the group and row
 * indices, and Paint and PickedReplay fetch the current group's rows by them. Select ends the play
 * with kWatchResult, after which the caller asks the same board for the picked path. RunScoreBoard
 * then watches it and plays the board again, while ChooseScoreBoardReplay hands the path back.
 */
#include "game/frontend/qvscorescreen.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/vesavefile.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "game/frontend/qvracescreen.h"
#include "game/race/qvrecordingloop.h"
#include "game/race/qvreplaylib.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvpaneltext.h"
#include "game/ui/qvstage.h"

namespace {

const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
// Where the columns start, from the text area's left.
const int32_t kColumns[7] = {0, 14, 62, 142, 192, 238, 276};

}  // namespace

std::string ScoreTimeText(uint32_t ms) {
    // Works in whole hundredths and cuts off the rest: 83456 ms gives 8345, which splits into 1
    // minute, 23 seconds and 45 hundredths, "1:23.45". Minutes are not wrapped into hours.
    uint32_t hundredths = ms / 10;
    return IntToStr(hundredths / 6000) + ":" + IntToStr(hundredths / 100 % 60, 2, '0') + "." +
           IntToStr(hundredths % 100, 2, '0');
}

tScoreRowTexts ScoreRowTexts(int32_t number, const tHsRecord& cell) {
    tScoreRowTexts t;
    t.number = IntToStr(number);
    t.time = ScoreTimeText(cell.raceMs);
    t.driver = UpperCase(cell.driver);
    t.car = UpperCase(cell.car);
    // Without a best lap the cell stays empty. The time is in seconds without minutes, so 61234 ms
    // reads "61.23".
    if (cell.bestLap != 0)
        t.bestLap = IntToStr(cell.bestLapMs / 1000) + "." + IntToStr(cell.bestLapMs / 10 % 100, 2, '0');
    // The stamp's upper half is a packed DOS date, with the day in the low five bits and the month
    // in the next four: 167 is 5 * 32 + 7, shown as "7 MAY". Four bits can also hold 0 and 13 to
    // 15, which leave the cell empty instead of reading outside kMonths.
    uint32_t date = cell.stamp >> 16;
    uint32_t day = date & 31, month = (date >> 5) & 15;
    if (month >= 1 && month <= 12) t.when = IntToStr(day) + " " + kMonths[month - 1];
    t.version = cell.version;
    return t;
}

std::string ScoreReplayPath(const tHsRecord& cell) {
    if (cell.replay.empty()) return "";
    std::string path;
    try {
        // A name that ContentPath refuses by throwing counts as no recording, so a bad row does
        // not stop the board.
        path = ContentPath(SaveDir(), cell.replay);
    } catch (const Exception& e) {
        Warn("score board: " + e.Message());
        return "";
    }
    return FileExists(path) ? path : "";
}

bool WatchRecordingFile(const std::string& path) {
    std::unique_ptr<tRaceReplay> replay;
    try {
        replay = LoadReplayFile(path);
    } catch (const Exception& e) {
        Warn("score board: the recording would not load: " + e.Message());
        return false;
    }
    InfoF("score board: watching %s", {path});
    std::string track = QuorvexConfig.track;
    // The watch runs with the recording's own track in the shared config, and the player's choice
    // comes back afterwards. The inner block ends the watch before that, and the replay, which the
    // watch gets as a bare pointer, outlives it.
    QuorvexConfig.track = replay->TrackName();
    std::string refusal;
    {
        tReplayWatch watch(replay.get());
        watch.Play();
        refusal = watch.Refusal();
    }
    QuorvexConfig.track = track;
    if (!refusal.empty()) Warn("score board: " + refusal);
    return refusal.empty();
}

void RunScoreBoard() {
    // One board serves the whole loop, so the picked group and row are still there after a
    // recording. A recording that cannot be played only leads back to the board.
    std::unique_ptr<tScoreMenu> board = tScoreMenu::Create();
    while (GetQvxStage().Play(board.get(), nullptr, -1) == tScoreMenu::kWatchResult)
        WatchRecordingFile(board->PickedReplay());
}

std::string ChooseScoreBoardReplay() {
    std::unique_ptr<tScoreMenu> board = tScoreMenu::Create();
    if (GetQvxStage().Play(board.get(), nullptr, -1) != tScoreMenu::kWatchResult) return "";
    return board->PickedReplay();
}

std::unique_ptr<tScoreMenu> tScoreMenu::Create() {
    return std::make_unique<tScoreMenu>(std::make_unique<tHiScores>(SaveDir(), "", QuorvexConfig.scoreSalt));
}

tScoreMenu::tScoreMenu(std::unique_ptr<tHiScores> scores) : scores_(std::move(scores)) {
    groups_ = scores_->Groups();
}

std::string tScoreMenu::PickedReplay() const {
    if (groups_.empty()) return "";
    std::vector<tHsRow> rows = scores_->Rows(groups_[size_t(group_)]);
    // The row index can stand past the end of a short table, since HandleInput limits it by
    // kScoreRows and not by the rows there are; such a row has no recording.
    return row_ < int32_t(rows.size()) ? ScoreReplayPath(rows[size_t(row_)].cell) : "";
}

void tScoreMenu::HandleInput() {
    while (PollInput()) {
        int32_t count = GroupCount();
        if (count > 0 && ActionRepeated(gaMenuLeft)) {
            group_ = WrapIndex(group_, -1, count);
            row_ = 0;
            PlayTick();
        } else if (count > 0 && ActionRepeated(gaMenuRight)) {
            group_ = WrapIndex(group_, 1, count);
            row_ = 0;
            PlayTick();
        } else if (count > 0 && ActionRepeated(gaMenuUp)) {
            row_ = std::max(row_ - 1, 0);
            PlayTick();
        } else if (count > 0 && ActionRepeated(gaMenuDown)) {
            row_ = std::min(row_ + 1, kScoreRows - 1);
            PlayTick();
        } else if (count > 0 && ActionPressed(gaSelect) && !PickedReplay().empty()) {
            PlayClick();
            EndPlay(kWatchResult, -1);
            return;
        } else if (ActionPressed(gaBack)) {
            PlayClick();
            EndPlayDefault(0);
            return;
        }
    }
}

void tScoreMenu::Paint(tPage& board) {
    PaintBackdrop(board);
    if (groups_.empty()) {
        PaintCentred(board, 100, "NO RACES YET: FINISH ONE", true, RGBAWhite());
        PaintPromptCentred(board, 224, "[back] BACK", MakeRGBA(220, 220, 220));
        return;
    }
    const tHsGroup& g = groups_[size_t(group_)];
    PaintCentred(board, 8, RoundTrackTitle(g.track) + " " + IntToStr(g.laps) + " LAPS", true, RGBAWhite());
    tDrawContext c = InitDrawContext(board, dmCopy);
    tDrawContext t = CopyDrawContext(c, dmBlend);
    const tPanelTextStyle style = ScoreTextStyle();
    const tFont& font = *style.font;
    const tPanelTextLayout layout = PanelTextLayout(style, tRect{0, 0, board.width, board.height});
    const int32_t left = layout.area.x;
    static const char* const kHeads[7] = {"#", "TIME", "DRIVER", "CAR", "BEST LAP", "WHEN", "VER"};
    for (int32_t k = 0; k < 7; k++) DrawText(t, font, style.dim, kHeads[k], left + kColumns[k], layout.area.y - 14);
    std::vector<tHsRow> rows = scores_->Rows(g);
    bool earlier = false;
    for (int32_t i = 0; i < kScoreRows && i < layout.rows && i < int32_t(rows.size()); i++) {
        const tHsRow& r = rows[size_t(i)];
        const int32_t y = layout.RowY(i);
        if (i == row_) FillRect(c, tRect{left - 4, y - 2, layout.area.w + 4, 14}, style.panel);
        // A row of an earlier edit of the track (another track version than the group's newest).
        bool old = r.cell.trackMinor != rows[0].cell.trackMinor;
        earlier = earlier || old;
        tScoreRowTexts s = ScoreRowTexts(i + 1, r.cell);
        const std::string cells[7] = {s.number + (old ? "*" : ""), s.time, s.driver, s.car, s.bestLap, s.when, s.version};
        for (int32_t k = 0; k < 7; k++) {
            // Each cell may fill the gap to the next column less 2 pixels, so TIME gets 62 - 14 -
            // 2 = 46; the last column runs to the board's edge.
            int32_t width = (k < 6 ? left + kColumns[k + 1] : board.width) - (left + kColumns[k]) - 2;
            DrawText(t, font, style.text, UntaggedText(TruncateToWidth(font, cells[k], width)), left + kColumns[k], y);
        }
    }
    if (earlier) PaintCentred(board, 206, "* THE TRACK BEFORE AN EDIT", false, MakeRGBA(200, 200, 200));
    std::string prompt = "[menu-left] [menu-right] TRACK   [menu-up] [menu-down] PICK";
    // The same test guards select in HandleInput, so the prompt offers a replay only where the key
    // would act.
    if (!PickedReplay().empty()) prompt += "   [select] REPLAY";
    PaintPromptCentred(board, 224, prompt + "   [back] BACK", MakeRGBA(220, 220, 220));
}
