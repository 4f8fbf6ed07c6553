/*
 * Builds the machine's screen in steps that can stop early: when the mode is refused no screen is
 * made, ok() is false, and the destructors still undo what was put in place.
 */
#include "support/pcscreen.h"

#include "engine/core/vesavefile.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeytime.h"
#include "engine/ui/vestage.h"
#include "engine/video/ves3driver.h"
#include "engine/video/vevesadriver.h"
#include "engine/video/vevgadriver.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvstage.h"
#include "platform/pc/vga.h"

namespace testing_support {

tPcScreen::tPcScreen(TestMachine& tm, int32_t bpp, pc::HostDisplay* display) : tm_(tm), display_(display) {
    InitVgaDriver();
    SetVideoDriver(CreateVideoDriver());
    if (!VideoDriver()->SetMode(320, 240, bpp)) return;
    if (display_) tm_.machine().vga().AttachDisplay(display_);
    screen = tScreen::Create(*VideoDriver());
}

tPcScreen::~tPcScreen() {
    screen.reset();
    if (display_) tm_.machine().vga().AttachDisplay(nullptr);
    ReleaseLfb();
    SetVideoDriver(nullptr);
}

tGameScreen::tGameScreen(TestMachine& tm, pc::HostDisplay* display) : pc_(tm, 32, display) {
    if (!pc_.ok()) return;
    // pc_.ok() turns false once its screen is moved out, hence the separate ok_ flag.
    Screen = std::move(pc_.screen);
    InitSaveFile();
    InitStage();
    InitKeyboard(true);
    KeyTimeResync();
    QuorvexConfig = tQuorvexConfig();
    ok_ = true;
}

tGameScreen::~tGameScreen() {
    if (ok_) {
        CloseKeyboard();
        FreeQvxStage();
        DoneSaveFile();
        QuorvexConfig = tQuorvexConfig();
    }
    // This body runs before pc_ is destroyed, so the screen goes while the driver it was made on
    // is still installed.
    Screen.reset();
}

}  // namespace testing_support
