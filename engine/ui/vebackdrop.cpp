/*
 * Keeps the laid pieces in a list and draws them over the scenery into one page that is reused
 * until something changes. Laying or moving a piece drops that page, so Compose has to run again
 * before Reserve or Composed is used; while the page stands, Compose returns at once. Size comes
 * from the scenery alone, and the rectangles lent out are recorded in the order asked for.
 */
#include "engine/ui/vebackdrop.h"

#include "engine/core/vedebug.h"

tBackdrop::tBackdrop(const tPage* scenery) : scenery_(scenery) {}

// The index returned is the piece's place in pieces_. Pieces are only ever appended, so an index
// stays valid for MovePiece.
int32_t tBackdrop::Lay(const tPiece& piece) {
    Assert(static_cast<int32_t>(pieces_.size()) < kMaxBackdropPieces, "backdrop: no room for another piece");
    pieces_.push_back(piece);
    composed_.reset();
    return static_cast<int32_t>(pieces_.size()) - 1;
}

int32_t tBackdrop::AddPicture(const tPage* picture, const tRect& r) {
    return Lay(tPiece{bpPicture, picture, r, RGBA{}});
}

int32_t tBackdrop::AddSolidPicture(const tPage* picture, const tRect& r) {
    return Lay(tPiece{bpSolidPicture, picture, r, RGBA{}});
}

int32_t tBackdrop::AddRect(const tRect& r, RGBA colour) { return Lay(tPiece{bpRect, nullptr, r, colour}); }

void tBackdrop::MovePiece(int32_t index, const tRect& r) {
    Assert(index >= 0 && index < static_cast<int32_t>(pieces_.size()), "backdrop: no such piece laid");
    pieces_[static_cast<size_t>(index)].rect = r;
    composed_.reset();
}

void tBackdrop::Compose() {
    if (composed_) return;
    // With no scenery both sizes are 0, and the page is still made, as 1 by 1.
    composed_ = tPage::CreateSize(std::max(Width(), 1), std::max(Height(), 1), true);
    tDrawContext c = InitDrawContext(*composed_, dmCopy);
    DrawScenery(c);
}

void tBackdrop::ReserveAll() { Reserve(tRect{0, 0, Width(), Height()}); }

tRect tBackdrop::Reserve(const tRect& r) {
    Assert(composed_ != nullptr, "backdrop: Reserve comes before it is composed");
    tRect lent = RectIntersection(r, tRect{0, 0, Width(), Height()});
    // The clipped rectangle is what gets recorded, and a later Compose does not empty this list.
    reserved_.push_back(lent);
    return lent;
}

void tBackdrop::DrawScenery(const tDrawContext& c) const {
    if (scenery_ && !scenery_->Empty()) DrawPageAt(CopyDrawContext(c, dmCopy), *scenery_, tPoint{0, 0});
    for (const tPiece& p : pieces_) {
        switch (p.kind) {
            case bpRect:
                // Only a fully opaque colour may overwrite what lies below; an alpha of 254 or
                // less has to be blended.
                FillRect(CopyDrawContext(c, p.colour.a == 255 ? dmCopy : dmBlend), p.rect, p.colour);
                break;
            case bpPicture:
                if (p.picture && !p.picture->Empty())
                    DrawPageToRect(CopyDrawContext(c, dmBlend), *p.picture, p.picture->Rect(), p.rect);
                break;
            case bpSolidPicture:
                if (p.picture && !p.picture->Empty())
                    DrawPageToRect(CopyDrawContext(c, dmCopy), *p.picture, p.picture->Rect(), p.rect);
                break;
        }
    }
}

void tBackdrop::CheckPanel(const tRect& panel) const {
    Assert(RectWithin(panel, tRect{0, 0, Width(), Height()}), "backdrop: that panel does not stand in it");
}
