// The lamp board: rows of small round lamps on a dark backing, each lamp lit or unlit in shades
// derived from the board's colours, lit in slow diagonal bands that a step moves along; and the
// lattice, a fill of crossed diagonal laths over a backing. Main thread.
#pragma once
#include <cstdint>

#include "engine/ui/vepanel.h"

// The shade of a lamp of the colour: lit near full, unlit a quarter of the way from the backing.
RGBA LampColour(RGBA lamp, RGBA backing, bool lit);

class tLampBoard : public tMaterial {
public:
    tLampBoard(RGBA backing, RGBA lamp, int32_t pitch);
    void Paint(const tDrawContext& c, int32_t count, const tRect* rects) override;
    void PaintWindowEdge(const tDrawContext& c, const tRect& window) override;
    int32_t WindowRoom() const override { return 1; }
    // Whether the lamp in a column and row is lit at the board's step.
    bool Lit(int32_t column, int32_t row) const;

    RGBA backing, lamp;
    int32_t pitch = 4;
    int32_t step = 0;  // moves the lit bands
    int32_t bandPeriod = 11;
};

class tLattice : public tMaterial {
public:
    tLattice(RGBA backing, RGBA lath, int32_t spacing);
    void Paint(const tDrawContext& c, int32_t count, const tRect* rects) override;

    RGBA backing, lath;
    int32_t spacing = 8;
};
