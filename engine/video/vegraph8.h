// 8-bit pages: height, terrain and light maps and other byte layers. A page may have a border of
// extra bytes on every side; its memory starts on a 4 KB boundary plus 1 KB steps so that
// successive maps do not share cache sets.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/core/veresource.h"
#include "engine/core/veutils.h"
#include "engine/video/vegraph32.h"

class tPage8 : public tResource {
public:
    tPage8() = default;
    ~tPage8() override;
    tPage8(const tPage8&) = delete;
    tPage8& operator=(const tPage8&) = delete;

    // width x height bytes inside a border of b: a left margin of b rounded up to 8, a pitch of
    // (width + margin + b + 7) rounded down to 8, b rows above and below; all filled with fill.
    static std::unique_ptr<tPage8> Create(int32_t width, int32_t height, int32_t border = 0, uint8_t fill = 0);
    // A page over size bytes of foreign memory, pitch = width.
    static std::unique_ptr<tPage8> CreateBorrow(int32_t width, int32_t height, uint8_t* memory, uint32_t size);

    // A new size: a borrowed page stays within the memory it borrows; an owned page gets a new
    // block (same border, zero-filled) with the old bytes at its first pixel.
    void Resize(int32_t newWidth, int32_t newHeight);
    // One byte channel (0 blue, 1 green, 2 red, 3 alpha) of a 32-bit page; takes its size.
    void CopyChannel(const tPage& page, int32_t channel);

    uint8_t* Row(int32_t y) { return pixels + static_cast<ptrdiff_t>(y) * pitch; }
    const uint8_t* Row(int32_t y) const { return pixels + static_cast<ptrdiff_t>(y) * pitch; }
    bool Empty() const { return pixels == nullptr; }

    tAlignedBlock block;     // the page's own memory; none for a borrowed page
    bool borrowed = false;  // over foreign memory (pixels point into it)
    uint32_t borrowedSize = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t pitch = 0;
    uint16_t border = 0;
    uint8_t* pixels = nullptr;  // the first pixel inside the border

private:
    void Allocate(int32_t w, int32_t h, int32_t b, uint8_t fill);
    void FreeBlock();
};

// An 8-bit page drawn as opaque grey (v, v, v) with its first pixel at p; the context must not
// be tinted.
void DrawPage8(const tDrawContext& c, const tPage8& source, tPoint p);
