// 32-bit pictures in memory (tPage) and the draw context every drawing routine takes: target page,
// origin, clip, mode, tint, back end, filter and the dirty-marking callback.
//
// A pixel is one 32-bit word, blue in the low byte, then green, red, alpha (RGBA in memory order).
// Rows follow each other with no gap. A page has a logical origin: pixel (x, y) exists when
// 0 <= x - originX < width and 0 <= y - originY < height; drawing coordinates are logical ones.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/core/vecolour.h"
#include "engine/core/vemaths.h"
#include "engine/core/verect.h"
#include "engine/core/veresource.h"

// Drawing modes, per channel with source s, destination d and source alpha a:
//   dmCopy           d = s
//   dmBlend          d = (d (255 - a) + s a + 255) / 256, all four channels
//                    (single pixels: (d (255 - a)) / 256 + (s a) / 256, alpha a OR d's alpha)
//   dmPremultiply    s becomes (s a + 255) / 256 (alpha kept), then as dmPremultiplied
//   dmPremultiplied  d = min(255, (d (255 - a) + 255) / 256 + s), all four channels
enum : uint8_t { dmNone = 0, dmCopy = 1, dmBlend = 2, dmPremultiply = 3, dmPremultiplied = 5 };

enum tDrawBackend : uint8_t { dbREF, dbASM, dbMMX };

class tPage : public tResource {
public:
    tPage() = default;  // an empty page: no pixels, size 0
    tPage(const tPage&) = delete;
    tPage& operator=(const tPage&) = delete;

    static std::unique_ptr<tPage> Create();
    // width x height pixels; cleared to opaque black when asked.
    static std::unique_ptr<tPage> CreateSize(int32_t width, int32_t height, bool clear);
    static std::unique_ptr<tPage> CreateCleared(int32_t width, int32_t height);
    // A page over memory it does not own (width x height words).
    static std::unique_ptr<tPage> CreateBorrow(int32_t width, int32_t height, uint32_t* memory);

    std::unique_ptr<tPage> Clone() const;
    // When the size differs: a new cleared block with the old content at the first stored pixel.
    void Resize(int32_t newWidth, int32_t newHeight);
    void SetOrigin(int32_t x, int32_t y);
    void Clear(RGBA colour);
    RGBA GetPixel(int32_t x, int32_t y) const;
    void PutPixel(int32_t x, int32_t y, RGBA colour);
    // x and y in 1/256 of a stored pixel, clamped to the stored area.
    RGBA SampleBilinear(int32_t x, int32_t y) const;
    std::unique_ptr<tPage> HalfSize() const;
    std::unique_ptr<tPage> ScaleUp(int32_t factor) const;
    std::unique_ptr<tPage> Fitted(int32_t newWidth, int32_t newHeight) const;
    void ConvertColourSpace(uint8_t space);

    // The stored area in page coordinates.
    tRect Rect() const { return tRect{originX, originY, width, height}; }
    uint32_t* Row(int32_t storedY) { return pixels + static_cast<size_t>(storedY) * width; }
    const uint32_t* Row(int32_t storedY) const { return pixels + static_cast<size_t>(storedY) * width; }
    size_t PixelCount() const { return static_cast<size_t>(width) * height; }
    bool Empty() const { return pixels == nullptr; }

    uint16_t width = 0;
    uint16_t height = 0;
    bool borrowed = false;
    uint32_t* pixels = nullptr;
    RGBA outsideColour{255, 0, 255, 255};  // opaque magenta
    // 0 plain RGB; 1 green and blue stored minus red; 2 luma and chroma (vegraph32.cpp).
    uint8_t colourSpace = 0;
    int16_t originX = 0;
    int16_t originY = 0;

private:
    void TakeBlock(std::unique_ptr<uint32_t[]> block, int32_t w, int32_t h);
    std::unique_ptr<uint32_t[]> block_;
};

// Called after a drawing operation with the drawn rectangle (page coordinates, clipped).
struct tDirtyCallback {
    void (*code)(void* object, const tRect& drawn, uint8_t bits) = nullptr;
    void* object = nullptr;
};

struct tDrawContext {
    tPage* page = nullptr;
    int32_t originX = 0;
    int32_t originY = 0;
    tRect clip;
    uint8_t mode = dmCopy;
    RGBA tint{255, 255, 255, 255};
    tDrawBackend backend = dbREF;
    uint8_t filter = 0;  // 0 nearest sample, else bilinear
    uint8_t dirtyBits = 0;
    tDirtyCallback dirty;
};

// Origin 0, clip = the page, tint white, dbMMX on an MMX tier (else dbASM), filter 0, no callback.
tDrawContext InitDrawContext(tPage& page, uint8_t mode);
tDrawContext CopyDrawContext(const tDrawContext& context, uint8_t mode);
tDrawContext CopyDrawContextTinted(const tDrawContext& context, RGBA tint);

void FillRect(const tDrawContext& c, const tRect& r, RGBA colour);
void HLine(const tDrawContext& c, tPoint p, int32_t length, RGBA colour);
void VLine(const tDrawContext& c, tPoint p, int32_t length, RGBA colour);
void FillSpan(const tDrawContext& c, int32_t x1, int32_t x2, int32_t y, RGBA colour);
void DrawRectOutline(const tDrawContext& c, const tRect& r, RGBA colour);
void FillDisc(const tDrawContext& c, tPoint centre, int32_t radius, RGBA colour);
void PlotPixel(const tDrawContext& c, tPoint p, RGBA colour);
void DrawLine(const tDrawContext& c, tPoint a, tPoint b, RGBA colour);
void FillTriangle(const tDrawContext& c, V2D a, V2D b, V2D p3, RGBA colour);
// Blits: source rectangle in the source's page coordinates, its first cell lands on p.
void DrawPage(const tDrawContext& c, const tPage& source, const tRect& sourceRect, tPoint p);
void DrawPageAt(const tDrawContext& c, const tPage& source, tPoint p);
void DrawPageToRect(const tDrawContext& c, const tPage& source, const tRect& sourceRect, const tRect& target);
// grey 0 keeps the colours, 256 draws their grey value (vegraph32.cpp).
void DrawPageToRectGrey(const tDrawContext& c, const tPage& source, int32_t grey, const tRect& sourceRect,
                        const tRect& target);

// The stage shared by every drawing operation: the rectangle r (context coordinates) moved by the
// origin and clipped; false when nothing is left.
bool ClipToContext(const tDrawContext& c, tRect& r);
// Reports a drawn rectangle to the context's callback.
void MarkDrawn(const tDrawContext& c, const tRect& drawn);
