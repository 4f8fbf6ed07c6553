// The screen's compositing: how each uploaded row is made from the canvas, the blurred copy of
// the canvas behind panel backings, the dim look (rows scaled alternately) and the menu layer
// drawn over everything at its level. vecompositing.cpp holds those steps of tScreen (declared
// in vescreen.h): the layer's cell map, the panel backings and their blur, the row composition,
// the undimmed rectangles and the fast paths of 32-bit modes; this header the row kernels that
// the screen, its tests and its benchmark share.
//
// The layer's pixels are premultiplied: the layer is drawn with the premultiplied blend and the
// tint white at alpha = layer level, so that it weighs in at its level. Cells the layer does not
// cover are sent straight from the canvas where the mode allows it; the result is the same
// picture.
#pragma once
#include <cstdint>

// Every byte of n pixels times level / 256, level 0..256 (256 copies). src and dst may be one.
void ScaleRow(const uint32_t* src, uint32_t* dst, int32_t n, int32_t level);
// The layer's n pixels over dst with the premultiplied blend at the layer level (255 = as drawn).
void BlendLayerRow(uint32_t* dst, const uint32_t* layer, int32_t n, uint8_t level);
