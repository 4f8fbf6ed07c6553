// The championship's pages after a race: the race result page (the board, the verdict and what
// comes next), the round-over page (champion, level on points, or lost, with the codes the round
// handed out revealed one at a time) and the thanks page after the last round.
#pragma once
#include <cstdint>
#include <string>

#include "game/frontend/qvraceview.h"
#include "game/frontend/qvresultsview.h"

struct tResultTexts {
    std::string title, line, prompt;
    std::string attempt;       // "ATTEMPT n OF 3" before another try, else ""
    std::string finalAttempt;  // "THIS IS YOUR FINAL ATTEMPT" before the third try, else ""
};
// The page's texts for the verdict of try number try_ at the round's last race or another.
tResultTexts ResultTexts(tRaceVerdict verdict, bool lastRace, int32_t try_);

class tRaceResultsScene : public tBoardScene {
public:
    explicit tRaceResultsScene(const tResultsShown& shown);
    const char* ClassName() const override { return "tRaceResultsScene"; }
    bool Load() override;
    void HandleInput() override;
    void Update(double seconds) override;
    void Draw() override;
    void Paint(tPage& board) override;
    void Leave() override;
    const tResultTexts& Texts() const { return texts_; }
    // The celebration's tier: 4 - the player's rank in the track's table for ranks 1..3, else 0.
    int32_t CelebrationTier() const;
    const tResultsView& View() const { return view_; }

private:
    tResultsShown shown_;
    tResultTexts texts_;
    tResultsView view_;
    tSceneryView scenery_;
    double seconds_ = 0;
};

struct tRoundOverShown {
    int32_t roster = -1;  // the player's driver
    int32_t place = 1;    // in the standings
    int32_t tier = 1, newTier = 1;
    int32_t round = 1;
    tInt32s codes;
    bool lostOnTries = false, tied = false;
    std::string leader;           // the round's leader
    std::string trackTitle;       // where a round lost on tries ended
    int32_t reached = 1, tracks = 1;
    std::string scenery;          // the round's scenery behind the page; empty for the backdrop
};

struct tRoundOverTexts {
    std::string title, subtitle, progress, prompt;
};
tRoundOverTexts RoundOverTexts(const tRoundOverShown& shown);

// The tips of the round-over page; the disabled one is never drawn.
inline constexpr int32_t kTipCount = 7;
const char* RoundTip(int32_t index);
bool RoundTipEnabled(int32_t index);
int32_t DrawRoundTip();
// Where the round-over page puts its medal: beside the face, level with its middle.
tPoint RoundOverMedalSpot(const tPage& medal);

class tRoundOverScene : public tBoardScene {
public:
    explicit tRoundOverScene(const tRoundOverShown& shown);
    const char* ClassName() const override { return "tRoundOverScene"; }
    bool Load() override;
    void HandleInput() override;
    void Update(double seconds) override;
    void Paint(tPage& board) override;
    int32_t Revealed() const { return revealed_; }
    // The large medal of the player's place, or null when the page has none.
    const tPage* Medal() const { return medal_.get(); }

private:
    tRoundOverShown shown_;
    tRoundOverTexts texts_;
    std::unique_ptr<tDriverFace> face_;
    std::unique_ptr<tPage> medal_;
    tSceneryView scenery_;
    int32_t tip_ = 0, revealed_ = 0;
    double wait_ = 1.0, seconds_ = 0;
};

class tThanksScene : public tBoardScene {
public:
    const char* ClassName() const override { return "tThanksScene"; }
    bool Load() override;
    void HandleInput() override;
    void Paint(tPage& board) override;

private:
    std::unique_ptr<tPage> picture_;
};
