// The screens around the championship: PlayChampionship (carry a saved round on, or walk a new
// player through driver and car and start the rounds), the new-driver scene and the profile page
// with the player's figures, restarting the championship and deleting the profile.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/ui/veeditbox.h"
#include "engine/ui/velayout.h"
#include "game/frontend/qvdrivergrid.h"
#include "game/frontend/qvraceview.h"

// The front end's championship entry.
void PlayChampionship();

class tNewDriverScene : public tBoardScene {
public:
    const char* ClassName() const override { return "tNewDriverScene"; }
    bool Load() override;
    void HandleInput() override;
    void Update(double seconds) override;
    void Paint(tPage& board) override;
    // Plays the scene: true when a driver was confirmed (and the profile made for it).
    bool Run();
    int32_t Chosen() const { return chosen_; }

private:
    tInt32s drivers_;
    std::unique_ptr<tDriverGrid> grid_;
    int32_t chosen_ = -1;
};

// The profile page's figures, as shown.
struct tProfileFigures {
    std::string name, licence, races, wins, championships, currentRace, progress, records, codes;
};
tProfileFigures ProfileFigures();

class tQvxLayoutWindow;

class tProfileScene : public tBoardScene {
public:
    tProfileScene();
    ~tProfileScene() override;
    const char* ClassName() const override { return "tProfileScene"; }
    bool Load() override;
    void HandleInput() override;
    void Update(double seconds) override;
    void Draw() override;
    void Paint(tPage& board) override;
    void Leave() override;
    // The actions, by button.
    enum : int32_t { paCode = 0, paRename = 1, paRestart = 2, paDelete = 3, paCount = 4 };
    // A typed code: applied and given to the profile when it is one (true), else refused.
    static bool EnterCode(const std::string& typed);
    // Yes to the restart window: the saved round gone, the current round back to 1.
    static void RestartChampionship();
    static void DeleteProfile();

private:
    int32_t button_ = 0;
    int32_t asking_ = -1;   // the YES/NO window's action, -1 when none is up
    int32_t editing_ = -1;  // the text window's action (code or name), -1 when none is up
    std::unique_ptr<tEditBox> box_;
    double shakeUntil_ = 0, now_ = 0;
    std::unique_ptr<tDriverFace> face_;
    // The code windows from their layouts: the entry (one code edit, or the letter boxes) and
    // the codes held. Without a layout the page's own text window takes codes.
    void OpenCodeEntry();
    void OpenCodeList();
    void CodeWindowInput();
    std::unique_ptr<tLayout> codeLayout_, codesLayout_;
    std::unique_ptr<tQvxLayoutWindow> codeWindow_, codesWindow_;
};
