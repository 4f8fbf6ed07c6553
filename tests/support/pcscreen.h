// Screens on a test machine, set up the way the program's start leaves them and undone in
// reverse when they go: tPcScreen is the video driver the start chooses, a 320 x 240 mode of the
// machine's card and a screen object on it (with the scanned-out pictures going to a display
// when one is given); tGameScreen is the game's: the time base at the machine's clock, that
// screen as the one Screen, the save files, the stage and the keyboard handler, and the
// settings at their defaults.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/video/vescreen.h"
#include "support/testmachine.h"

namespace testing_support {

class tPcScreen {
public:
    explicit tPcScreen(TestMachine& tm, int32_t bpp = 32, pc::HostDisplay* display = nullptr);
    ~tPcScreen();
    tPcScreen(const tPcScreen&) = delete;
    tPcScreen& operator=(const tPcScreen&) = delete;
    // The mode was set and the screen made.
    bool ok() const { return screen != nullptr; }
    std::unique_ptr<tScreen> screen;

private:
    TestMachine& tm_;
    pc::HostDisplay* display_;
};

class tGameScreen {
public:
    explicit tGameScreen(TestMachine& tm, pc::HostDisplay* display = nullptr);
    ~tGameScreen();
    tGameScreen(const tGameScreen&) = delete;
    tGameScreen& operator=(const tGameScreen&) = delete;
    bool ok() const { return ok_; }

private:
    tPcScreen pc_;
    bool ok_ = false;
};

}  // namespace testing_support
