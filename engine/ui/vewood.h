// Procedural wood: horizontal planks with a wavy grain, bevelled edges, dark seams between the
// planks and butt joints along them, and optional nail heads near each plank's ends. The top
// board may be taller than the rest (a title strip), and the first seam may sit lower than the
// top. Windows cut through the wood get a shaded edge. Main thread.
#pragma once
#include <array>
#include <cstdint>

#include "engine/ui/vepanel.h"

inline constexpr int32_t kWoodColours = 21;

// Palette entries.
enum : uint8_t {
    wcGrainDark = 0, wcGrainLight = 1, wcGrainMid = 2, wcSeam = 3, wcBevelLight = 4, wcBevelDark = 5,
    wcNailRim = 6, wcNailHead = 7, wcNailShine = 8, wcKnot = 9, wcEdgeShadow = 10,
};

class tWood : public tMaterial {
public:
    tWood();
    void Paint(const tDrawContext& c, int32_t count, const tRect* rects) override;
    void PaintWindowEdge(const tDrawContext& c, const tRect& window) override;
    int32_t WindowRoom() const override { return 2; }

    // The colour of one pixel of a rectangle's wood (local coordinates inside it).
    RGBA PixelAt(int32_t x, int32_t y, int32_t width, int32_t height) const;

    std::array<RGBA, kWoodColours> palette;
    int32_t grainPeriod = 14;
    int32_t bevelTop = 2, bevelBottom = 2;
    int32_t offsets[4] = {0, 2, 3, 0};  // grain shifts of successive planks
    float shadeTop = 0.55f, shadeBottom = 0.5f;  // window edge shading
    // 0 or less: one board without seams.
    int32_t plankHeight = 12;
    bool nails = false;
    // The first board's rows (0: a plank like the rest) and the rows above the first seam.
    int32_t firstBoard = 0;
    int32_t seam = 0;
    // A paler board: the share (0..1) of the light grain colour mixed into every pixel.
    float extra = 0;
};
