/*
 * Composes a tree of inlays into a panel's own page and blends that page into its parent. Redraw
 * first collects the window rectangles through Place, then lets the material paint around or
 * inside them, then draws the inlays on top through Arrange, and last makes the touched pixels
 * opaque. Coordinates are relative to the parent at each level: Place adds up offsets, while
 * Arrange moves the origin of a copied draw context. Reserve must have made a page of the right
 * size before Redraw runs.
 */
#include "engine/ui/vepanel.h"

#include "engine/core/vedebug.h"
#include "engine/video/vefont.h"

namespace {

// Moves the origin only. The clip stays as it is because it is in page coordinates, which is why
// tLabel::Render adds the origin to its box before intersecting.
tDrawContext Offset(const tDrawContext& c, const tRect& r) {
    tDrawContext inner = c;
    inner.originX += r.x;
    inner.originY += r.y;
    return inner;
}

}  // namespace

void tPlacement::Add(const tRect& r) {
    // The array has a fixed size, so the count is checked before the write. Windows nested at any
    // depth below one panel share this limit, except those inside a nested panel.
    Assert(count < kMaxMaterialWindows, "panel: more windows than a material is told of");
    rects[count++] = r;
}

// Passes the summed position down: an inlay at (20, 30) holding a window at (10, 5) yields a
// window rectangle at (30, 35). A hidden inlay hides its whole subtree, so no hole is cut for it.
void tInlay::Place(tPlacement& p, tPoint offset) const {
    tPoint here{offset.x + rect.x, offset.y + rect.y};
    for (const auto& child : children)
        if (!child->hidden) child->Place(p, here);
}

tInlay* tInlay::Add(std::unique_ptr<tInlay> inlay) {
    children.push_back(std::move(inlay));
    return children.back().get();
}

void tInlay::Arrange(const tDrawContext& c) {
    for (const auto& child : children) {
        if (child->hidden) continue;
        child->Render(c);
        // A nested panel has already drawn its children in Render; going into it here would draw
        // them a second time, outside its page.
        if (!child->RendersItsChildren()) child->Arrange(Offset(c, child->rect));
    }
}

void tWindow::Place(tPlacement& p, tPoint offset) const {
    p.Add(tRect{offset.x + rect.x, offset.y + rect.y, rect.w, rect.h});
    tInlay::Place(p, offset);
}

tLabel::tLabel(const tRect& r, const tFont* font_, const std::string& text_, RGBA colour_)
    : tInlay(r), font(font_), text(text_), colour(colour_) {}

// Fits the text to the rectangle before aligning it. With rect.x 10, rect.w 100 and a fitted width
// of 40, a centred label starts at 40 and a right-aligned one at 70. The clip is narrowed on a
// copy, so later siblings keep the caller's clip.
void tLabel::Render(const tDrawContext& c) {
    Assert(font != nullptr, "label: it has no font");
    std::string shown = tagged ? text : UntaggedText(text);
    std::string fitted = TruncateToWidth(*font, shown, rect.w);
    int32_t w = TextExtent(font, fitted).w;
    int32_t x = rect.x;
    if (centred) x += (rect.w - w) / 2;
    if (rightAligned) x += rect.w - w;
    tDrawContext clipped = c;
    tRect box{rect.x + c.originX, rect.y + c.originY, rect.w, rect.h + 1};
    RectIntersect(clipped.clip, box);
    if (RectEmpty(clipped.clip)) return;
    if (shadowed)
        DrawTextShadowed(clipped, *font, colour, fitted, x, rect.y);
    else
        DrawText(clipped, *font, colour, fitted, x, rect.y);
}

void tPicture::Render(const tDrawContext& c) {
    if (!page || page->Empty()) return;
    DrawPageToRect(c, *page, page->Rect(), rect);
}

tPanel::tPanel(const tRect& r, std::shared_ptr<tMaterial> material_, uint8_t mode_)
    : tInlay(r), material(std::move(material_)), mode(mode_) {}

// A change of size replaces the page, so a pointer got earlier from Page() is no longer valid
// after it.
void tPanel::Reserve() {
    if (page_ && page_->width == rect.w && page_->height == rect.h) return;
    page_ = tPage::CreateSize(std::max(rect.w, 1), std::max(rect.h, 1), false);
    page_->Clear(RGBA{});
}

void tPanel::Redraw() {
    Assert(page_ && page_->width == std::max(rect.w, 1) && page_->height == std::max(rect.h, 1),
           "panel: Reserve comes before Render");
    page_->Clear(RGBA{});
    tDrawContext c = InitDrawContext(*page_, dmBlend);
    tPlacement windows;
    // Starts at (0, 0), not at the panel's own rect, because the page's top left corner is the
    // panel's origin.
    for (const auto& child : children)
        if (!child->hidden) child->Place(windows, tPoint{0, 0});
    if (material) {
        if (mode == pmWhole) {
            tRect whole{0, 0, rect.w, rect.h};
            material->Paint(c, 1, &whole);
            // Copy mode is needed to cut the holes: blending a clear colour would leave the
            // material as it was. The edges are painted afterwards in blend mode, so cutting a
            // window's hole does not wipe its own edge.
            tDrawContext hole = CopyDrawContext(c, dmCopy);
            for (int32_t i = 0; i < windows.count; i++) {
                FillRect(hole, windows.rects[i], RGBA{});
                material->PaintWindowEdge(c, windows.rects[i]);
            }
        } else {
            tRect kept[kMaxMaterialWindows];
            int32_t n = 0;
            // Drops empty rectangles, and the material is not called at all if none is left.
            for (int32_t i = 0; i < windows.count; i++)
                if (windows.rects[i].w > 0 && windows.rects[i].h > 0) kept[n++] = windows.rects[i];
            if (n > 0) material->Paint(c, n, kept);
        }
    }
    Arrange(c);
    // Raises partial alpha to full and keeps the colour: 0x40102030 becomes 0xFF102030, while a
    // pixel with alpha 0 stays clear.
    for (int32_t y = 0; y < page_->height; y++) {
        uint32_t* row = page_->Row(y);
        for (int32_t x = 0; x < page_->width; x++)
            if (row[x] & 0xFF000000u) row[x] |= 0xFF000000u;
    }
}

void tPanel::Render(const tDrawContext& c) {
    Reserve();
    Redraw();
    DrawPageAt(CopyDrawContext(c, dmBlend), *page_, tPoint{rect.x, rect.y});
}

namespace {

// Sizes the label to its text, plus one pixel each way. For a text 40 wide, w is 41: centred on x
// = 100 it starts at 80, right-aligned at 59. The width is fixed here, so a longer text set later
// is truncated unless rect is widened too.
tLabel* AddLabel(tInlay& parent, int32_t x, int32_t y, const tFont* font, const std::string& text, RGBA colour,
                 int align) {
    Assert(font != nullptr, "label: it has no font");
    int32_t w = TextExtent(font, UntaggedText(text)).w + 1;
    int32_t h = std::max(font->lineHeight, 1) + 1;
    int32_t left = align == 0 ? x : align == 1 ? x - w / 2 : x - w;
    auto label = std::make_unique<tLabel>(tRect{left, y, w, h}, font, text, colour);
    return parent.AddNew(std::move(label));
}

}  // namespace

tLabel* AddLabelAt(tInlay& parent, int32_t x, int32_t y, const tFont* font, const std::string& text, RGBA colour) {
    return AddLabel(parent, x, y, font, text, colour, 0);
}
tLabel* AddLabelCentred(tInlay& parent, int32_t x, int32_t y, const tFont* font, const std::string& text,
                        RGBA colour) {
    return AddLabel(parent, x, y, font, text, colour, 1);
}
tLabel* AddLabelRight(tInlay& parent, int32_t x, int32_t y, const tFont* font, const std::string& text, RGBA colour) {
    return AddLabel(parent, x, y, font, text, colour, 2);
}
