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
    // The round's end in the profile: the standings, the codes, the result; the saved round gone.
    tRoundOverShown CloseWonRound();
    void RoundWon(const tRoundOverShown& over);
    void RoundLost();

    bool carryOn_;
    bool roundLoaded_ = false;
    tRoundState state_;
    std::string car_;
    tRaceView view_;
};

// Plays the rounds until the scene is finished or the player leaves.
void RunRounds(bool carryOn);
// The title of a track as its level names it, in upper case (the track's name without one).
std::string RoundTrackTitle(const std::string& track);
