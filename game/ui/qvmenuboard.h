// The game's menu board: a wood frame with a lamp board inside it, built into a panel for a
// rectangle and three inner values (the plank height, the rows of the wood above its first seam,
// and a first board of its own at the top, 0 for none), with up to 8 inner panels laid on the
// lamps. It is built again only when one of these changes; the lamps' lit bands move on a step
// every kLampStepSeconds, which only repaints the built board. Under a see-through panel look the
// lamps (and what stands on them) let the picture under the board show; the frame stays solid.
// Main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ui/velampboard.h"
#include "engine/ui/vepanel.h"
#include "engine/ui/vewood.h"

inline constexpr int32_t kMaxBoardPanels = 8;
inline constexpr int32_t kBoardFrame = 5;  // the wood's width around the lamps
inline constexpr double kLampStepSeconds = 0.2;

// The board's looks: the vocabulary's "open", "results", "steel" and "blue".
enum tQvxBoard : uint8_t { qbOpen = 0, qbResults = 1, qbSteel = 2, qbBlue = 3 };

// The background of the UI's panels, from the "menubg" setting: solid lamps, lamps the picture
// shows through, or lamps over the picture blurred (the screen blurs what lies under a panel of
// the menu layer; elsewhere it shows through as with the see-through look).
enum class tPanelLook : uint8_t { plSolid, plSeeThrough, plBlurred };
using enum tPanelLook;
tPanelLook PanelLook();
// How opaque a board's lamps are drawn in a look (255 for solid).
uint8_t LampAlpha(tPanelLook look);

class tMenuBoard {
public:
    explicit tMenuBoard(uint8_t look = qbOpen);
    void SetRect(const tRect& r);
    void SetInner(int32_t plank, int32_t seam, int32_t first);
    void SetNails(bool nails);
    // Laid on the lamp board (coordinates inside the lamps' rectangle).
    tPanel* AddInner(std::unique_ptr<tPanel> panel);
    // The lamps' rectangle inside the board.
    tRect Inside() const;
    // Moves the lamps' bands on by the seconds passed; true when they stepped (the board's
    // picture changed and wants drawing again).
    bool AnimateLamps(double seconds);
    int32_t LampStep() const;
    // Rebuilds when dirty, repaints when the lamps stepped, then draws the board onto the target
    // at its rectangle.
    void Draw(const tDrawContext& target);

    const tRect& Rect() const { return rect_; }
    tPanel* Panel() { return panel_.get(); }
    bool Dirty() const { return dirty_; }
    uint32_t Builds() const { return builds_; }
    uint32_t Renders() const { return renders_; }

private:
    void Build();
    void SeeThrough();
    uint8_t look_;
    tPanelLook panelLook_ = plSolid;
    tRect rect_;
    int32_t plank_ = 0, seam_ = 0, first_ = 0;
    bool nails_ = true;
    std::vector<std::unique_ptr<tPanel>> inner_;
    std::unique_ptr<tPanel> panel_;
    std::shared_ptr<tLampBoard> lamps_;
    double lampSeconds_ = 0;
    bool dirty_ = true, relit_ = false;
    uint32_t builds_ = 0, renders_ = 0;
};
