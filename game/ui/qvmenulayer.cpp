/*
 * Paints the menu and its overlay into a work page, copies the cells that came out different into
 * a cached picture, and gives that picture to the screen as its layer page. Frame drives it all: a
 * stamp hashed from what is shown decides whether to paint, Paint fills the work page, Take copies
 * and marks cells, and PutOnLayer passes the marks on and clears them. An overlay's scroll hook
 * may shift the cached picture before the comparison, so that fewer cells differ. The screen holds
 * a pointer to the cached picture until Detach takes it away.
 */
#include "game/ui/qvmenulayer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veutils.h"
#include "engine/video/vefont.h"
#include "engine/video/vescreen.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvmenuboard.h"

namespace {

constexpr const char* kNotice = "THIS IS AN ALPHA PRE-RELEASE - GAME MAY CHANGE, BUGS EXPECTED.";

// FNV-1a, for the stamp of what the layer shows.
struct tStampHash {
    uint64_t h = 1469598103934665603ull;
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; i++) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    }
    void Int(int64_t v) { Bytes(&v, sizeof v); }
    void Text(const std::string& s) {
        // The length goes in first, so that the labels "ab" and "c" do not hash the same bytes as
        // "a" and "bc".
        Int(static_cast<int64_t>(s.size()));
        Bytes(s.data(), s.size());
    }
};

bool CellDiffers(const tPage& a, const tPage& b, const tRect& cell) {
    for (int32_t y = cell.y; y < cell.y + cell.h; y++)
        if (std::memcmp(a.Row(y) + cell.x, b.Row(y) + cell.x, size_t(cell.w) * 4) != 0) return true;
    return false;
}

void CopyCell(const tPage& from, tPage& to, const tRect& cell) {
    for (int32_t y = cell.y; y < cell.y + cell.h; y++) std::copy_n(from.Row(y) + cell.x, cell.w, to.Row(y) + cell.x);
}

}  // namespace

// ---- the cache ----

bool tMenuCache::MoveArea(const tRect& area, int32_t dy) {
    if (!Created() || RectEmpty(area)) return false;
    tPage& p = Picture();
    if (!RectWithin(area, tRect{0, 0, p.width, p.height})) return false;
    if (dy == 0) return true;
    // A move by the full height or more would leave no row with a source inside the area.
    if (std::abs(dy) >= area.h) return false;
    // Rows move in the direction that reads each source before it is overwritten.
    auto copyRow = [&](int32_t row) { std::copy_n(p.Row(row - dy) + area.x, area.w, p.Row(row) + area.x); };
    // With rows 10 to 19 and dy 3, row 19 takes row 16 first and row 13 takes row 10 last. Rows 10
    // to 12 keep their old pixels, for the caller's next paint to replace.
    if (dy > 0)
        for (int32_t row = area.y + area.h - 1; row >= area.y + dy; row--) copyRow(row);
    else
        for (int32_t row = area.y; row < area.y + area.h + dy; row++) copyRow(row);
    // Rows that moved to the right place compare equal in Take and are skipped there, so this mark
    // is what gets them to the screen.
    MarkChanged(area);
    return true;
}

int32_t tMenuCache::Take(const tPage& painted, bool whole) {
    if (!Created()) return 0;
    tPage& p = Picture();
    if (painted.width != p.width || painted.height != p.height) return 0;
    int32_t n = 0;
    for (int32_t cy = 0; cy < cellsHigh_; cy++)
        for (int32_t cx = 0; cx < cellsWide_; cx++) {
            // Cells at the right and bottom edges are cut to the picture when its size is no
            // multiple of the cell.
            const tRect cell = RectIntersection(tRect{cx * kUICell, cy * kUICell, kUICell, kUICell}, tRect{0, 0, p.width, p.height});
            if (!whole && !CellDiffers(painted, p, cell)) continue;
            CopyCell(painted, p, cell);
            // Marks are only added here. Those a scroll left before stay set until PutOnLayer
            // clears them.
            cells_[size_t(cy) * size_t(cellsWide_) + size_t(cx)] = 1;
            n++;
        }
    return n;
}

bool tMenuCache::FirstDifference(const tPage& painted, tPoint& at) const {
    if (!picture_ || painted.width != picture_->width || painted.height != picture_->height) return false;
    for (int32_t y = 0; y < picture_->height; y++) {
        const uint32_t* a = painted.Row(y);
        const uint32_t* b = picture_->Row(y);
        for (int32_t x = 0; x < picture_->width; x++)
            if (a[x] != b[x]) {
                at = tPoint{x, y};
                return true;
            }
    }
    return false;
}

int32_t tMenuCache::PutOnLayer(tScreen& screen) {
    if (!Created()) return 0;
    tPage& p = Picture();
    // Set again each frame, even when no cell changed, so the layer comes back after another
    // screen took it off.
    screen.layerPage = &p;
    int32_t n = 0;
    // Runs of changed cells on a cell row go to the screen as one rectangle.
    for (int32_t cy = 0; cy < cellsHigh_; cy++) {
        uint8_t* row = cells_.data() + size_t(cy) * size_t(cellsWide_);
        for (int32_t cx = 0; cx < cellsWide_;) {
            if (!row[cx]) {
                cx++;
                continue;
            }
            // Changed cells 2, 3 and 4 leave end at 5: one rectangle three cells wide goes up, n
            // grows by 3, and the scan goes on at 5.
            int32_t end = cx;
            while (end < cellsWide_ && row[end]) row[end++] = 0;
            n += end - cx;
            const tRect r = RectIntersection(tRect{cx * kUICell, cy * kUICell, (end - cx) * kUICell, kUICell},
                                             tRect{0, 0, p.width, p.height});
            // The picture counts from the view's corner and the screen from its own, hence the
            // shift.
            screen.AddPanelBacking(tRect{r.x + screen.view.x, r.y + screen.view.y, r.w, r.h});
            cx = end;
        }
    }
    return n;
}

// ---- the menu's picture ----

void DrawMenuPicture(const tDrawContext& c, const tMenuPicture& menu, int32_t width, int32_t height) {
    const tFont& font = MenuFont();
    const int32_t rowHeight = TextExtent(&font, "Ag").h + 5;
    const int32_t n = static_cast<int32_t>(menu.labels.size());
    // Each row height includes a gap of 5, and the last row needs none, so 5 is given back. Four
    // rows of 25 on a height of 240 start at (240 - 100 + 5) / 2 = 72.
    const int32_t y = (height - n * rowHeight + 5) / 2;
    // Only the labels slide in; the banner and the notice are drawn through the unshifted context.
    tDrawContext shifted = c;
    shifted.originX += menu.shift;
    for (int32_t i = 0; i < n; i++) {
        const RGBA colour = i == menu.selected ? MakeRGBA(255, 220, 90) : MakeRGBA(120, 120, 140);
        DrawTextCentredShadowed(shifted, font, menu.labels[size_t(i)], colour, y + i * rowHeight);
    }
    if (!menu.banner.empty()) DrawTextCentredShadowed(c, SmallFaceFont(), menu.banner, MakeRGBA(255, 160, 120), 14);
    const tFont& small = Silk8Font();
    const int32_t w = TextExtent(&small, kNotice).w;
    DrawTextFitted(c, small, GreyTextColour(), kNotice, std::max(0, (width - w) / 2), height - 12, width, 1);
}

// ---- the layer ----

void tMenuLayer::Reset() {
    fresh_ = true;
    frame_ = 0;
    verify_ = FileExists(kVerifyUIMarker);
    if (verify_) Info("menu layer: verifyui.on, the layer painted in full and compared every frame");
}

void tMenuLayer::Detach(tScreen& screen) {
    // A layer page that some other owner has put on the screen is left alone, and so are its
    // backings.
    if (cache_.Created() && screen.layerPage == &cache_.Picture()) {
        screen.layerPage = nullptr;
        screen.SetPanelBacking(bmNone, {});
    }
    // What the screen shows of it is gone: it goes up anew when it comes back.
    fresh_ = true;
}

void tMenuLayer::SetOverlay(tOverlayHooks hooks) {
    overlay_ = std::move(hooks);
    // The new overlay's counter is the starting point, so its first frame is not taken for a
    // scroll. The stamp still changes, and the cells are compared.
    lastRedraws_ = overlay_.redraws ? overlay_.redraws() : 0;
}

void tMenuLayer::ClearOverlay() { overlay_ = tOverlayHooks{}; }

// Whatever can change the picture must be hashed here: a change the stamp misses stays off the
// screen until something else changes. The overlay's own state counts only through its redraw
// counter.
uint64_t tMenuLayer::Stamp(const tMenuPicture& menu) const {
    tStampHash s;
    for (const std::string& l : menu.labels) s.Text(l);
    s.Int(static_cast<int64_t>(menu.labels.size()));
    s.Int(menu.selected);
    s.Text(menu.banner);
    s.Int(menu.shift);
    s.Int(HasOverlay() ? 1 : 0);
    s.Int(overlay_.redraws ? int64_t(overlay_.redraws()) : 0);
    s.Int(int64_t(PanelLook()));
    // Prompts drawn with the keys' glyphs change with the bindings and the prompt style.
    s.Int(PromptStyleIndex());
    return s.h;
}

void tMenuLayer::Paint(const tMenuPicture& menu, uint64_t stamp) {
    cache_.BeginPaint(stamp);
    // The work page is used again from paint to paint, and what is drawn blends over it, so the
    // last picture must go first.
    work_->Clear(RGBA{});
    // The layer's pixels are premultiplied: everything is drawn over it as over the picture.
    const tDrawContext c = InitDrawContext(*work_, dmPremultiply);
    DrawMenuPicture(c, menu, work_->width, work_->height);
    if (overlay_.draw) overlay_.draw(c, work_->width);
    // The stamp is worked out anew after drawing, so the cache is given the state from both ends
    // of the paint.
    cache_.EndPaint(Stamp(menu));
}

void tMenuLayer::Frame(tScreen& screen, const tMenuPicture& menu) {
    frame_++;
    taken_ = 0;
    whole_ = false;
    const int32_t w = screen.view.w, h = screen.view.h;
    // A new view size drops the cached picture, and fresh_ then makes Take copy every cell instead
    // of comparing.
    if (!cache_.Created() || cache_.Picture().width != w || cache_.Picture().height != h) {
        cache_.Create(w, h);
        cache_.Picture().Clear(RGBA{});
        fresh_ = true;
    }
    if (!work_ || work_->width != w || work_->height != h) work_ = tPage::CreateSize(w, h, false);
    const uint32_t redraws = overlay_.redraws ? overlay_.redraws() : 0;
    const uint64_t stamp = Stamp(menu);
    if (fresh_ || stamp != lastStamp_) {
        // A changed overlay is painted in full unless its scroll hook moved the cache under it.
        bool whole = fresh_;
        // The hook must run before Take, which compares against the shifted picture. It is asked
        // only when the overlay's counter moved; a change in the menu alone goes by comparison.
        // With no hook, or one that returns false, all cells are taken.
        if (!whole && HasOverlay() && redraws != lastRedraws_) whole = !(overlay_.scroll && overlay_.scroll(cache_));
        Paint(menu, stamp);
        taken_ = cache_.Take(*work_, whole);
        whole_ = whole;
    } else if (verify_) {
        // Nothing changed by the stamp: a full paint must come out as the cache holds it.
        Paint(menu, stamp);
        tPoint at;
        if (cache_.FirstDifference(*work_, at)) {
            Warn(Format("UI mismatch frame %d at %d,%d", {frame_, at.x, at.y}));
            // The differing cells are taken over after the warning, so one mismatch is not logged
            // again on each later frame.
            taken_ = cache_.Take(*work_, false);
        }
    }
    fresh_ = false;
    lastStamp_ = stamp;
    lastRedraws_ = redraws;
    cache_.PutOnLayer(screen);
    HandBackings(screen);
}

void tMenuLayer::HandBackings(tScreen& screen) const {
    std::vector<tRect> rects;
    if (HasOverlay() && overlay_.panels) rects = overlay_.panels(screen.view.w, screen.view.h);
    const tRect view{0, 0, screen.view.w, screen.view.h};
    // Boards wholly outside the view are dropped first, so that they alone cannot switch a backing
    // on.
    std::erase_if(rects, [&](const tRect& r) { return RectEmpty(RectIntersection(r, view)); });
    const tPanelLook look = PanelLook();
    // See-through panels need the picture under them, so they get no backing even when boards are
    // up.
    const tBackingMode mode = rects.empty() || look == plSeeThrough ? bmNone : look == plSolid ? bmOpaque : bmBlurred;
    if (mode == bmNone) rects.clear();
    screen.SetPanelBacking(mode, rects);
}

tMenuLayer& MenuLayer() {
    // Allocated once and never destroyed, so it can still be used while other statics are torn
    // down at exit.
    static tMenuLayer& layer = *new tMenuLayer();
    return layer;
}
