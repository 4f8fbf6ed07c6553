// The back stack of menu screens: the screens the player came through, so that back returns to
// the one before. At most 8 deep; a push onto a full stack swaps the top one. Main thread.
#pragma once
#include <cstdint>

inline constexpr int32_t kBackStackDepth = 8;

void BackStackPush(int32_t screen);
// Drops the top screen and gives the one under it; needs two entries (else -1 and nothing changes).
int32_t BackStackPop();
// The top screen, or -1 when the stack is empty.
int32_t BackStackScreen();
int32_t BackStackDepth();
void BackStackClear();
