/*
 * Builds a wood frame with lamps in its hole into one panel, and draws that panel's page at the
 * board's rectangle. The setters only store new values and mark the board dirty; the work waits
 * for Draw. Draw then takes the cheapest way that is still right: a full Build when dirty, a
 * repaint of the built panel when only the lamps stepped, or the page as it stands. The lamp
 * object is shared between the board and the panel, which is how a step gets into the picture
 * without a rebuild.
 */
#include "game/ui/qvmenuboard.h"

#include <cmath>

#include "engine/core/vedebug.h"
#include "game/shell/qvconfigfile.h"

namespace {

// Open and blue boards keep the colours a new tWood comes with. Results replaces five of them and
// keeps the rest, the grain period included.
std::shared_ptr<tWood> WoodFor(uint8_t look) {
    auto wood = std::make_shared<tWood>();
    if (look == qbSteel) {
        // Brushed grey planks.
        wood->palette[wcGrainDark] = MakeRGBA(92, 96, 104);
        wood->palette[wcGrainLight] = MakeRGBA(170, 176, 186);
        wood->palette[wcGrainMid] = MakeRGBA(134, 140, 150);
        wood->palette[wcSeam] = MakeRGBA(46, 48, 54);
        wood->palette[wcBevelLight] = MakeRGBA(212, 216, 224);
        wood->palette[wcBevelDark] = MakeRGBA(70, 72, 80);
        wood->palette[wcKnot] = MakeRGBA(120, 124, 134);
        wood->grainPeriod = 6;
    } else if (look == qbResults) {
        // Dark stained wood.
        wood->palette[wcGrainDark] = MakeRGBA(74, 44, 32);
        wood->palette[wcGrainLight] = MakeRGBA(136, 90, 60);
        wood->palette[wcGrainMid] = MakeRGBA(110, 70, 46);
        wood->palette[wcSeam] = MakeRGBA(40, 24, 18);
        wood->palette[wcBevelLight] = MakeRGBA(170, 118, 80);
    }
    return wood;
}

std::shared_ptr<tLampBoard> LampsFor(uint8_t look) {
    switch (look) {
        case qbResults: return std::make_shared<tLampBoard>(MakeRGBA(26, 14, 12), MakeRGBA(255, 150, 60), 5);
        case qbSteel: return std::make_shared<tLampBoard>(MakeRGBA(16, 20, 24), MakeRGBA(120, 230, 160), 4);
        case qbBlue: return std::make_shared<tLampBoard>(MakeRGBA(12, 18, 42), MakeRGBA(110, 170, 255), 4);
        default: return std::make_shared<tLampBoard>(MakeRGBA(20, 18, 30), MakeRGBA(255, 214, 110), 5);
    }
}

// The lamps, behind the frame's window.
class tLampInlay : public tInlay {
public:
    tLampInlay(const tRect& r, std::shared_ptr<tLampBoard> lamps) : tInlay(r), lamps_(std::move(lamps)) {}
    void Render(const tDrawContext& c) override { lamps_->Paint(c, 1, &rect); }

private:
    // Shared with the board, so the step AnimateLamps sets is what the next Redraw paints.
    std::shared_ptr<tLampBoard> lamps_;
};

// An inner panel the board keeps, drawn where it stands on the lamps.
class tBorrowedPanel : public tInlay {
public:
    explicit tBorrowedPanel(tPanel* panel) : tInlay(panel->rect), panel_(panel) {}
    void Render(const tDrawContext& c) override { panel_->Render(c); }

private:
    // Owned by the board's inner_. The board declares panel_ after inner_, so the built panel with
    // this pointer in it is destroyed first.
    tPanel* panel_;
};

}  // namespace

tPanelLook PanelLook() {
    const std::string& bg = QuorvexConfig.menuBg;
    // Any setting other than "trans" and "blur", an empty one included, means solid.
    return bg == "trans" ? plSeeThrough : bg == "blur" ? plBlurred : plSolid;
}

uint8_t LampAlpha(tPanelLook look) {
    switch (look) {
        case plSeeThrough: return 176;
        case plBlurred: return 208;
        default: return 255;
    }
}

tMenuBoard::tMenuBoard(uint8_t look) : look_(look) {}

void tMenuBoard::SetRect(const tRect& r) {
    if (RectEqual(r, rect_)) return;
    rect_ = r;
    dirty_ = true;
}

void tMenuBoard::SetInner(int32_t plank, int32_t seam, int32_t first) {
    if (plank == plank_ && seam == seam_ && first == first_) return;
    plank_ = plank;
    seam_ = seam;
    first_ = first;
    dirty_ = true;
}

void tMenuBoard::SetNails(bool nails) {
    if (nails == nails_) return;
    nails_ = nails;
    dirty_ = true;
}

tPanel* tMenuBoard::AddInner(std::unique_ptr<tPanel> panel) {
    Assert(static_cast<int32_t>(inner_.size()) < kMaxBoardPanels, "menu board: too many inner panels");
    inner_.push_back(std::move(panel));
    dirty_ = true;
    // The pointer stays good for the board's life: inner panels are not removed, and a growing
    // vector moves only their owners.
    return inner_.back().get();
}

tRect tMenuBoard::Inside() const {
    int32_t top = kBoardFrame;
    // A first board pushes the lamps down below its seam, but never above the frame. A 200 x 100
    // board with seam 3 and first 20 has top 23, so the lamps get 190 x 72 at 5,23; with first 0
    // the top is 5.
    if (first_ > 0) top = std::max(top, seam_ + first_);
    return tRect{kBoardFrame, top, rect_.w - 2 * kBoardFrame, rect_.h - top - kBoardFrame};
}

void tMenuBoard::Build() {
    auto wood = WoodFor(look_);
    wood->plankHeight = plank_ > 0 ? plank_ : 12;
    wood->seam = seam_;
    wood->firstBoard = first_;
    wood->nails = nails_;
    panel_ = std::make_unique<tPanel>(tRect{0, 0, rect_.w, rect_.h}, wood, pmWhole);
    tRect inside = Inside();
    tWindow* hole = panel_->AddNew(std::make_unique<tWindow>(inside));
    // The lamps fill the hole; the inner panels stand on them.
    lamps_ = LampsFor(look_);
    // New lamps take up the current step, so a rebuild does not throw the bands back to their
    // start.
    lamps_->step = LampStep();
    auto lamps = std::make_unique<tLampInlay>(tRect{0, 0, inside.w, inside.h}, lamps_);
    hole->Add(std::move(lamps));
    for (auto& p : inner_) hole->Add(std::make_unique<tBorrowedPanel>(p.get()));
    panel_->Reserve();
    panel_->Redraw();
    SeeThrough();
    dirty_ = relit_ = false;
    builds_++;
    renders_++;
}

// Counted from the summed time and not from calls, so the pace does not hang on the frame rate:
// 0.5 seconds give step 2.
int32_t tMenuBoard::LampStep() const { return int32_t(std::floor(lampSeconds_ / kLampStepSeconds)); }

bool tMenuBoard::AnimateLamps(double seconds) {
    // The time wraps after an hour, which keeps the step small. Zero or negative seconds leave it
    // as it is.
    if (seconds > 0) lampSeconds_ = std::fmod(lampSeconds_ + seconds, 3600.0);
    // Before the first Build there are no lamps to move; the time still adds up, and Build reads
    // it.
    if (!lamps_ || lamps_->step == LampStep()) return false;
    lamps_->step = LampStep();
    relit_ = true;
    return true;
}

// Scales the alpha already in the page, so it may run only once after a Redraw; a second run would
// thin the lamps again.
void tMenuBoard::SeeThrough() {
    const uint8_t alpha = LampAlpha(panelLook_);
    if (alpha == 255) return;
    tPage& page = *panel_->Page();
    const tRect inside = RectIntersection(Inside(), tRect{0, 0, page.width, page.height});
    for (int32_t y = inside.y; y < inside.y + inside.h; y++) {
        uint32_t* row = page.Row(y) + inside.x;
        for (int32_t x = 0; x < inside.w; x++) {
            const uint32_t a = row[x] >> 24;
            // Only the alpha byte changes, rounded to the nearest: an opaque pixel under alpha 176
            // gives (255 * 176 + 127) / 255 = 176.
            row[x] = (row[x] & 0x00FFFFFFu) | ((a * alpha + 127) / 255) << 24;
        }
    }
}

void tMenuBoard::Draw(const tDrawContext& target) {
    const tPanelLook look = PanelLook();
    // The look is read at each draw, so a changed setting shows without anyone telling the board.
    // It needs a full build here because the alpha is worked into the page.
    if (look != panelLook_) {
        panelLook_ = look;
        dirty_ = true;
    }
    if (dirty_ || !panel_) Build();
    else if (relit_) {
        panel_->Redraw();
        SeeThrough();
        relit_ = false;
        renders_++;
    }
    // A premultiplied target (the menu layer) takes the board premultiplied, so that see-through
    // lamps weigh in at their alpha there too.
    const uint8_t mode = target.mode == dmPremultiply ? dmPremultiply : dmBlend;
    DrawPageAt(CopyDrawContext(target, mode), *panel_->Page(), tPoint{rect_.x, rect_.y});
}
