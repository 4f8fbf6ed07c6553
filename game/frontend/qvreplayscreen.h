// The replays screen: the kept recordings of the save folder, newest first, as a framed list of
// date, track, car and time; the player picks one to watch. Entries are probed (their header
// read) a few a frame, and those that cannot be played or whose track is missing are left out.
// Main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/frontend/qvraceview.h"
#include "game/race/qvreplaylib.h"

inline constexpr int32_t kReplayProbesAFrame = 8;
inline constexpr double kReplayProbeSeconds = 0.02;
inline constexpr int32_t kReplayRowsShown = 10;

// "TODAY 12:30", "YESTERDAY 09:05", else "3 MAR 25 18:00", of a day folder (YYMMDD) and a time
// (HHMMSS); today's day folder name given.
std::string ReplayDateText(const std::string& day, const std::string& time, const std::string& today);
// The day folder name of the day before a day folder name.
std::string DayBefore(const std::string& day);

class tReplayBrowser {
public:
    // Scans the save folder's recordings (the list's own scan).
    void Begin();
    // Probes entries not yet probed, in order: at most count of them and for at most seconds.
    void ProbeSome(int32_t count, double seconds);
    bool Probing() const { return probed_ < list.entries.size(); }
    // The playable entries probed so far, in the list's order.
    const std::vector<size_t>& Shown() const { return shown_; }
    // The cursor among the shown entries; moves are clamped.
    int32_t Cursor() const { return cursor_; }
    void Move(int32_t delta);
    void Put(int32_t cursor);
    // The entry under the cursor, none when nothing is shown.
    const tReplayEntry* Current() const;

    tReplayList list;

private:
    size_t probed_ = 0;
    std::vector<size_t> shown_;
    int32_t cursor_ = 0;
};

class tReplaysScene : public tBoardScene {
public:
    explicit tReplaysScene(tReplayBrowser& browser) : browser_(browser) {}
    const char* ClassName() const override { return "tReplaysScene"; }
    void HandleInput() override;
    void Update(double seconds) override;
    void Paint(tPage& board) override;
    // The recording picked to watch ("" when the screen was left).
    const std::string& Picked() const { return picked_; }

private:
    tReplayBrowser& browser_;
    std::string picked_;
    int32_t top_ = 0;
};

// The replays screen until the player leaves it; each recording picked is handed to watch,
// and the screen opens again after it, on the same entry.
void ShowReplays(const std::function<void(const std::string&)>& watch);
