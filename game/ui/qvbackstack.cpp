#include "game/ui/qvbackstack.h"

#include <array>

#include "engine/core/vedebug.h"

namespace {

struct tBackStack {
    std::array<int32_t, kBackStackDepth> screens{};
    int32_t depth = 0;
};
tBackStack& Stack() {
    static tBackStack& stack = *new tBackStack();
    return stack;
}

}  // namespace

void BackStackPush(int32_t screen) {
    tBackStack& s = Stack();
    if (s.depth == kBackStackDepth) {
        Warn(Format("back stack: %d deep, the top one swapped rather than pushed", {s.depth}));
        s.screens[static_cast<size_t>(s.depth - 1)] = screen;
        return;
    }
    s.screens[static_cast<size_t>(s.depth++)] = screen;
}

int32_t BackStackPop() {
    tBackStack& s = Stack();
    if (s.depth < 2) return -1;
    s.depth--;
    return s.screens[static_cast<size_t>(s.depth - 1)];
}

int32_t BackStackScreen() {
    const tBackStack& s = Stack();
    return s.depth == 0 ? -1 : s.screens[static_cast<size_t>(s.depth - 1)];
}

int32_t BackStackDepth() { return Stack().depth; }

void BackStackClear() { Stack().depth = 0; }
