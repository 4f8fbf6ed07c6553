/*
 * Keeps one process-wide list of screens with their selections, of which depth says how many
 * entries count. Pushing, popping and replacing work at the top end, and entries past depth are
 * stale but are overwritten before they count again.
 */
#include "game/ui/qvbackstack.h"

#include <array>

#include "engine/core/vedebug.h"

namespace {

struct tBackStack {
    std::array<tBackEntry, kBackStackDepth> entries{};
    int32_t depth = 0;
};
tBackStack& Stack() {
    // Never deleted, so it can still be used while other statics are being destroyed at exit.
    static tBackStack& stack = *new tBackStack();
    return stack;
}

}  // namespace

void BackStackPush(int32_t screen) {
    tBackStack& s = Stack();
    if (s.depth == kBackStackDepth) {
        Warn(Format("back stack: %d deep, the top one swapped rather than pushed", {s.depth}));
        // The depth stays at 8, so a later pop returns to the seventh entry and the replaced
        // screen is lost.
        s.entries[static_cast<size_t>(s.depth - 1)] = {screen, kKeepSelection};
        return;
    }
    s.entries[static_cast<size_t>(s.depth++)] = {screen, kKeepSelection};
}

int32_t BackStackPop() {
    tBackStack& s = Stack();
    if (s.depth < 2) return -1;
    s.depth--;
    return s.entries[static_cast<size_t>(s.depth - 1)].screen;
}

int32_t BackStackScreen() { return BackStackTop().screen; }

tBackEntry BackStackTop() {
    const tBackStack& s = Stack();
    return s.depth == 0 ? tBackEntry{} : s.entries[static_cast<size_t>(s.depth - 1)];
}

tBackEntry BackStackUnder() {
    const tBackStack& s = Stack();
    return s.depth < 2 ? tBackEntry{} : s.entries[static_cast<size_t>(s.depth - 2)];
}

void BackStackKeepSelection(int32_t selection) {
    tBackStack& s = Stack();
    if (s.depth > 0) s.entries[static_cast<size_t>(s.depth - 1)].selection = selection;
}

int32_t BackStackDepth() { return Stack().depth; }

void BackStackClear() { Stack().depth = 0; }

void SetTopScreen(int32_t screen, int32_t selection) {
    tBackStack& s = Stack();
    // With A under B, setting A drops B and rewrites A, so going back to a screen does not stack
    // it twice.
    if (BackStackUnder().screen == screen) s.depth--;
    if (s.depth == 0) s.depth = 1;
    s.entries[static_cast<size_t>(s.depth - 1)] = {screen, selection};
}

void ResetBackStack(int32_t screen, int32_t selection) {
    tBackStack& s = Stack();
    s.depth = 1;
    s.entries[0] = {screen, selection};
}
