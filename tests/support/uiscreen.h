// A screen for the game's UI tests: the stepped machine with the VESA driver in 320 x 240 at
// 32 bits, the screen object, the keyboard handler and the game actions, the sample fonts of the
// built asset folder, and the settings record; all put back at the end.
#pragma once
#include <memory>
#include <string>

#include "engine/video/vegraph32.h"
#include "platform/pc/keyboard.h"
#include "support/testmachine.h"

namespace testing_support {

class UIScreen {
public:
    UIScreen();
    ~UIScreen();
    UIScreen(const UIScreen&) = delete;
    UIScreen& operator=(const UIScreen&) = delete;

    // A key goes down and up on the virtual keyboard (by the game's name of it, or a code).
    void Tap(const std::string& keyName);
    void TapCode(pc::KeyId key);
    // One frame's key edges and the frame's first event.
    bool Frame();
    // The picture the card shows, as a page.
    std::unique_ptr<tPage> Shown();
    // The asset folder's file copied into the machine's current folder.
    void CopyAsset(const std::string& relative);
    // The sample key glyphs copied in and loaded, so that prompts show them as the game does.
    void ShowKeyGlyphs();

    TestMachine tm;
};

}  // namespace testing_support
