/*
 * Renders one font face at one pixel size and packs its glyphs into a page and a metrics table.
 * Each character in the style's range is rendered into its own small bitmap, doubled or grown if
 * the style asks for it, then placed on shelves across a page of fixed width. The placed glyphs
 * supply the records, and the same list in its original order supplies the kerning pairs. The face
 * must stay open until the kerning is read, and the table and page are encoded last, once both are
 * filled.
 */
#include "tools/fontbaker.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tools/p37encoder.h"

namespace tools {

namespace {

constexpr int32_t kPageWidth = 256;
constexpr int32_t kGap = 1;  // empty pixels between glyphs on the page

// One FreeType library with one face, released together.
class tFace {
public:
    // The destructor does not run when a constructor throws, so a failed face has to release the
    // library here by hand.
    explicit tFace(const std::string& path) {
        if (FT_Init_FreeType(&library_) != 0) throw std::runtime_error("font: FreeType does not start");
        if (FT_New_Face(library_, path.c_str(), 0, &face_) != 0) {
            FT_Done_FreeType(library_);
            throw std::runtime_error("font: cannot read " + path);
        }
    }
    // The face goes first: FT_Done_FreeType also destroys the faces still open in the library, so
    // the other order would free this one twice.
    ~tFace() {
        FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    // A copy would hold the same two handles and release them a second time.
    tFace(const tFace&) = delete;
    tFace& operator=(const tFace&) = delete;
    FT_Face operator->() const { return face_; }
    FT_Face get() const { return face_; }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

// One glyph's bitmap and metrics, copied out of FreeType. The index is kept beside the character
// code because the kerning lookup takes glyph indices.
struct tRendered {
    int32_t code = 0;
    FT_UInt index = 0;
    int32_t w = 0, h = 0;
    int32_t left = 0, top = 0;  // the bitmap's left edge and top above the baseline
    int32_t advance = 0;
    std::vector<uint8_t> pixels;
};

// FreeType gives metrics in 1/64 pixel. Halves round away from zero: 40 gives 1, 31 gives 0 and
// -32 gives -1.
int32_t RoundPx64(FT_Pos v) { return static_cast<int32_t>(std::lround(static_cast<double>(v) / 64.0)); }

// Copies everything out of the face's single glyph slot, which the next FT_Load_Glyph overwrites.
tRendered Render(const tFace& face, const tFontStyle& style, int32_t code, FT_UInt index) {
    FT_Int32 flags = FT_LOAD_DEFAULT | (style.mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    if (FT_Load_Glyph(face.get(), index, flags) != 0)
        throw std::runtime_error("font: " + style.faceFile + " cannot load character " + std::to_string(code));
    FT_GlyphSlot slot = face->glyph;
    if (FT_Render_Glyph(slot, style.mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0)
        throw std::runtime_error("font: " + style.faceFile + " cannot render character " + std::to_string(code));
    const FT_Bitmap& b = slot->bitmap;
    tRendered r;
    r.code = code;
    r.index = index;
    r.w = static_cast<int32_t>(b.width);
    r.h = static_cast<int32_t>(b.rows);
    r.left = slot->bitmap_left;
    r.top = slot->bitmap_top;
    r.advance = RoundPx64(slot->advance.x);
    r.pixels.assign(static_cast<size_t>(r.w) * r.h, 0);
    for (int32_t y = 0; y < r.h; y++) {
        // The pitch is the distance in bytes between rows and can exceed the width, so rows are
        // not assumed to be packed.
        const uint8_t* row = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
        for (int32_t x = 0; x < r.w; x++) {
            // One-bit rows hold eight pixels a byte, leftmost in the highest bit: x = 10 is byte
            // 1, shifted right by 5. Set bits become 255, so both modes yield the same 8-bit
            // coverage.
            uint8_t v = b.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : row[x];
            r.pixels[static_cast<size_t>(y) * r.w + x] = v;
        }
    }
    return r;
}

// The glyph over itself one pixel to the right: the bold of a pixel font.
void Double(tRendered& r) {
    // The advance grows before the empty check, so a space widens along with the visible glyphs.
    r.advance += 1;
    if (r.w == 0 || r.h == 0) return;
    int32_t w = r.w + 1;
    std::vector<uint8_t> out(static_cast<size_t>(w) * r.h, 0);
    for (int32_t y = 0; y < r.h; y++)
        for (int32_t x = 0; x < w; x++) {
            // Each output pixel is the stronger of the pixel at x and the one before it. The last
            // column, x = r.w, has only the left one.
            uint8_t here = x < r.w ? r.pixels[static_cast<size_t>(y) * r.w + x] : 0;
            uint8_t left = x > 0 ? r.pixels[static_cast<size_t>(y) * r.w + x - 1] : 0;
            out[static_cast<size_t>(y) * w + x] = std::max(here, left);
        }
    r.pixels = std::move(out);
    r.w = w;
}

// The glyph grown by one pixel all round: each pixel the strongest of its 3 x 3 neighbours.
void Grow(tRendered& r) {
    if (r.w == 0 || r.h == 0) return;
    int32_t w = r.w + 2, h = r.h + 2;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h, 0);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            uint8_t m = 0;
            for (int32_t dy = -1; dy <= 1; dy++)
                for (int32_t dx = -1; dx <= 1; dx++) {
                    // Output pixel (0, 0) lies one pixel up and left of the old bitmap, hence the
                    // - 1. Neighbours outside the old bitmap count as empty.
                    int32_t sx = x - 1 + dx, sy = y - 1 + dy;
                    if (sx >= 0 && sy >= 0 && sx < r.w && sy < r.h) m = std::max(m, r.pixels[static_cast<size_t>(sy) * r.w + sx]);
                }
            out[static_cast<size_t>(y) * w + x] = m;
        }
    r.pixels = std::move(out);
    r.w = w;
    r.h = h;
    // Left moves out and top moves up by the added border, so the original shape stays in place
    // relative to the baseline.
    r.left -= 1;
    r.top += 1;
}

}  // namespace

tBakedFont BakeFont(const tFontStyle& style, const std::string& fontFolder) {
    if (style.last < style.first) throw std::runtime_error("font: " + style.name + " has its last character before its first");
    tFace face(fontFolder + "/" + style.faceFile);
    if (FT_Set_Pixel_Sizes(face.get(), 0, static_cast<FT_UInt>(style.pixelSize)) != 0)
        throw std::runtime_error("font: " + style.faceFile + " has no size " + std::to_string(style.pixelSize));
    int32_t ascender = RoundPx64(face->size->metrics.ascender);

    std::vector<tRendered> glyphs;
    // The counter is wider than the uint8_t limits, so the loop still ends when last is 255.
    for (int32_t code = style.first; code <= style.last; code++) {
        if (code >= 127 && code < 160) continue;
        FT_UInt index = FT_Get_Char_Index(face.get(), static_cast<FT_ULong>(code));
        // Index 0 means that the face has no such character. It gets neither a bitmap nor a record
        // here.
        if (index == 0) continue;
        glyphs.push_back(Render(face, style, code, index));
        // Doubling comes before growing, so a style with both gets its border around the doubled
        // shape.
        if (style.doubled) Double(glyphs.back());
        if (style.outline) Grow(glyphs.back());
    }

    tBakedFont baked;
    baked.name = style.name;
    tFntSource& src = baked.source;
    src.first = style.first;
    src.last = style.last;
    src.lineHeight = static_cast<int16_t>(RoundPx64(face->size->metrics.height));

    // Shelves of glyphs in code order across a page of fixed width.
    int32_t x = kGap, y = kGap, shelf = 0;
    std::vector<tPoint> places;
    for (const tRendered& r : glyphs) {
        // A glyph may use the page up to one gap before its right edge: 10 pixels wide at x = 245
        // ends exactly at 256 with its gap, at 246 it starts a new shelf.
        if (x + r.w + kGap > kPageWidth) {
            x = kGap;
            y += shelf + kGap;
            shelf = 0;
        }
        places.push_back(tPoint{x, y});
        x += r.w + kGap;
        // The shelf is as tall as its tallest glyph so far, and the next one starts a gap below
        // that.
        shelf = std::max(shelf, r.h);
    }
    int32_t height = std::max(1, y + shelf + kGap);
    baked.coverage = tPage8::Create(kPageWidth, height);
    for (size_t i = 0; i < glyphs.size(); i++) {
        const tRendered& r = glyphs[i];
        for (int32_t row = 0; row < r.h; row++)
            std::copy_n(&r.pixels[static_cast<size_t>(row) * r.w], r.w, baked.coverage->Row(places[i].y + row) + places[i].x);
        tGlyph& g = src.glyphs[static_cast<size_t>(r.code)];
        g.code = r.code;
        g.rect = tRect{places[i].x, places[i].y, r.w, r.h};
        g.xOffset = r.left;
        // Turns a height above the baseline into a distance down from the ascender line: ascender
        // 11 and top 8 give 3.
        g.yOffset = ascender - r.top;
        g.advance = r.advance;
    }

    // Both orders of two glyphs are asked for, since kerning depends on which comes first. Amounts
    // that round to 0 pixels are left out of the table.
    if (FT_HAS_KERNING(face.get()))
        for (const tRendered& a : glyphs)
            for (const tRendered& b : glyphs) {
                FT_Vector k;
                if (FT_Get_Kerning(face.get(), a.index, b.index, FT_KERNING_UNFITTED, &k) != 0) continue;
                int32_t amount = RoundPx64(k.x);
                if (amount != 0)
                    src.pairs.push_back(tKerningPair{static_cast<uint8_t>(a.code), static_cast<uint8_t>(b.code), amount});
            }

    baked.fnt = WriteFnt(src);
    baked.page = EncodeP37(*baked.coverage, tP37EncodeOptions{});
    return baked;
}

std::vector<tFontStyle> SampleFontStyles() {
    std::vector<tFontStyle> styles(6);
    styles[0] = {"font", "DejaVuSans.ttf", 11};
    // The trailing flags are mono, doubled and outline in that order; those left out stay false,
    // and the range stays 32 to 255.
    styles[1] = {"small", "DejaVuSansCondensed.ttf", 9};
    styles[2] = {"silk8", "DejaVuSans.ttf", 8, true};
    styles[3] = {"silk8b", "DejaVuSans.ttf", 8, true, true};
    styles[4] = {"menu", "DejaVuSans-Bold.ttf", 13};
    styles[5] = {"menu_o", "DejaVuSans-Bold.ttf", 13, false, false, true};
    return styles;
}

}  // namespace tools
