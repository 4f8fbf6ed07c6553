// A full menu screen on the virtual card: the composed backdrop, a menu board with its inner
// panel, a panel of labels made again, a row of buttons and a title, all put on the canvas and
// the whole view uploaded, once a frame.
#include <benchmark/benchmark.h>

#include "engine/ui/vebackdrop.h"
#include "engine/ui/velampboard.h"
#include "engine/video/vefont.h"
#include "engine/video/vescreen.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvmenuboard.h"
#include "support/uiscreen.h"

namespace {

void BM_MenuScreen(benchmark::State& state) {
    testing_support::UIScreen ui;
    auto scenery = tPage::CreateSize(320, 240, false);
    PaintPatternPage(*scenery, MenuPatternStyle());
    tBackdrop backdrop(scenery.get());
    backdrop.AddRect(tRect{0, 212, 320, 28}, MakeRGBA(0, 0, 0, 150));
    backdrop.Compose();
    tMenuBoard board(qbOpen);
    board.SetRect(tRect{40, 36, 240, 168});
    board.SetInner(12, 0, 22);
    auto inner = std::make_unique<tPanel>(tRect{8, 8, 214, 40},
                                          std::make_shared<tLattice>(MakeRGBA(20, 24, 30), MakeRGBA(90, 80, 60), 8),
                                          pmWhole);
    board.AddInner(std::move(inner));
    tPanel labels(tRect{56, 110, 208, 60}, nullptr, pmWhole);
    const char* items[] = {"PRACTICE", "CHALLENGE", "CHAMPIONSHIP", "NETWORK RACE", "OPTIONS", "QUIT"};
    for (int i = 0; i < 6; i++)
        AddLabelAt(labels, (i % 2) * 104, (i / 2) * 20, &MenuFont(), items[i], i == 2 ? GoldColour() : RGBAWhite());
    labels.Reserve();
    tScreen& s = *Screen;
    for (auto _ : state) {
        tDrawContext c;
        s.GetSurface(c, dmCopy);
        DrawPageAt(c, backdrop.Composed(), tPoint{0, 0});
        tDrawContext blend = CopyDrawContext(c, dmBlend);
        board.Draw(blend);
        labels.Redraw();
        DrawPageAt(blend, *labels.Page(), tPoint{labels.rect.x, labels.rect.y});
        DrawTextCentredShadowed(blend, MenuFont(), "MAIN MENU", GoldColour(), 12);
        for (int i = 0; i < 3; i++)
            DrawMenuButton(blend, ButtonRowRect(320, 218, 3, i), Silk8Font(), i == 1, i == 1 ? "SELECT" : "BACK");
        s.fullRedraw = true;
        s.Flip();
    }
}
BENCHMARK(BM_MenuScreen)->Unit(benchmark::kMicrosecond);

}  // namespace
