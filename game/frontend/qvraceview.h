// The race page of a round: which race comes next (its number, track, laps and try), the field
// as a driver grid with their cars, and the prompt to race. Also the base of the championship's
// pages: a scene whose 320 x 240 board is the screen's canvas, drawn again each frame.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/verect.h"
#include "engine/ui/vestage.h"
#include "game/frontend/qvdrivergrid.h"
#include "game/frontend/qvsceneryview.h"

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
// A page's scenery loads a few steps a frame; once there it must be 320 x 240.
void StepSceneryLoad(tSceneryView& scenery, const char* page);
// The board cleared to the scenery at the page's clock, or to the backdrop while it loads or
// when there is none.
void PaintSceneryOrBackdrop(tPage& board, tSceneryView& scenery, double seconds);
// A line of text centred on the board.
void PaintCentred(tPage& board, int32_t y, const std::string& text, bool big, RGBA colour);
// A prompt of the page's own centred on the board in the small font, its keys drawn as their
// glyphs where the command sprites have them.
void PaintPromptCentred(tPage& board, int32_t y, const std::string& prompt, RGBA colour);

struct tRaceShown {
    int32_t round = 1, race = 1, races = 1, try_ = 1, tries = 3;
    std::vector<int32_t> roster;  // the field's drivers, player first
    std::vector<std::string> names, cars;
    std::vector<std::array<RGBA, 3>> paints;  // per car; a car without one wears grey
    std::string trackTitle;
    int32_t laps = 0;
    std::string scenery;  // the round's scenery folder under "scenery\"; "" for none
};

// The dust a car throws up as it lands on the race page: a pool of specks, each a pixel that
// flies out, falls and dies on its floor row or when its life is spent. The draws come from the
// page's own generator, which starts at 0.
inline constexpr int32_t kDustPool = 128, kDustPerSide = 14;
struct tDustSpeck {
    float x = 0, y = 0, vx = 0, vy = 0, life = 0, floor = 0;
    RGBA colour;
};
class tDustSpray {
public:
    // Two sides of specks from a landing point; a full pool takes no more.
    void Burst(float cx, float cy);
    void Step(double seconds);
    void Draw(tPage& page) const;
    int32_t Live() const { return int32_t(specks_.size()); }
    const std::vector<tDustSpeck>& Specks() const { return specks_; }

private:
    float Draw01();
    uint32_t state_ = 0;
    std::vector<tDustSpeck> specks_;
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
    // Lets the field's faces go (while a race runs); the next Show makes them again.
    void Release() { grid_.reset(); }
    // Another paint for a car of the field.
    void Repaint(int32_t i, const std::array<RGBA, 3>& paint);
    // The round's scenery (none while it loads or when the round has none here).
    const tSceneryView& Scenery() const { return scenery_; }
    const tDustSpray& Dust() const { return dust_; }
    // Where car i stands on the road strip, and how far above it the drop has it now.
    tPoint CarSpot(int32_t i) const;
    float CarDrop(int32_t i) const;

private:
    tRaceShown shown_;
    std::unique_ptr<tDriverGrid> grid_;
    tSceneryView scenery_;
    tDustSpray dust_;
    double seconds_ = 0;
    int32_t landed_ = 0;  // the cars that have touched down
};
