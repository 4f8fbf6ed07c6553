// Screen transitions: what covers the picture while a scene fades out or in. A transition is not
// drawn into the canvas: the screen composes it while it uploads, one row span at a time, so the
// canvas keeps the scene's real picture. The one renderer describes the transition now on the
// screen; the stage and scenes keep a record for each of their fades and apply it once a frame
// with the fade's level.
//
// Two kinds: 5, an ordered dissolve to a colour (an 8 x 8 threshold matrix at screen positions),
// and 14, a diagonal wipe from the left led by a chequered band, which reveals a backdrop picture
// or a colour. The wipe's covered part grows along a line that leans by half a pixel per row; the
// screen skips the cells that stay covered and re-uploads only the strip the band swept.
#pragma once
#include <cstdint>

#include "engine/core/vecolour.h"
#include "engine/core/verect.h"

class tPage;
class tScreen;

enum : uint8_t { tkDissolve = 5, tkWipe = 14 };

// A fade's transition, kept by the stage for its fade-in and fade-out and by scenes that replace
// the stage's fade-out.
struct tScreenTransition {
    uint8_t kind = tkDissolve;
    RGBA colour{0, 0, 0, 255};
    tPage* backdrop = nullptr;  // shown in the covered part of a wipe; not owned
    float duration = 1.0f;      // seconds: the stage turns time into a level with it
    uint8_t eased = 0;          // 1: the stage eases the level
    double startTime = -1;      // -1 until the stage starts the fade
};

// The transition on the screen now.
struct tRenderer {
    uint8_t kind = 0;
    RGBA colour{0, 0, 0, 255};
    tPage* backdrop = nullptr;
    float amount = 0;          // 0..1: the share of the screen covered
    float previousAmount = 0;  // the amount of the frame before
    int32_t width = 0, height = 0;
};

// The wipe's measures in units of max(1, screen width / 320) pixels, and its band's colours.
inline constexpr int32_t kWipeBandUnits = 44, kWipeSquareUnits = 8;
inline constexpr uint32_t kWipeLight = 0xFFF5F5F5u, kWipeDark = 0xFF121212u;

// Kind, colour and duration; no backdrop, not eased, not started.
void InitTransition(tScreenTransition& transition, uint8_t kind, RGBA colour, float duration);
// Called each frame while the fade runs: level 1 shows the picture (and ends the fade on the
// screen), 0 covers it; clamped to 0..1.
void ApplyTransition(tScreenTransition& transition, tScreen& screen, float level);
// For traces: the darken fade as kind 0 with its level as the amount, a transition as its kind
// and the share of the picture shown; false for any other fade.
bool TransitionFadeState(const tScreen& screen, uint8_t& kind, float& amount);
// A scene that frees a backdrop lets the renderer know first.
void ReleaseTransitionBackdrop(const tPage* page);
// The one renderer.
const tRenderer& TransitionRenderer();

// The renderer's span writer and cell test as the screen calls them (see vescreen.h): count
// pixels of screen row y from column x into dest[x .. x + count); whether a screen cell stays
// covered this frame.
void RenderTransitionSpan(const tRenderer& renderer, const tPage& canvas, int32_t viewX, int32_t viewY, int32_t y,
                          int32_t x, int32_t count, uint32_t* dest);
bool TransitionCellCovered(const tRenderer& renderer, const tRect& cell);

// Unit start of veTransition: the renderer describes no transition.
void InitTransitions();
