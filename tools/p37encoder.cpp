/*
 * Turns 8, 16 and 32-bit pages into P37 files. Each EncodeP37 overload checks the version, lets
 * Shape and FillPadded build a padded tPlane, and codes it patch by patch into a bit stream with
 * CodeRgb or CodeSamples. Assemble then compresses that stream and puts a flat or a chunked header
 * around it. The patch count in the header is worked out apart from the coding loops, so the two
 * must agree on the patch size.
 */
#include "tools/p37encoder.h"

#include <cstdlib>
#include <vector>

#include "engine/core/vebits.h"
#include "engine/core/vedebug.h"
#include "engine/core/velz4.h"
#include "engine/core/vestream.h"
#include "engine/video/vep37.h"
#include "tools/bitencoder.h"

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// A picture in the shape the coder works on: padded to whole patches by repeating the last
// column and row, in one of three sample widths.
struct tPlane {
    // The true size goes into the file header, while the coding loops run over the padded size.
    // One of the three vectors is filled for a given encode, row by row with a stride of paddedW.
    int32_t width = 0, height = 0;    // the picture
    int32_t paddedW = 0, paddedH = 0;
    std::vector<uint32_t> px;   // pixels (RGB profile)
    std::vector<uint8_t> b;     // bytes (0.8 profile)
    std::vector<uint16_t> w;    // words (16-bit profile)
};

// Rounds up to a multiple of patch: 13 with patches of 8 gives 20 / 8 * 8 = 16. Zero stays zero,
// and so does an exact multiple stay as it is.
int32_t PadTo(int32_t v, int32_t patch) { return (v + patch - 1) / patch * patch; }

template <class T, class Get>
void FillPadded(std::vector<T>& out, const tPlane& p, Get get) {
    out.resize(size_t(p.paddedW) * p.paddedH);
    for (int32_t y = 0; y < p.paddedH; y++)
        for (int32_t x = 0; x < p.paddedW; x++) {
            // Coordinates past the right or bottom edge are clamped to the last column or row, so
            // get is called only with positions inside the picture. In a picture 13 wide, columns
            // 13..15 repeat column 12.
            int32_t sx = p.width ? (x < p.width ? x : p.width - 1) : 0;
            int32_t sy = p.height ? (y < p.height ? y : p.height - 1) : 0;
            out[size_t(y) * p.paddedW + x] = p.width && p.height ? get(sx, sy) : T(0);
        }
}

// Fills the current byte with zero bits so that the next patch starts on a byte boundary: 3 bits
// over add 5, and none over add nothing.
void AlignByte(tBitWriter& bw) {
    int pad = static_cast<int>((8 - (bw.BitCount() & 7)) & 7);
    if (pad) bw.Put(0, pad);
}

// Sums the sizes of the residuals that CodeRgb would write, taken as signed bytes because the
// differences wrap: 2 predicted from 254 gives 4, not 252. With one byte per pixel just the red
// channel counts, which holds the grey value.
int Cost(uint32_t cur, uint32_t pred, int bytesPerPixel) {
    int sum = 0;
    static const int kShift[4] = {16, 8, 0, 24};  // red, green, blue, alpha
    for (int i = 0; i < (bytesPerPixel == 1 ? 1 : bytesPerPixel); i++)
        sum += std::abs(static_cast<int8_t>(static_cast<uint8_t>((cur >> kShift[i]) - (pred >> kShift[i]))));
    return sum;
}

// 4 x 4 patches: per pixel the predictor (above or left) with the smaller residuals, the mask
// top bit first, then the residuals red, green, blue, alpha (as many as the depth carries).
void CodeRgb(tBitWriter& bw, const tPlane& p, int bytesPerPixel) {
    static const int kShift[4] = {16, 8, 0, 24};
    for (int32_t y0 = 0; y0 < p.paddedH; y0 += 4)
        for (int32_t x0 = 0; x0 < p.paddedW; x0 += 4) {
            uint32_t mask = 0;
            // Room for the largest case, 16 pixels of 4 bytes; smaller depths fill only the front.
            uint8_t v[64];
            for (int k = 0; k < 16; k++) {
                int32_t x = x0 + (k & 3), y = y0 + (k >> 2);
                uint32_t cur = p.px[size_t(y) * p.paddedW + x];
                // Neighbours come from the whole plane, not just this patch. Patches run left to
                // right and top to bottom, so the pixels above and to the left have been coded
                // before they are used as predictors. Outside the picture the predictor is opaque
                // black.
                uint32_t above = y == 0 ? kOpaqueBlack : p.px[size_t(y - 1) * p.paddedW + x];
                uint32_t left = x == 0 ? kOpaqueBlack : p.px[size_t(y) * p.paddedW + x - 1];
                // A tie goes to the left neighbour, which leaves the mask bit clear. Bit 15
                // belongs to the patch's first pixel and bit 0 to its last.
                bool useAbove = Cost(cur, above, bytesPerPixel) < Cost(cur, left, bytesPerPixel);
                uint32_t pred = useAbove ? above : left;
                if (useAbove) mask |= 1u << (15 - k);
                for (int c = 0; c < bytesPerPixel; c++)
                    v[bytesPerPixel * k + c] = static_cast<uint8_t>((cur >> kShift[c]) - (pred >> kShift[c]));
            }
            // The mask goes ahead of the residuals because they can't be turned back into pixels
            // without knowing which neighbour was used.
            bw.Put(mask, 16);
            EncodeBlock(bw, v, 16 * bytesPerPixel, kAllBitModes, true);
            AlignByte(bw);
        }
}

// One patch's block: bytes in the 8-bit block form (all zeros: the one-byte zero block), words
// in the shorter of the two 16-bit forms.
void CodePatch(tBitWriter& bw, const uint8_t* v) { EncodeBlock(bw, v, 64, kAllBitModes, true); }
void CodePatch(tBitWriter& bw, const uint16_t* v) { WritePatchBlock(bw, v, 64, true); }

// 8 x 8 bytes or words: each row as differences from the sample to its left (0 at the
// picture's left edge).
template <class Sample>
void CodeSamples(tBitWriter& bw, const tPlane& p, const std::vector<Sample>& samples) {
    for (int32_t y0 = 0; y0 < p.paddedH; y0 += 8)
        for (int32_t x0 = 0; x0 < p.paddedW; x0 += 8) {
            Sample v[64];
            for (int r = 0; r < 8; r++) {
                const Sample* row = samples.data() + size_t(y0 + r) * p.paddedW;
                // The prediction runs on across patch borders and starts again from 0 only at
                // column 0. Samples 10, 12, 11 there become 10, 2, 255 in bytes, since the
                // differences wrap in the sample's own width.
                Sample prev = x0 ? row[x0 - 1] : 0;
                for (int c = 0; c < 8; c++) {
                    v[8 * r + c] = static_cast<Sample>(row[x0 + c] - prev);
                    prev = row[x0 + c];
                }
            }
            // The type of v picks the overload: bytes take the 8-bit block form, words the 16-bit
            // one.
            CodePatch(bw, v);
            AlignByte(bw);
        }
}

// The block compressor takes at most 4 MiB; a larger bit stream is stored as one literal run,
// which is an LZ4 block as well.
tBytes Compress(const tBytes& data) {
    tBytes out;
    if (data.size() <= kLZ4MaxBlock) {
        LZ4CompressBlock(data, LZ4DefaultConfig(), out);
        return out;
    }
    size_t n = data.size();
    // A token with 15 in its upper half says that more length bytes follow. The rest is written as
    // 255s and one closing byte below 255, which is needed even when it is 0: a rest of 510
    // becomes 255, 255, 0. An LZ4 block may end after literals, so no match follows.
    out.push_back(0xF0);
    size_t rest = n - 15;
    for (; rest >= 255; rest -= 255) out.push_back(255);
    out.push_back(static_cast<uint8_t>(rest));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Here data is the uncompressed bit stream, and the size limit applies to it rather than to the
// packed bytes. Versions other than 9 get a flat 32-byte header followed by the packed data, and
// o.meta is not written for them.
tBytes Assemble(const tPlane& p, uint16_t bpp, const tP37EncodeOptions& o, uint32_t patches, const tBytes& data) {
    if (data.size() > kP37MaxData) ErrorF("P37: the picture's data of %d bytes is over the 16 MB a file may hold", {data.size()});
    if (patches > kP37MaxPatchTable) ErrorF("P37: %d patches are over the 256k a file may hold", {patches});
    tBytes packed = Compress(data);
    tBytes out;
    if (o.minorVersion != 9) {
        out = {'L', 'P', '3', '7'};
        AppendLE(out, static_cast<uint32_t>(p.width), 2);
        AppendLE(out, static_cast<uint32_t>(p.height), 2);
        AppendLE(out, bpp, 2);
        out.push_back(o.minorVersion);
        out.push_back(0);
        AppendLE(out, patches, 4);
        AppendLE(out, static_cast<uint32_t>(data.size()), 4);
        AppendLE(out, static_cast<uint32_t>(packed.size()), 4);
        // Depths below 24 bpp store 0 here, whatever the options ask for.
        AppendLE(out, bpp >= 24 ? o.colourSpace : 0, 2);
        AppendLE(out, 0, 4);
        AppendLE(out, 0, 2);
        out.insert(out.end(), packed.begin(), packed.end());
        return out;
    }
    tMemoryStream s;
    tChunkWriter writer(s, "LP37");
    tBytes h;
    // The 20-byte H chunk holds the unpacked size but not the packed one, which is given as the
    // length of the D chunk. The chunks go out in the order H, optional metadata, D.
    AppendLE(h, 0, 2);
    AppendLE(h, 9, 2);
    AppendLE(h, static_cast<uint32_t>(p.width), 2);
    AppendLE(h, static_cast<uint32_t>(p.height), 2);
    AppendLE(h, bpp, 2);
    AppendLE(h, bpp >= 24 ? o.colourSpace : 0, 2);
    AppendLE(h, patches, 4);
    AppendLE(h, static_cast<uint32_t>(data.size()), 4);
    writer.WriteChunk('H', h.data(), static_cast<uint32_t>(h.size()));
    if (o.meta) o.meta->WriteToChunk(writer);
    writer.WriteChunk('D', packed.data(), static_cast<uint32_t>(packed.size()));
    s.ToBytes(out);
    return out;
}

tPlane Shape(int32_t width, int32_t height, int32_t headerPatch) {
    tPlane p;
    p.width = width;
    p.height = height;
    p.paddedW = PadTo(width, headerPatch);
    p.paddedH = PadTo(height, headerPatch);
    // The limit is tested on the padded sides, since those are what the coding loops cover.
    if (p.paddedW > int32_t(kP37MaxSide) || p.paddedH > int32_t(kP37MaxSide))
        ErrorF("P37: a %dx%d picture is over the 16k a side a file may hold", {width, height});
    return p;
}

}  // namespace

tBytes EncodeP37(const tPage& page, uint16_t bpp, const tP37EncodeOptions& o) {
    if (bpp != 24 && bpp != 32) ErrorF("P37: a 32-bit page is written at 24 or 32 bpp, not %d", {int32_t(bpp)});
    if (o.minorVersion != 7 && o.minorVersion != 9)
        ErrorF("P37 version 0.%d does not carry %d bpp", {int32_t(o.minorVersion), int32_t(bpp)});
    // Encodes the page in spaces 0, 1 and 2 and keeps the shortest file; on equal length the lower
    // space stays. The recursive calls carry a definite space, so kP37SmallestColourSpace must not
    // be one of 0..2 or the recursion would not end.
    if (o.colourSpace == kP37SmallestColourSpace) {
        tBytes best;
        for (uint8_t space = 0; space <= 2; space++) {
            tP37EncodeOptions one = o;
            one.colourSpace = space;
            tBytes b = EncodeP37(page, bpp, one);
            if (best.empty() || b.size() < best.size()) best.swap(b);
        }
        return best;
    }
    // The conversion works on a clone, as the caller's page is const. Its label is set to 0 first,
    // so the pixels are taken as being in space 0 whatever label the page had.
    std::unique_ptr<tPage> stored = page.Clone();
    stored->colourSpace = 0;
    stored->ConvertColourSpace(o.colourSpace);
    // At 0.9 the plane is padded to multiples of 8 although CodeRgb still works in 4 x 4 patches.
    // A 10 x 6 picture becomes 16 x 8 with 8 patches at 0.9, but 12 x 8 with 6 patches at 0.7.
    tPlane p = Shape(page.width, page.height, o.minorVersion == 7 ? 4 : 8);
    FillPadded(p.px, p, [&](int32_t x, int32_t y) {
        uint32_t v = stored->Row(y)[x];
        return bpp == 24 ? v | kOpaqueBlack : v;
    });
    tBitWriter bw;
    CodeRgb(bw, p, bpp / 8);
    return Assemble(p, bpp, o, uint32_t(p.paddedW / 4) * uint32_t(p.paddedH / 4), bw.Bytes());
}

tBytes EncodeP37(const tPage8& page, const tP37EncodeOptions& o) {
    if (o.minorVersion < 7 || o.minorVersion > 9) ErrorF("P37 version 0.%d is not written", {int32_t(o.minorVersion)});
    tPlane p = Shape(page.width, page.height, o.minorVersion == 7 ? 4 : 8);
    tBitWriter bw;
    uint32_t patches;
    if (o.minorVersion == 7) {
        // Version 0.7 takes the pixel path: the grey value is copied into red, green and blue,
        // 0x80 becoming 0xFF808080, and one byte per pixel is coded. The later versions use 8 x 8
        // byte patches, so the patch count differs as well.
        FillPadded(p.px, p, [&](int32_t x, int32_t y) { return kOpaqueBlack | page.Row(y)[x] * 0x010101u; });
        CodeRgb(bw, p, 1);
        patches = uint32_t(p.paddedW / 4) * uint32_t(p.paddedH / 4);
    } else {
        FillPadded(p.b, p, [&](int32_t x, int32_t y) { return page.Row(y)[x]; });
        CodeSamples(bw, p, p.b);
        patches = uint32_t(p.paddedW / 8) * uint32_t(p.paddedH / 8);
    }
    tP37EncodeOptions plain = o;
    plain.colourSpace = 0;
    return Assemble(p, 8, plain, patches, bw.Bytes());
}

tBytes EncodeP37(const tPage16& page, const tP37EncodeOptions& o) {
    if (o.minorVersion != 9) ErrorF("P37 version 0.%d does not carry 16 bpp", {int32_t(o.minorVersion)});
    tPlane p = Shape(page.width, page.height, 8);
    FillPadded(p.w, p, [&](int32_t x, int32_t y) { return page.Row(y)[x]; });
    tBitWriter bw;
    CodeSamples(bw, p, p.w);
    tP37EncodeOptions plain = o;
    plain.colourSpace = 0;
    return Assemble(p, 16, plain, uint32_t(p.paddedW / 8) * uint32_t(p.paddedH / 8), bw.Bytes());
}
