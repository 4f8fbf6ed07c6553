/*
 * Makes pages of 16-bit values, either with a zeroed block of their own or over memory that the
 * caller supplies and must keep alive.
 */
#include "engine/video/vegraph16.h"

#include "engine/core/vedebug.h"

namespace {

// Has to run before the sides are narrowed to 16 bits, where 65536 would turn into 0.
void CheckSize(int32_t w, int32_t h) {
    if (w < 0 || h < 0 || w > 65535 || h > 65535)
        RaiseValueErrorF("A page of %dx%d pixels does not fit 0..65535 a side", {w, h});
}

}  // namespace

std::unique_ptr<tPage16> tPage16::Create(int32_t w, int32_t h) {
    CheckSize(w, h);
    auto p = std::make_unique<tPage16>();
    p->sizePixels = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
    // A page without area still gets one value, so Empty() is false for it.
    p->block.reset(new uint16_t[p->sizePixels > 0 ? p->sizePixels : 1]());
    p->pixels = p->block.get();
    p->width = static_cast<uint16_t>(w);
    p->height = static_cast<uint16_t>(h);
    p->pitch = p->width;
    return p;
}

std::unique_ptr<tPage16> tPage16::CreateBorrow(int32_t w, int32_t h, uint16_t* memory) {
    CheckSize(w, h);
    auto p = std::make_unique<tPage16>();
    p->sizePixels = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
    p->borrowed = true;
    p->pixels = memory;
    p->width = static_cast<uint16_t>(w);
    p->height = static_cast<uint16_t>(h);
    p->pitch = p->width;
    return p;
}
