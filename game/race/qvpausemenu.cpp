#include "game/race/qvpausemenu.h"

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/video/vescreen.h"
#include "game/race/qvracestandins.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"

namespace {

tPauseMenu gPauseMenu;

// The view's pixels, halved towards black: the modal backdrop.
std::unique_ptr<tPage> TakeView(tScreen& screen) {
    const tRect v = screen.view;
    auto page = tPage::CreateSize(v.w, v.h, true);
    if (!screen.canvas) return page;
    tPage& c = *screen.canvas;
    for (int32_t y = 0; y < v.h; y++) {
        int32_t sy = v.y + y - c.originY;
        if (sy < 0 || sy >= c.height) continue;
        uint32_t* out = page->Row(y);
        const uint32_t* in = c.Row(sy);
        for (int32_t x = 0; x < v.w; x++) {
            int32_t sx = v.x + x - c.originX;
            if (sx < 0 || sx >= c.width) continue;
            out[x] = ((in[sx] >> 1) & 0x007F7F7Fu) | 0xFF000000u;
        }
    }
    return page;
}

}  // namespace

std::vector<tPauseItem> PauseItems(bool championship, bool noView, bool freeExit) {
    if (noView || (championship && freeExit)) return {{"RESUME", pcResume}, {"STUCK", pcStuck}, {"EXIT RACE", pcExit}};
    if (championship) return {{"RESUME", pcResume}, {"STUCK", pcStuck}, {"RETIRE", pcRetire}};
    return {{"RESUME", pcResume}, {"STUCK", pcStuck}, {"RESTART RACE", pcRestart}, {"EXIT RACE", pcExit}};
}

tMenuAction MenuActionOfEvent() {
    if (ActionRepeated(gaMenuUp)) return maUp;
    if (ActionRepeated(gaMenuDown)) return maDown;
    if (ActionPressed(gaSelect)) return maSelect;
    if (ActionPressed(gaBack)) return maBack;
    return maNone;
}

void tPauseMenu::Open(bool championship, bool noView, bool freeExit, tScreen* screen) {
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
    confirming_ = false;
    DiscardKeyEvents();
    ClearKeyEvents();
}

int32_t tPauseMenu::Input(tMenuAction action) {
    if (!up_ || items_.empty()) return pcNone;
    if (confirming_) {
        // The YES / NO question of a retire: up and down choose, select answers, back is no.
        switch (action) {
            case maUp:
            case maDown:
                confirmYes_ = !confirmYes_;
                PlayTick();
                return pcNone;
            case maSelect:
                PlayClick();
                confirming_ = false;
                return confirmYes_ ? pcRetire : pcNone;
            case maBack: confirming_ = false; return pcNone;
            default: return pcNone;
        }
    }
    int32_t n = static_cast<int32_t>(items_.size());
    switch (action) {
        case maUp:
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
                confirming_ = true;
                confirmYes_ = true;
                return pcNone;
            }
            return items_[size_t(selected_)].code;
        case maBack: return pcResume;
        default: return pcNone;
    }
}

void tPauseMenu::Close() {
    up_ = false;
    confirming_ = false;
    ReleaseView();
}

void tPauseMenu::ReleaseView() {
    if (!view_) return;
    view_.reset();
    Info("pause: the view let go");
}

void tPauseMenu::Draw(tScreen& screen) const {
    if (!up_) return;
    tDrawContext c;
    screen.GetSurface(c, dmCopy);
    const tRect v = screen.view;
    if (view_) DrawPageAt(c, *view_, tPoint{v.x, v.y});
    // Until the fonts are there each item is a bar, the selected one lit; the title a band.
    int32_t n = static_cast<int32_t>(items_.size());
    int32_t barW = v.w / 2, barH = 14, gap = 6;
    int32_t top = v.y + (v.h - (n * (barH + gap) + 24)) / 2;
    int32_t left = v.x + (v.w - barW) / 2;
    FillRect(c, tRect{left, top, barW, 16}, MakeRGBA(200, 40, 40));
    for (int32_t i = 0; i < n; i++) {
        bool lit = i == selected_;
        RGBA colour = lit ? MakeRGBA(255, 220, 80) : MakeRGBA(90, 90, 110);
        FillRect(c, tRect{left + 8, top + 24 + i * (barH + gap), barW - 16, barH}, colour);
    }
    if (confirming_) {
        int32_t y = top + 24 + n * (barH + gap);
        FillRect(c, tRect{left, y, barW / 2 - 2, barH}, confirmYes_ ? MakeRGBA(80, 200, 80) : MakeRGBA(40, 80, 40));
        FillRect(c, tRect{left + barW / 2 + 2, y, barW / 2 - 2, barH},
                 confirmYes_ ? MakeRGBA(80, 40, 40) : MakeRGBA(200, 80, 80));
    }
}

tPauseMenu& PauseMenu() { return gPauseMenu; }
