// A menu's backdrop: its scenery picture with pieces laid over it (pictures blended by their
// alpha, opaque pictures, plain rectangles), composed once into a page of the scenery's size,
// which lends rectangles of itself to the panels that stand in it. Main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"

inline constexpr int32_t kMaxBackdropPieces = 32;

enum tBackdropPieceKind : uint8_t { bpPicture = 0, bpSolidPicture = 1, bpRect = 2 };

class tBackdrop {
public:
    // The scenery is not owned and must outlive the backdrop.
    explicit tBackdrop(const tPage* scenery);

    // Each gives the piece's index.
    int32_t AddPicture(const tPage* picture, const tRect& r);
    int32_t AddSolidPicture(const tPage* picture, const tRect& r);
    int32_t AddRect(const tRect& r, RGBA colour);
    // A new place for a laid piece; the composed page is made again at the next Compose.
    void MovePiece(int32_t index, const tRect& r);
    // Makes the composed page (once, until a piece moves).
    void Compose();
    // Lends the whole backdrop, or a rectangle of it (clipped to it), to a panel.
    void ReserveAll();
    tRect Reserve(const tRect& r);
    // The scenery, then every piece in the order laid.
    void DrawScenery(const tDrawContext& c) const;
    // A panel's rectangle must stand inside the backdrop.
    void CheckPanel(const tRect& panel) const;

    const tPage& Composed() const { return *composed_; }
    bool IsComposed() const { return composed_ != nullptr; }
    const std::vector<tRect>& Reserved() const { return reserved_; }
    int32_t Width() const { return scenery_ ? scenery_->width : 0; }
    int32_t Height() const { return scenery_ ? scenery_->height : 0; }

private:
    struct tPiece {
        tBackdropPieceKind kind = bpRect;
        const tPage* picture = nullptr;
        tRect rect;
        RGBA colour;
    };
    int32_t Lay(const tPiece& piece);

    const tPage* scenery_ = nullptr;
    std::vector<tPiece> pieces_;
    std::unique_ptr<tPage> composed_;
    std::vector<tRect> reserved_;
};
