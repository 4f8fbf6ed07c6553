// The mouse, through the mouse driver's interrupt 33h (called as a real-mode interrupt through
// the DPMI host), and the pointer that a screen keeps of it: a click edge of the left button, an
// idle timer that hides the pointer two seconds after the mouse last did anything, and a small
// arrow drawn over the screen.
// Callers: the screens that use the pointer (each keeps its own tPointer). Main thread.
#pragma once
#include <cstdint>

class tScreen;

// The driver answers (its vector is set and its reset says so): cursor hidden, ranges
// 0..width-1 and 0..height-1, the pointer in the middle. CloseMouse becomes an exit procedure.
bool MouseDetect(int32_t width, int32_t height);
// Buttons bit 0 left, bit 1 right. False without a driver.
bool MouseRead(int32_t& x, int32_t& y, uint8_t& buttons);
// When the mouse was used: logs "[close] Mouse" and resets the driver.
void CloseMouse();

struct tPointer {
    bool present = false;
    bool left = false;          // the left button is down
    bool clicked = false;       // it went down at this poll
    int32_t x = 0, y = 0;       // pixels
    double lastActivity = -1e9; // seconds; far in the past, so the pointer starts hidden
    bool downAtLastPoll = true; // a button held as the screen opens does not click
};

inline constexpr double kPointerIdleSeconds = 2.0;
inline constexpr int32_t kPointerWidth = 7, kPointerHeight = 11;

// Clears the button and the click, detects the mouse for the current video mode's size and takes
// the place the driver put the pointer as its own.
void InitPointer(tPointer& p);
// Reads the mouse; returns whether there is one.
bool PollPointer(tPointer& p);
bool PointerVisible(const tPointer& p);
// The arrow at the pointer (offset by the screen's client origin), those pixels marked dirty.
void DrawMousePointer(const tPointer& p, tScreen& screen);
