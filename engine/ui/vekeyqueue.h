// The menu key queue: key timing's edges become key events with auto-repeat (first repeat
// 0.4 s after the press, then every 0.08 s, each stamped with its scheduled time), read by menus,
// edit boxes and every screen that reads presses. An event nobody reads does not linger: a
// first press goes after two frames in which the queue was read, a repeat after three frames.
#pragma once
#include <bitset>
#include <cstdint>

enum : uint8_t { kmShift = 1, kmCtrl = 2, kmAlt = 4 };

struct tKeyEvent {
    uint8_t key = 0;
    uint8_t modifiers = 0;  // kmShift | kmCtrl | kmAlt
    bool repeat = false;
    double time = 0;        // seconds of the engine clock
    uint32_t frame = 0;
    uint32_t consumeGeneration = 0;
};

inline constexpr int kKeyQueueEvents = 64;
inline constexpr double kFirstRepeatSeconds = 0.4, kRepeatSeconds = 0.08;

// Fed by key timing: an edge of a key (below 128) at its time, and the end of a key frame.
void PostKeyEdge(uint8_t key, bool down, double time);
void EndKeyFrame(double time);

// The oldest event without Ctrl or Alt whose key is not a game key, taken out; events passed
// over stay. False when none, and while the keyboard is taken.
bool TakeMenuKeyEvent(tKeyEvent& event);
// The oldest first press of the key with exactly these modifiers, taken out.
bool TakeKeyPress(uint8_t key, uint8_t modifiers, tKeyEvent& event);
// The same, false while the keyboard is taken.
bool KeyPressedOnce(uint8_t key, uint8_t modifiers);
bool PeekKeyEvent(tKeyEvent& event);
// Drops the oldest event (it counts as read).
void SkipKeyEvent();
// Stops auto-repeat and drops queued repeats (screens call it when they open).
void ClearKeyEvents();
// Drops every event.
void DiscardKeyEvents();
void DropKeyEventsBefore(double time);
// The queue's own held state of a key, set without an event (a release stops its repeat).
void SetKeyState(uint8_t key, bool down);
uint8_t KeyModifierBits();
// Events that did not fit and pushed the oldest out, counted since the start.
uint32_t KeyEventsDropped();
uint32_t KeyEventCount();

// Keys that menu reads leave queued for the game's own actions (F1..F12 until bindings set it).
using tKeySet = std::bitset<256>;
void SetGameKeys(const tKeySet& keys);
const tKeySet& GameKeys();
