/*
 * Brings up the game's UI on a stepped virtual PC, feeds it keys and reads back the picture the
 * card shows. A test taps keys, calls Frame to move time on and poll the input, and compares Shown
 * with what it expects. The screen, video driver, settings and input queues are globals, so the
 * constructor resets them in dependency order and the destructor releases them again. Assets
 * beyond the fonts must be copied in before they are used.
 */
#include "support/uiscreen.h"

#include <filesystem>

#include "engine/core/vesavefile.h"
#include "engine/core/veutils.h"
#include "engine/resources/veresources.h"
#include "engine/ui/vecommandsprite.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/ui/vekeytime.h"
#include "engine/video/ves3driver.h"
#include "engine/video/vescreen.h"
#include "engine/video/vevesadriver.h"
#include "engine/video/vevgadriver.h"
#include "game/content/qvuiassets.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvsaves.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvliveloads.h"
#include "game/ui/qvmodals.h"
#include "game/ui/qvstage.h"
#include "platform/pc/machine.h"
#include "platform/pc/vga.h"

namespace testing_support {

UIScreen::UIScreen() : tm(pc::Profile::Default(), pc::ClockMode::stepped) {
    InitUtils();
    SetClockRate(static_cast<double>(tm.machine().profile().cpu.clockHz));
    InitSaveFile();
    DoneSaves();
    InitResources();
    InitVgaDriver();
    SetVideoDriver(CreateVideoDriver());
    VideoDriver()->SetMode(320, 240, 32);
    // The screen is made from the driver, so the mode has to be set first.
    Screen = tScreen::Create(*VideoDriver());
    InitKeyboard(true);
    KeyTimeResync();
    // Drops key events left by an earlier test, which would otherwise show up in the first Frame.
    DiscardKeyEvents();
    InitInputs();
    QuorvexConfig = tQuorvexConfig();
    // Asset names then start at the current folder, where the fonts and CopyAsset's files are put.
    QuorvexConfig.assetPrefix = "";
    QuorvexConfig.fpsCap = 0;
    std::filesystem::copy(std::filesystem::path(QUORVEX_RES) / "fonts",
                          std::filesystem::path(tm.folder.path()) / "fonts");
    InitLiveLoads();
    InitGameUI();
}

UIScreen::~UIScreen() {
    // Boards and modals go before the UI they belong to, and the screen before the driver it was
    // made from.
    FreeYesNoBoard();
    while (ModalDepth() > 0) PopModal();
    CloseGameUI();
    ReleaseUiAssets();
    FreeQvxStage();
    ResetInputs();
    DiscardKeyEvents();
    CloseKeyboard();
    Screen.reset();
    ReleaseLfb();
    SetVideoDriver(nullptr);
    QuorvexConfig = tQuorvexConfig();
    DoneSaves();
    DoneSaveFile();
}

// Both edges come at the same machine time, as the clock is moved by Frame and not here.
void UIScreen::TapCode(pc::KeyId key) {
    tm.machine().keyboard().KeyEdge(key, true);
    tm.machine().keyboard().KeyEdge(key, false);
}

void UIScreen::Tap(const std::string& keyName) { TapCode(static_cast<pc::KeyId>(ScanFromKeyName(keyName))); }

bool UIScreen::Frame() {
    // Time advances before the key times and input are handled, so successive frames never share a
    // clock reading.
    tm.machine().clock().Advance(20'000'000);
    KeyTimeBeginFrame();
    return PollInput();
}

std::unique_ptr<tPage> UIScreen::Shown() {
    pc::Picture p = tm.machine().vga().Capture();
    auto page = tPage::CreateSize(p.width, p.height, false);
    for (int32_t y = 0; y < p.height; y++)
        for (int32_t x = 0; x < p.width; x++) {
            const uint8_t* q = &p.pixels[(size_t(y) * p.width + size_t(x)) * 4];
            // The first byte goes lowest and alpha is forced to opaque: bytes 10 20 30 in hex
            // become FF302010.
            page->Row(y)[x] = uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | 0xFF000000u;
        }
    return page;
}

void UIScreen::CopyAsset(const std::string& relative) {
    std::filesystem::path to = std::filesystem::path(tm.folder.path()) / relative;
    std::filesystem::create_directories(to.parent_path());
    // Throws if the file is already there, so a test copies an asset once per screen; this holds
    // for ShowKeyGlyphs too.
    std::filesystem::copy_file(std::filesystem::path(QUORVEX_RES) / relative, to);
}

void UIScreen::ShowKeyGlyphs() {
    for (const char* part : {"", "l", "p"}) CopyAsset(std::string("gfx/ctlkey") + part + ".p37");
    CopyAsset("gfx/controls.ini");
    LoadCommandSprites(psKeys, "");
}

}  // namespace testing_support
