// The championship round: the round scene plays the race page between races; RunRounds plays
// it and runs each race the player starts; RaceAndScore runs the current race, scores the try,
// saves the round into profile.ini and shows the result and round-over pages.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "game/frontend/qvraceview.h"
#include "game/frontend/qvresultsscreen.h"
#include "game/frontend/qvroundsave.h"

struct tChampRace;

// A rule of the championship told on the race page as it first comes up: the tries at a round's
// first race, the points at its second and the last try when it comes.
struct tRoundHint {
    const char* name;  // as the profile notes it seen
    const char* lines[2];
};
// The hint the race page shows for a race and the tries used there, or null: hints must be on,
// a profile there to note it in, and the hint not among the words seen.
const tRoundHint* RoundHintFor(int32_t race, int32_t tries, bool hintsOn, bool profile, const std::string& seen);

class tRoundScene : public tBoardScene {
public:
    explicit tRoundScene(bool carryOn);
    const char* ClassName() const override { return "tRoundScene"; }
    bool Load() override;
    void Enter() override;
    void HandleInput() override;
    void Update(double seconds) override;
    void Paint(tPage& board) override;
    void Leave() override;

    // Loads the round: the saved one carried on when asked and possible, else a new one.
    void LoadRound();
    void RaceAndScore();
    bool Finished() const { return state_.finished; }
    const tRoundState& State() const { return state_; }
    const std::string& PlayerCar() const { return car_; }
    // The hint window's hint, or null when it is not up.
    const tRoundHint* Hint() const { return hint_; }
    // The request of the current race: the player first, then the rivals in standing order.
    void BuildField(tChampRace& request, std::vector<int32_t>& carDrivers, std::string& grid) const;
    // True when written; a failed save is told on a page and the round plays on.
    bool SaveState();
    // The --podium preview: made-up results of the chosen race, try and places go straight to
    // the result page (and after the final to the round over); nothing is kept or given.
    void PlayPodium();

private:
    void StartNewRound(int32_t round);
    void ChooseDrivers();
    void ShowRacePage();
    void OfferHint();
    void PaintHint(tPage& board) const;
    // The round's end in the profile: the standings, the codes, the result; the saved round gone.
    tRoundOverShown CloseWonRound();
    void RoundWon(const tRoundOverShown& over);
    void RoundLost();

    bool carryOn_;
    bool roundLoaded_ = false;
    tRoundState state_;
    std::string car_;
    tRaceView view_;
    const tRoundHint* hint_ = nullptr;
};

// Plays the rounds until the scene is finished or the player leaves.
void RunRounds(bool carryOn);
// The title of a track as its level names it, in upper case (the track's name without one).
std::string RoundTrackTitle(const std::string& track);
