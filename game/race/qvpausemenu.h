// The race's pause menu (one for the program): the race's view taken and dimmed behind it, the
// items of the race kind, and the codes the items give back: 1 resume, 2 stuck, 3 restart,
// 4 exit, 5 retire (after a confirmation).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/vegraph32.h"

class tScreen;

enum tMenuAction : uint8_t { maNone = 0, maUp, maDown, maSelect, maBack };

enum tPauseCode : int32_t { pcNone = 0, pcResume = 1, pcStuck = 2, pcRestart = 3, pcExit = 4, pcRetire = 5 };

struct tPauseItem {
    const char* text;
    int32_t code;
};

inline constexpr const char* kPauseTitle = "PAUSED";
inline constexpr const char* kRetireTitle = "RETIRE?";

class tPauseMenu {
public:
    // Does nothing while it is up. Without noView the screen's view is taken and dimmed.
    void Open(bool championship, bool noView, bool freeExit, tScreen* screen);
    bool IsUp() const { return up_; }
    // One menu action; the code of the item taken, or 0.
    int32_t Input(tMenuAction action);
    // Closes the menu and lets the view go.
    void Close();
    void ReleaseView();
    // The view and the items over it, drawn into the screen.
    void Draw(tScreen& screen) const;

    const std::vector<tPauseItem>& Items() const { return items_; }
    int32_t Selected() const { return selected_; }
    bool Confirming() const { return confirming_; }
    bool HasView() const { return view_ != nullptr; }

private:
    std::vector<tPauseItem> items_;
    int32_t selected_ = 0;
    bool up_ = false, confirming_ = false, confirmYes_ = true;
    bool championship_ = false, freeExit_ = false, noView_ = false;
    std::unique_ptr<tPage> view_;
};

tPauseMenu& PauseMenu();
// The items of a race kind.
std::vector<tPauseItem> PauseItems(bool championship, bool noView, bool freeExit);
// The menu action of the frame's key event (menu-up and menu-down with their repeats, select,
// back), maNone for the rest.
tMenuAction MenuActionOfEvent();
