/*
 * Runs the modal pause menu of a race: it picks the items for the kind of race, moves the
 * selection, asks before retiring and draws itself over a darkened copy of the view. Open sets the
 * items and the backdrop, and until Close both Input and Draw work from that state. Input only
 * reports a code and leaves the menu up, so the caller acts on the code and calls Close. While the
 * retire question is open it takes over the input, and Draw paints it on top.
 */
#include "game/race/qvpausemenu.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/video/vescreen.h"
#include "game/race/qvracestandins.h"
#include "engine/video/vefont.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvlayoutwindow.h"

namespace {

// Never deleted, so its destructor does not run at program exit.
tPauseMenu& gPauseMenu = *new tPauseMenu();
constexpr const char* kRetireLayout = "ui\\retire.ui";

// The view's pixels, halved towards black: the modal backdrop.
std::unique_ptr<tPage> TakeView(tScreen& screen) {
    const tRect v = screen.view;
    auto page = tPage::CreateSize(v.w, v.h, true);
    // Without a canvas the page goes back as created, with nothing copied.
    if (!screen.canvas) return page;
    tPage& c = *screen.canvas;
    for (int32_t y = 0; y < v.h; y++) {
        // View coordinates become canvas ones by taking off the canvas origin; pixels of the view
        // outside the canvas are skipped.
        int32_t sy = v.y + y - c.originY;
        if (sy < 0 || sy >= c.height) continue;
        uint32_t* out = page->Row(y);
        const uint32_t* in = c.Row(sy);
        for (int32_t x = 0; x < v.w; x++) {
            int32_t sx = v.x + x - c.originX;
            if (sx < 0 || sx >= c.width) continue;
            // One shift halves all channels, and the mask drops the bit each one spills into its
            // neighbour: 0x00FF8040 becomes 0xFF7F4020, with alpha forced to full.
            out[x] = ((in[sx] >> 1) & 0x007F7F7Fu) | 0xFF000000u;
        }
    }
    return page;
}

}  // namespace

std::vector<tPauseItem> PauseItems(bool championship, bool noView, bool freeExit) {
    // noView is tested first, so it gives EXIT RACE even in a championship; RETIRE is left for a
    // championship without a free exit.
    if (noView || (championship && freeExit)) return {{"RESUME", pcResume}, {"STUCK", pcStuck}, {"EXIT RACE", pcExit}};
    if (championship) return {{"RESUME", pcResume}, {"STUCK", pcStuck}, {"RETIRE", pcRetire}};
    return {{"RESUME", pcResume}, {"STUCK", pcStuck}, {"RESTART RACE", pcRestart}, {"EXIT RACE", pcExit}};
}

// Gives one action per call; when several are down, the earlier test wins.
tMenuAction MenuActionOfEvent() {
    if (ActionRepeated(gaMenuUp)) return maUp;
    if (ActionRepeated(gaMenuDown)) return maDown;
    if (ActionPressed(gaSelect)) return maSelect;
    if (ActionPressed(gaBack)) return maBack;
    return maNone;
}

void tPauseMenu::Open(bool championship, bool noView, bool freeExit, tScreen* screen) {
    // Opening again while up keeps the current selection, question and backdrop.
    if (up_) return;
    up_ = true;
    if (!noView && screen) {
        double t0 = GetSec();
        view_ = TakeView(*screen);
        InfoF("pause: the view taken in %.1f ms", {(GetSec() - t0) * 1000.0});
    }
    championship_ = championship;
    noView_ = noView;
    freeExit_ = freeExit;
    items_ = PauseItems(championship, noView, freeExit);
    selected_ = 0;
    StopAsking();
    DiscardKeyEvents();
    ClearKeyEvents();
}

tPauseMenu::tPauseMenu() = default;
tPauseMenu::~tPauseMenu() = default;

void tPauseMenu::Ask() {
    confirming_ = true;
    // The layout is tried once, and a failure is remembered too, so later questions go straight to
    // the YES / NO window.
    if (!layoutTried_) {
        layoutTried_ = true;
        retireLayout_ = LoadGameLayout(kRetireLayout);
        if (retireLayout_ && !(retireLayout_->PartIs("yes", lkButton) && retireLayout_->PartIs("no", lkButton))) {
            Warn(std::string("layout ") + kRetireLayout + ": no yes and no buttons, so the YES / NO window asks");
            retireLayout_.reset();
        }
    }
    askByLayout_ = retireLayout_ != nullptr;
    if (askByLayout_) {
        if (!retireWindow_) retireWindow_ = std::make_unique<tQvxLayoutWindow>();
        // The window gets a bare pointer, so retireLayout_ must outlive its use there.
        retireWindow_->Open(retireLayout_.get(), "yes", false);
    } else {
        OpenYesNo(yesNo_, kRetireTitle, {}, false, 1);
    }
}

// Closes both kinds of question, whichever was asked, so it can be called when none is open.
void tPauseMenu::StopAsking() {
    confirming_ = false;
    if (retireWindow_) retireWindow_->Close();
    CloseYesNo(yesNo_);
}

int32_t tPauseMenu::Input(tMenuAction action) {
    if (!up_ || items_.empty()) return pcNone;
    if (confirming_) {
        (void)action;
        bool yes = false, answered = false;
        if (askByLayout_) {
            // HandleInput must run before IsOpen, as it may close the window. A window closed
            // without "yes" counts as a no.
            yes = retireWindow_->HandleInput() == "yes" && !retireWindow_->IsOpen();
            answered = !retireWindow_->IsOpen();
        } else {
            uint8_t answer = UpdateYesNo(yesNo_);
            yes = answer == 1;
            answered = answer != 0;
        }
        if (!answered) return pcNone;
        StopAsking();
        return yes ? pcRetire : pcNone;
    }
    int32_t n = static_cast<int32_t>(items_.size());
    switch (action) {
        case maUp:
            // Adding n - 1 keeps the sum from going negative: with 4 items, 0 goes to 3.
            selected_ = (selected_ + n - 1) % n;
            if (n > 1) PlayTick();
            return pcNone;
        case maDown:
            selected_ = (selected_ + 1) % n;
            if (n > 1) PlayTick();
            return pcNone;
        case maSelect:
            PlayClick();
            if (items_[size_t(selected_)].code == pcRetire) {
                // pcRetire is held back here and returned only after a yes.
                Ask();
                return pcNone;
            }
            return items_[size_t(selected_)].code;
        case maBack: return pcResume;
        default: return pcNone;
    }
}

void tPauseMenu::Close() {
    up_ = false;
    StopAsking();
    ReleaseView();
}

void tPauseMenu::ReleaseView() {
    if (!view_) return;
    view_.reset();
    Info("pause: the view let go");
}

void tPauseMenu::Draw(tScreen& screen) {
    if (!up_) return;
    tDrawContext c;
    screen.GetSurface(c, dmCopy);
    const tRect v = screen.view;
    if (view_) DrawPageAt(c, *view_, tPoint{v.x, v.y});
    // A panel in the middle of the view: the title, then one button per item, the selected one lit.
    // Text blends its glyphs over the panel.
    tDrawContext t;
    screen.GetSurface(t, dmBlend);
    tFont& font = MenuFont();
    int32_t n = static_cast<int32_t>(items_.size());
    // The 24 leaves room for the panel's 10 pixel borders plus 2 pixels a side in a narrow view.
    // Four items make a panel 24 + 4 * 21 + 10 = 118 high.
    int32_t barW = std::min(v.w - 24, 160), barH = 16, gap = 5, titleH = 24;
    int32_t panelH = titleH + n * (barH + gap) + 10;
    int32_t top = v.y + (v.h - panelH) / 2;
    int32_t left = v.x + (v.w - barW) / 2;
    DrawMenuPanel(t, tRect{left - 10, top, barW + 20, panelH}, MakeRGBA(36, 40, 52));
    int32_t titleY = top + (titleH - CapitalHeight(font) + 1) / 2 + 2 - CapitalTop(font);
    int32_t titleW = TextExtent(&font, kPauseTitle).w;
    DrawTextShadowed(t, font, GoldColour(), kPauseTitle, left + (barW - titleW) / 2, titleY);
    for (int32_t i = 0; i < n; i++)
        DrawMenuButton(t, tRect{left, top + titleH + i * (barH + gap), barW, barH}, Silk8Font(), i == selected_,
                       items_[i].text);
    if (!confirming_) return;
    if (askByLayout_)
        retireWindow_->Draw(GetSec());
    else
        DrawYesNo(yesNo_);
}

tPauseMenu& PauseMenu() { return gPauseMenu; }
