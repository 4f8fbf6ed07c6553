// Composed pages. A panel is a tree of inlays (labels, pictures, windows and nested panels)
// drawn into a page of its own; its material (wood, a lamp board, a lattice) fills the panel,
// either all of it or only its windows' rectangles. In the first way a window is a hole through
// the material with an edge the material paints; every pixel an inlay or the material touched
// comes out opaque, the holes stay clear (alpha 0) so that what lies under the panel shows.
// Main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"

class tFont;

inline constexpr int32_t kMaxMaterialWindows = 32;

class tMaterial {
public:
    virtual ~tMaterial() = default;
    // Covers the rectangles (context coordinates).
    virtual void Paint(const tDrawContext& c, int32_t count, const tRect* rects) = 0;
    // The edge around a window's hole.
    virtual void PaintWindowEdge(const tDrawContext& c, const tRect& window) {
        (void)c;
        (void)window;
    }
    // The pixels a window's edge takes.
    virtual int32_t WindowRoom() const { return 0; }
};

// The window rectangles of a subtree, in the panel's coordinates.
struct tPlacement {
    int32_t count = 0;
    tRect rects[kMaxMaterialWindows];
    void Add(const tRect& r);
};

class tInlay {
public:
    virtual ~tInlay() = default;
    tInlay() = default;
    explicit tInlay(const tRect& r) : rect(r) {}
    tInlay(const tInlay&) = delete;
    tInlay& operator=(const tInlay&) = delete;

    // Draws itself at its rectangle (context coordinates are its parent's).
    virtual void Render(const tDrawContext& c) { (void)c; }
    virtual int32_t ChildCount() const { return static_cast<int32_t>(children.size()); }
    virtual tInlay* Child(int32_t i) const { return children[static_cast<size_t>(i)].get(); }
    // Adds the window rectangles of the subtree, offset by the parent's place.
    virtual void Place(tPlacement& p, tPoint offset) const;
    // A nested panel draws its children into its own page.
    virtual bool RendersItsChildren() const { return false; }

    // Takes the inlay; the pointer stays valid while the parent lives.
    tInlay* Add(std::unique_ptr<tInlay> inlay);
    template <class T>
    T* AddNew(std::unique_ptr<T> inlay) {
        T* raw = inlay.get();
        Add(std::move(inlay));
        return raw;
    }
    // Renders each visible child and, inside it, its children.
    void Arrange(const tDrawContext& c);

    tRect rect;
    std::vector<std::unique_ptr<tInlay>> children;
    bool hidden = false;
};

// A hole through the material.
class tWindow : public tInlay {
public:
    using tInlay::tInlay;
    void Place(tPlacement& p, tPoint offset) const override;
};

// A text in a font, fitted to its width; drawn as plain text unless it is marked as tagged.
class tLabel : public tInlay {
public:
    tLabel(const tRect& r, const tFont* font, const std::string& text, RGBA colour);
    void Render(const tDrawContext& c) override;

    const tFont* font = nullptr;
    std::string text;
    RGBA colour;
    bool shadowed = true;
    bool centred = false;
    bool rightAligned = false;
    bool tagged = false;
};

// A page drawn at its rectangle (not owned).
class tPicture : public tInlay {
public:
    tPicture(const tRect& r, const tPage* page) : tInlay(r), page(page) {}
    void Render(const tDrawContext& c) override;
    const tPage* page = nullptr;
};

enum : uint8_t { pmWhole = 0, pmWindows = 1 };

class tPanel : public tInlay {
public:
    tPanel(const tRect& r, std::shared_ptr<tMaterial> material, uint8_t mode);
    // Makes (or keeps) a cleared page of the panel's size.
    void Reserve();
    // Clears the page, lets the material paint, renders the inlays and makes every touched
    // pixel opaque. Reserve comes first.
    void Redraw();
    // As a child: redrawn into its page, then the page blended in at its rectangle.
    void Render(const tDrawContext& c) override;
    bool RendersItsChildren() const override { return true; }
    // Its windows belong to its own material, not to its parent's.
    void Place(tPlacement& p, tPoint offset) const override {
        (void)p;
        (void)offset;
    }
    const tPage* Page() const { return page_.get(); }
    tPage* Page() { return page_.get(); }

    std::shared_ptr<tMaterial> material;
    uint8_t mode = pmWhole;

private:
    std::unique_ptr<tPage> page_;
};

// Labels placed in a parent by their left edge, their centre or their right edge (x is the
// centre or the right edge for those).
tLabel* AddLabelAt(tInlay& parent, int32_t x, int32_t y, const tFont* font, const std::string& text, RGBA colour);
tLabel* AddLabelCentred(tInlay& parent, int32_t x, int32_t y, const tFont* font, const std::string& text, RGBA colour);
tLabel* AddLabelRight(tInlay& parent, int32_t x, int32_t y, const tFont* font, const std::string& text, RGBA colour);
