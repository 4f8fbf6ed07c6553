// The back stack of menu screens: the screens the player came through, each with the selection
// it had, so that back returns to the one before as it was left. At most 8 deep; a push onto a
// full stack swaps the top one. Main thread.
#pragma once
#include <cstdint>

inline constexpr int32_t kBackStackDepth = 8;
// An entry's selection when the screen keeps its own.
inline constexpr int32_t kKeepSelection = -1;

struct tBackEntry {
    int32_t screen = -1;
    int32_t selection = kKeepSelection;
};

void BackStackPush(int32_t screen);
// Drops the top screen and gives the one under it; needs two entries (else -1 and nothing changes).
int32_t BackStackPop();
// The top screen, or -1 when the stack is empty.
int32_t BackStackScreen();
int32_t BackStackDepth();
void BackStackClear();
// The top entry (screen -1 when the stack is empty).
tBackEntry BackStackTop();
// The entry under the top, or none (screen -1).
tBackEntry BackStackUnder();
// Keeps a selection in the top entry (nothing when the stack is empty).
void BackStackKeepSelection(int32_t selection);
// Pops first when the entry under the top has that screen, then overwrites the top (pushes onto
// an empty stack).
void SetTopScreen(int32_t screen, int32_t selection);
// Leaves that single entry.
void ResetBackStack(int32_t screen, int32_t selection);
