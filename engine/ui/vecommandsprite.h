// Command sprites: the key and button glyphs that on-screen hints draw in place of a key's name.
// One set is loaded at a time, for the prompt style of the moment (keys, a pad or a stick):
// "gfx\controls.ini" gives, in the style's section, the glyph cell size (x, y) and the slots
// slot0..slot127, each a list [column, row, key code, ...] with up to six key codes below 128
// (a joystick's controls are its pseudo keys). The sheets are "gfx\" + sheet + ".p37" (the
// glyphs), + "l.p37" (the glyphs lit) and + "p.p37" (an 8-bit page: the glyphs' shadow mask).
// A glyph is its cell narrowed to the columns its picture uses. Main thread.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/veinifile.h"
#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vegraph8.h"

enum tPromptStyle : uint8_t { psKeys = 0, psPad = 1, psStick = 2 };

inline constexpr int kCommandKeys = 128;
inline constexpr int kCommandSlots = 128;
inline constexpr int kCommandSlotKeys = 6;

// "keys", "pad", "stick": the style's section of controls.ini.
const char* PromptStyleName(tPromptStyle style);
// "ctlkey", "ctlpad", "ctlstk".
const char* PromptStyleSheet(tPromptStyle style);

struct tCommandSprite {
    tPromptStyle style = psKeys;
    int32_t cellWidth = 0, cellHeight = 0;
    std::array<int16_t, kCommandKeys> slotOfKey{};  // -1: the key has no glyph
    std::array<tPoint, kCommandSlots> cellOfSlot{};  // column and row
    std::array<bool, kCommandSlots> slotUsed{};
    std::array<tRect, kCommandSlots> glyphOfSlot{};  // on the sheets; empty until the sheets load
    std::unique_ptr<tPage> sheet, lit;
    std::unique_ptr<tPage8> shadowMask;
    std::unique_ptr<tPage> shadow;  // the mask as black of its coverage

    tCommandSprite() { slotOfKey.fill(-1); }
    // The glyph of a key code on the sheets; empty when the key has none.
    tRect Glyph(uint8_t key) const;
};

// The style's cell size and slots from a key index of controls.ini (tINIReader::IndexKeys).
// A slot that is not a list of numbers, lacks its column and row, names more than six keys, a
// key code outside 0..127 or a negative cell, or a key that another slot already has, is warned
// about and left out; a section without a cell size gives no slots. Returns the slots kept.
int32_t ReadCommandSlots(const tIniKeyMap& keys, tPromptStyle style, tCommandSprite& sprites);
// Each used slot's cell must lie inside each sheet, else the error "command sprite rect outside
// its page"; then every slot's glyph is measured and the shadow made.
void MeasureCommandGlyphs(tCommandSprite& sprites);

// The style's set from the asset folder (root + "gfx\..."), in place of the one loaded. Without
// controls.ini or the style's section nothing is loaded (false); a missing sheet raises.
bool LoadCommandSprites(tPromptStyle style, const std::string& root);
// The loaded set; nullptr when none.
const tCommandSprite* CommandSprites();
// A set made elsewhere (read and measured) in place of the loaded one.
void SetCommandSprites(std::unique_ptr<tCommandSprite> sprites);
void ClearCommandSprites();

// The glyph of a key code in the loaded set; empty when none is loaded or the key has none.
tRect GlyphForKey(uint8_t key);
// Draws a key's glyph (shadow, then the plain or lit glyph) with its top left at p; the width
// drawn, 0 when the key has no glyph.
int32_t DrawCommandGlyph(const tDrawContext& c, uint8_t key, tPoint p, bool lit = false);
// Every used slot's glyph in slot order, `across` cells to a row, two pixels apart, from p; the
// rectangle covered.
tRect DrawControlsSheet(const tDrawContext& c, tPoint p, int32_t across);
