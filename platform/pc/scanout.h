// Scanned-out pictures as 32-bit pixels (0xFFRRGGBB): 15- and 16-bit colour widened by repeating
// the top bits, 8-bit through the palette, a blanked picture black. Callers: the hosts (window
// texture, PNG files) and tests.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/pc/hostif.h"

namespace pc {

// dst holds picture.height rows of dstPitch pixels.
void PictureToXrgb(const Picture& picture, uint32_t* dst, size_t dstPitch);

}  // namespace pc
