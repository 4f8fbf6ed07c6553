// The race page of a round: which race comes next (its number, track, laps and try), the field
// as a driver grid with their cars, and the prompt to race. Also the base of the championship's
// pages: a scene whose 320 x 240 board is the screen's canvas, drawn again each frame.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ui/vestage.h"
#include "game/frontend/qvdrivergrid.h"

class tPage;

// A page scene drawn on a board of its own.
class tBoardScene : public tScene {
public:
    tBoardScene();
    ~tBoardScene() override;
    bool Load() override;
    void Enter() override;
    void Update(double seconds) override;
    void Draw() override;
    void Leave() override;
    // Draws the board afresh (the frame's faces and texts).
    virtual void Paint(tPage& board) = 0;
    tPage& Board() { return *board_; }

protected:
    std::unique_ptr<tPage> board_;
};

// Clears the board to the championship's backdrop.
void PaintBackdrop(tPage& board);
// A line of text centred on the board.
void PaintCentred(tPage& board, int32_t y, const std::string& text, bool big, RGBA colour);

struct tRaceShown {
    int32_t round = 1, race = 1, races = 1, try_ = 1, tries = 3;
    std::vector<int32_t> roster;  // the field's drivers, player first
    std::vector<std::string> names, cars;
    std::string trackTitle;
    int32_t laps = 0;
};

// "RACE n" before the last race, "FINAL" for the last, "" for a round of one race.
std::string RaceTitle(int32_t race, int32_t races);

class tRaceView {
public:
    void Show(const tRaceShown& shown);
    // Another car for a driver of the field.
    void ChangeCar(int32_t i, const std::string& car);
    void Step(double seconds);
    void Draw(tPage& board);
    const tRaceShown& Shown() const { return shown_; }
    bool Showing() const { return grid_ != nullptr; }

private:
    tRaceShown shown_;
    std::unique_ptr<tDriverGrid> grid_;
};
