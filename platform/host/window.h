// The window host: graphics modes of the virtual card in a window. Pictures arrive from the
// card's scan-out on any thread; the host thread shows the newest whole one at the display's own
// refresh, scaled with the right aspect (windowfit.h), black while the card blanks or is in a
// text mode. Alt+Enter toggles desktop fullscreen. Keys go to the machine's keyboard the moment
// they come, a game controller to the game port and the mouse to the mouse driver. No host types
// appear here.
//
// Closing the window (the window manager's close request, or the window destroyed under the
// program) ends Pump. Losing the display (its server going away) halts the program through its
// exit procedures with kDisplayLostExitCode and a line that says so, and the host thread stops
// where it was.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc/hostif.h"
#include "platform/pc/keyboard.h"

namespace pc {
class GamePort;
class MouseDriver;
}  // namespace pc

namespace host {

inline constexpr int kDisplayLostExitCode = 1;

class WindowHost : public pc::HostDisplay {
public:
    // Null when the build has no window support.
    static std::unique_ptr<WindowHost> Create();

    // Whether a display answers and a window can be made (it stays hidden until the first
    // graphics picture); why tells what failed.
    virtual bool Open(std::string& why) = 0;
    // One round of the host thread: events, the newest picture, present. False once the player
    // has closed the window.
    virtual bool Pump() = 0;
    // The host thread's loop; returns when the player closes the window.
    void RunUntilClosed() {
        while (Pump()) {
        }
    }
    // Takes the window away (after a close, while the program is asked to end).
    virtual void Close() = 0;
    // What the window shows, as 0xFFRRGGBB pixels of its drawable area (tests).
    virtual bool ReadBack(std::vector<uint32_t>& pixels, int& width, int& height) = 0;
    // Converts and uploads one picture without showing it (the benchmark).
    virtual void Upload(const pc::Picture& picture) = 0;
    // Where the keys go (none: they are dropped).
    void AttachKeyboard(pc::Keyboard* k) { keyboard_.store(k); }
    // Where the game controllers and the mouse go (none: they are dropped); called once, before
    // the game starts, so that a controller plugged in already is in the game port when the game
    // looks for its joystick.
    virtual void AttachInput(pc::GamePort* port, pc::MouseDriver* mouse) {
        (void)port;
        (void)mouse;
    }

protected:
    std::atomic<pc::Keyboard*> keyboard_{nullptr};
};

}  // namespace host
