/*
 * Exercises the J37 picture codec from both ends: pictures from Landscape go through EncodeJ37 and
 * come back through the whole decode, the step decoder, the streamed source and the decode into
 * parts, whose pixels must agree. Where exact bytes matter, small writers build token streams and
 * alpha sections bit by bit, or a valid file is patched at a known offset, and the test compares
 * pixels or the text of the error. Decode leaves the stored hash unchecked unless asked, so a
 * patched file gets as far as the check it is meant to fail. Random input comes from fixed seeds,
 * so a failure repeats.
 */
#include "engine/video/vej37.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/vedebug.h"
#include "support/testmachine.h"
#include "tools/bitencoder.h"
#include "tools/j37encoder.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

// A landscape-like picture: smooth slopes, hard-edged patches and a little noise; with alpha as
// a track picture has it (one depth mostly, raised patches, an empty corner).
std::unique_ptr<tPage> Landscape(int32_t w, int32_t h, bool withAlpha, uint32_t seed = 7) {
    auto p = tPage::CreateSize(w, h, false);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            // Unsigned arithmetic wraps, so the sequence depends on the seed alone. The noise
            // below takes the top four bits, since the low bits of such a generator repeat after
            // short periods; 0..15 less 8 gives -8..7.
            seed = seed * 1664525u + 1013904223u;
            int32_t n = int32_t(seed >> 28) - 8;
            int32_t r = 90 + (x * 60) / std::max(1, w) + n, g = 120 + (y * 50) / std::max(1, h) + n, b = 60 + n;
            // Every fifth diagonal of 24 x 16 cells becomes a flat patch with hard edges. Cell (0,
            // 0) is one of them, so a 1x1 picture is a single patch pixel.
            if (((x / 24) + (y / 16)) % 5 == 0) r = 200, g = 190 + n, b = 170;
            uint32_t a = 255;
            if (withAlpha) {
                // The three assignments go from general to special and the last one wins. Pixel
                // (6, 0) lies in a raised patch and gets 64 + 6 = 70; pixel (5, 0) lies in one
                // too, but the corner rule then sets it to 0.
                a = 64;
                if ((x / 9 + y / 13) % 7 == 0) a = 64 + uint32_t((x + y) % 40);
                if (x + y < 6) a = 0;
            }
            p->Row(y)[x] = a << 24 | uint32_t(std::clamp(r, 0, 255)) << 16 | uint32_t(std::clamp(g, 0, 255)) << 8 |
                           uint32_t(std::clamp(b, 0, 255));
        }
    return p;
}

std::unique_ptr<tMemoryStream> StreamOf(const tBytes& b) {
    auto s = std::make_unique<tMemoryStream>();
    // An empty vector may hand out a null data pointer, so nothing is written for it and the
    // stream stays empty. After a write the position is at the end, hence the seek back to the
    // start.
    if (!b.empty()) s->Write(b.data(), static_cast<uint32_t>(b.size()));
    s->Seek(0);
    return s;
}

// Appends the low n bytes of v, least significant first: 0x1234 with n = 2 becomes 34 12. Higher
// bytes of v are dropped.
void PutLe(tBytes& out, uint64_t v, int n) {
    for (int i = 0; i < n; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites n bytes in place, so the bytes must exist already and offsets after them do not move.
// The tests patch header fields with it.
void SetLe(tBytes& out, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; i++) out[at + size_t(i)] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLe(const tBytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The hash is compared only with verify set. Hand-made files store a hash of 0 and patched ones
// keep their old hash, so the tests of such files leave it off.
std::unique_ptr<tPage> Decode(const tBytes& b, bool verify = false) {
    auto s = StreamOf(b);
    return DecodeJ37(*s, verify);
}

// The message of the error, or an empty string when the file decodes, so an expected "" in a case
// table means that the change must be accepted.
std::string DecodeError(const tBytes& b) {
    return ErrorOf([&] { Decode(b); });
}

// A failed ASSERT leaves this helper but not the test that called it. Rows are compared one at a
// time through Row over the picture's width, so nothing beside the picture is compared.
void ExpectSamePixels(const tPage& a, const tPage& b, const std::string& what) {
    ASSERT_EQ(a.width, b.width) << what;
    ASSERT_EQ(a.height, b.height) << what;
    for (int32_t y = 0; y < a.height; y++)
        ASSERT_EQ(std::memcmp(a.Row(y), b.Row(y), size_t(a.width) * 4), 0) << what << ", row " << y;
}

// The step decoder with a budget of a few blocks a step, into a page of its own.
std::unique_ptr<tPage> DecodeInSteps(const tBytes& b, int32_t budget, bool verify = true) {
    // The stream is declared before the decoder that refers to it, so it is destroyed after it.
    auto s = StreamOf(b);
    tJ37Decoder d(*s, nullptr, verify);
    for (int32_t steps = 0; !d.StepUnits(budget); steps++)
        if (steps > 10000000) ADD_FAILURE() << "the decoder never finishes";
    // With a null target the decoder owns the page and hands it over here; with a target given by
    // the caller the result is null, as StepDecoderPhases checks.
    return d.CheckFinished();
}

// ---- round trips ----

TEST(J37, RoundTripsThroughEveryReader) {
    TestMachine tm;
    InitJ37();
    struct tCase {
        const char* what;
        int32_t w, h;
        bool tiled, alpha;
        uint8_t matrix;
        bool halveDc;
    };
    // The sizes go from less than one block to whole tiles. 641 x 479 is the awkward one with
    // tiles of 128: 641 = 5 * 128 + 1 leaves a last column one pixel wide, and 479 = 3 * 128 + 95
    // a last row of 95. Matrix kinds, DC halving, alpha and tiling are mixed across the cases
    // rather than tried in every combination.
    const tCase cases[] = {
        {"1x1", 1, 1, false, false, 0, false},
        {"1x1 tiled with alpha", 1, 1, true, true, 1, true},
        {"3x7 with alpha", 3, 7, false, true, 2, false},
        {"3x7 tiled", 3, 7, true, false, 0, true},
        {"641x479 with alpha", 641, 479, false, true, 1, true},
        {"641x479 tiled with alpha", 641, 479, true, true, 2, false},
        {"641x479 tiled", 641, 479, true, false, 0, false},
        {"2048x1024 tiled with alpha", 2048, 1024, true, true, 0, true},
        {"2048x1024", 2048, 1024, false, false, 1, false},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto picture = Landscape(c.w, c.h, c.alpha);
        tJ37EncodeOptions o;
        o.tiled = c.tiled;
        o.matrixKind = c.matrix;
        o.halveDc = c.halveDc;
        tBytes file = EncodeJ37(*picture, o);
        auto s = StreamOf(file);
        tJ37Header h = ReadJ37Info(*s);
        // Reading the header must put the stream back where it was, so that the same stream can be
        // decoded afterwards.
        EXPECT_EQ(s->Position(), 0u);
        EXPECT_EQ(h.width, c.w);
        EXPECT_EQ(h.height, c.h);
        EXPECT_EQ(h.Tiled(), c.tiled);
        EXPECT_EQ(h.HasAlpha(), c.alpha);
        EXPECT_EQ(h.MatrixKind(), c.matrix);
        EXPECT_EQ(h.HalvesDc(), c.halveDc);

        // The whole decode, its hash verified; alpha is exact, colour close.
        std::unique_ptr<tPage> whole = Decode(file, true);
        ASSERT_EQ(whole->width, c.w);
        for (size_t i = 0; i < whole->PixelCount(); i++)
            ASSERT_EQ(whole->pixels[i] >> 24, c.alpha ? picture->pixels[i] >> 24 : 255u) << "pixel " << i;
        // Tiny pictures have a lower bar: 1x1 and 3x7 have at most 64 pixels and need more than
        // 28, the others more than 33.
        EXPECT_GT(J37Psnr(*picture, *whole), c.w * c.h > 64 ? 33.0 : 28.0);

        // The registered loader reads the file.
        tm.folder.Write("pic.j37", std::string(file.begin(), file.end()));
        ExpectSamePixels(*LoadPictureFile("pic.j37"), *whole, "the j37 loader");

        // A tiled picture with alpha is left out because the step decoder refuses it. The budget
        // of 37 does not divide the block counts evenly: 641 pixels are 161 luma blocks across, so
        // steps stop in the middle of a row.
        if (!(c.tiled && c.alpha)) ExpectSamePixels(*DecodeInSteps(file, 37), *whole, "the step decoder");
        if (c.tiled) {
            auto ss = StreamOf(file);
            tJ37Source source;
            source.Open(*ss);
            tPage all;
            // The page starts empty and takes the size of the rectangle; a page that already has
            // another size is refused, as StreamedSourceRules checks.
            DecodeJ37Region(source, MakeRect(0, 0, c.w, c.h), all);
            ExpectSamePixels(all, *whole, "the streamed source");
            // A rectangle at odd places inside a tile, and one across tiles.
            tRect cut = MakeRect(c.w / 3, c.h / 4, std::max(1, c.w / 2), std::max(1, c.h / 2));
            // For 641 x 479 the rectangle is x 213..532 and y 119..357, which starts inside tile
            // column 1, ends inside column 4 and touches tile rows 0 to 2. The std::max calls that
            // built it keep it at least one pixel in size for the 1x1 picture.
            tPage part;
            DecodeJ37Region(source, cut, part);
            auto want = tPage::CreateSize(cut.w, cut.h, false);
            for (int32_t y = 0; y < cut.h; y++)
                std::memcpy(want->Row(y), whole->Row(cut.y + y) + cut.x, size_t(cut.w) * 4);
            ExpectSamePixels(part, *want, "a region");
        }
        // Parts exist for every picture except an untiled one with alpha, which DecodeJ37Parts
        // refuses. A tiled picture gives one part a tile, an opaque untiled one a single part of
        // the whole size.
        if (!(!c.tiled && c.alpha)) {
            auto ps = StreamOf(file);
            std::vector<std::unique_ptr<tPage>> parts = DecodeJ37Parts(*ps, true);
            ASSERT_EQ(int32_t(parts.size()), h.TileCount());
            const int32_t side = c.tiled ? kJ37Tile : c.w;
            for (int32_t t = 0; t < h.TileCount(); t++) {
                const tPage& p = *parts[size_t(t)];
                // Parts come in reading order. In the 641 x 479 picture six tiles go across, so
                // part 7 is in column 7 % 6 = 1 and row 7 / 6 = 1, at (128, 128). An untiled
                // picture has only part 0, at the origin.
                int32_t x0 = (t % h.TilesAcross()) * side, y0 = (t / h.TilesAcross()) * (c.tiled ? kJ37Tile : c.h);
                // The part's own size bounds the comparison, because parts at the right and bottom
                // edges are smaller than a tile.
                for (int32_t y = 0; y < p.height; y++)
                    ASSERT_EQ(std::memcmp(p.Row(y), whole->Row(y0 + y) + x0, size_t(p.width) * 4), 0) << "part " << t;
            }
        }
    }
}

// ---- the shared pieces ----

TEST(J37, QuantisationSteps) {
    struct tCase {
        const char* what;
        int32_t q, matrix;
        bool halve;
        int32_t position;
        uint16_t step;
    };
    // Exact halves go to the even neighbour. The tie at 2.5 tells this from rounding up, which
    // would give 3; the ties at 1.5, 13.5 and 31.5 tell it from rounding down. A quantiser of 1
    // halves to 0.5, which must still give a step of 1, since a step of 0 would erase the
    // coefficient. The corner of matrix B gives the largest step tested: 255 * 42 / 6 = 1785.
    const tCase cases[] = {
        {"flat", 7, 0, false, 9, 7},
        {"DC halving rounds 1.5 to even", 3, 0, true, 0, 2},
        {"DC halving of 5 rounds 2.5 to even", 5, 0, true, 0, 2},
        {"DC halving leaves AC alone", 3, 0, true, 1, 3},
        {"a step is at least 1", 1, 0, true, 0, 1},
        {"matrix A, 10 x 76 / 20", 10, 1, false, 15, 38},
        {"matrix A rounds 13.5 to even", 10, 1, false, 2, 14},
        {"matrix A rounds 31.5 to even", 30, 1, false, 1, 32},
        {"matrix A rounds 5.25 down", 5, 1, false, 1, 5},
        {"matrix B, 10 x 13 / 6", 10, 2, false, 1, 22},
        {"matrix B at its corner", 255, 2, false, 15, 1785},
        {"matrix B with DC halving", 9, 2, true, 0, 4},
    };
    for (const tCase& c : cases) {
        uint16_t steps[16];
        J37QuantSteps(c.q, c.matrix, c.halve, steps);
        EXPECT_EQ(steps[c.position], c.step) << c.what;
    }
    uint16_t steps[16];
    int16_t factors[16];
    J37QuantSteps(10, 0, false, steps);
    J37DequantFactors(steps, factors);
    // The factor is the step times 8 where row and column are both even, times 10 where one of
    // them is odd and times 13 where both are. With a step of 10 that makes 80, 100 and 130.
    const int16_t want[16] = {80, 100, 80, 100, 100, 130, 100, 130, 80, 100, 80, 100, 100, 130, 100, 130};
    for (int32_t i = 0; i < 16; i++) EXPECT_EQ(factors[i], want[i]) << "position " << i;
}

// Both forms of the inverse transform and of the row conversion give the same samples and
// pixels, saturating cases included.
TEST(J37, ReferenceAndFastFormsAgree) {
    // The standard fixes the output of mt19937 for a given seed, so the same rounds run on every
    // platform.
    std::mt19937 rng(37);
    for (int32_t round = 0; round < 4000; round++) {
        int16_t c[16], f[16], a[16], b[16];
        for (int32_t i = 0; i < 16; i++) {
            // Kind 0 takes coefficients from the whole 16-bit range to force saturation. The other
            // kinds stay within -100..100, and kind 3 pairs them with the factor 23205, which is
            // the step 1785 times 13.
            int32_t kind = round % 4;
            int32_t v = kind == 0 ? int32_t(rng() % 65536) - 32768 : int32_t(rng() % 201) - 100;
            // About a third of the AC coefficients become zero, so sparse blocks are tried as
            // well. The DC at index 0 keeps its random value.
            c[i] = static_cast<int16_t>(i > 0 && rng() % 3 == 0 ? 0 : v);
            f[i] = static_cast<int16_t>(kind == 3 ? 23205 : 8 + int32_t(rng() % 2000));
        }
        J37InverseTransformRef(c, f, a);
        J37InverseTransformFast(c, f, b);
        for (int32_t i = 0; i < 16; i++) ASSERT_EQ(a[i], b[i]) << "round " << round << " sample " << i;
    }
    // A DC-only block is flat.
    int16_t c[16] = {5}, f[16], out[16];
    // A factor of 64 is a gain of one for the DC, so a coefficient of 5 must come out as 5 in all
    // 16 samples. It is also the DC factor of step 8, which the hand-made files use for that
    // reason.
    for (int16_t& v : f) v = 64;
    J37InverseTransformRef(c, f, out);
    for (int16_t v : out) EXPECT_EQ(v, 5);

    // Running through every width from 1 to 89 covers each remainder that a loop working on groups
    // of pixels can leave at the end of a row.
    for (int32_t width = 1; width < 90; width++) {
        // Chroma has half the width, rounded up, so an odd last pixel still has a sample of its
        // own.
        const int32_t cw = (width + 1) / 2;
        // The inputs have 16 spare entries and the outputs below have none, so both forms must
        // write exactly width pixels.
        std::vector<int16_t> y(size_t(width) + 16), co(size_t(cw) + 16), cg(size_t(cw) + 16);
        std::vector<uint8_t> alpha(size_t(width) + 16);
        for (auto& v : y) v = static_cast<int16_t>(int32_t(rng() % 1024) - 512);
        for (auto& v : co) v = static_cast<int16_t>(int32_t(rng() % 1024) - 512);
        for (auto& v : cg) v = static_cast<int16_t>(int32_t(rng() % 1024) - 512);
        for (auto& v : alpha) v = static_cast<uint8_t>(rng());
        for (bool withAlpha : {false, true}) {
            std::vector<uint32_t> a(static_cast<size_t>(width)), b(static_cast<size_t>(width));
            // A null pointer stands for a row without alpha.
            const uint8_t* al = withAlpha ? alpha.data() : nullptr;
            J37ConvertRowRef(y.data(), co.data(), cg.data(), al, width, a.data());
            J37ConvertRowFast(y.data(), co.data(), cg.data(), al, width, b.data());
            ASSERT_EQ(a, b) << "width " << width;
        }
    }
}

// Negative sums show why the rounding works on the magnitude. Centre 0 with neighbour -2 gives s =
// -2, then (2 + 2) / 4 = 1 and so -1, the mirror of +2; adding 2 to the signed sum would give 0
// and shift negative chroma upwards. For -3 and 0 the sum is -9, (9 + 2) / 4 = 2, and the result
// -2.
TEST(J37, ChromaUpsamplingRoundsHalfAwayFromZero) {
    struct tCase {
        int32_t centre, neighbour, value;
    };
    // 3 c + n = s; (s + 2) / 4 on the magnitude, the sign put back.
    const tCase cases[] = {{0, 2, 1}, {0, -2, -1}, {0, 1, 0}, {0, -1, 0}, {1, -1, 1}, {-1, 1, -1},
                           {-1, -1, -1}, {-3, 0, -2}, {3, 0, 2}, {-2, 0, -2}, {100, -40, 65}, {-100, 40, -65}};
    for (const tCase& c : cases)
        EXPECT_EQ(J37Upsample(c.centre, c.neighbour), c.value) << c.centre << ", " << c.neighbour;
}

// The counts must add up to 256, one for each place. The stride 163 is odd, so it shares no factor
// with 256 and the walk visits each place once before it returns to 0.
TEST(J37, SpreadOfTheTables) {
    uint16_t counts[16] = {};
    uint8_t symbols[256];
    uint16_t numbers[256];
    counts[3] = 200;
    counts[0] = 56;
    J37Spread(counts, symbols, numbers);
    // Symbol 0 takes the first 56 places of the walk by 163, symbol 3 the rest; each symbol's
    // numbers count up from its count in place order.
    EXPECT_EQ(symbols[0], 0);
    EXPECT_EQ(symbols[163], 0);
    // Step 56 of the walk is the first after symbol 0's share: 56 * 163 = 9128, and 9128 & 255 =
    // 168, so place 168 belongs to symbol 3.
    EXPECT_EQ(symbols[(56 * 163) & 255], 3);
    int32_t zeros = 0;
    for (int32_t p = 0; p < 256; p++) zeros += symbols[p] == 0;
    EXPECT_EQ(zeros, 56);
    // Place 0 is the lowest one of symbol 0, so it holds the count itself. The numbers of a symbol
    // run from its count to twice the count less one: 56..111 here and 200..399 for symbol 3,
    // which is why they need 16 bits.
    EXPECT_EQ(numbers[0], 56);
    // Numbers follow place order and not the order of the walk, so the lowest place of symbol 3 is
    // looked up first; that place must hold 200.
    int32_t first3 = -1;
    for (int32_t p = 0; p < 256 && first3 < 0; p++)
        if (symbols[p] == 3) first3 = p;
    EXPECT_EQ(numbers[first3], 200);
    EXPECT_EQ(J37Log2(1), 0);
    EXPECT_EQ(J37Log2(255), 7);
    EXPECT_EQ(J37Log2(256), 8);
    EXPECT_EQ(J37Log2(511), 8);
    // 55 + 200 = 255 leaves one place without a symbol, and such a table is refused.
    counts[0] = 55;
    EXPECT_EQ(ErrorOf([&] { J37Spread(counts, symbols, numbers); }), "Invalid J37 tANS table");
}

// ---- hand-made files ----

// Bits in reading order ("0" and "1"), least significant bit first in each byte.
tBytes PackBits(const std::string& bits) {
    // The byte count is rounded up and unused high bits stay 0. The string "01" becomes the single
    // byte 0x02.
    tBytes out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i] == '1') out[i / 8] = static_cast<uint8_t>(out[i / 8] | 1u << (i % 8));
    return out;
}

// A plane whose table gives each position one symbol (a count of 256: no state bits), and the
// sign and escape bits of its tokens.
struct tHandPlane {
    uint8_t symbol[16] = {};  // by position; all 0 (an end at once) unless set
    // For each token that is not an end: the sign, then for an escape its zero bits, its one bit
    // and its value bits.
    std::string bits;
    // A block that ends at once uses one token, so the default fits a plane of a single empty
    // block, such as the chroma of a 1x1 picture.
    uint32_t tokens = 1;
};

// An untiled picture from hand-made planes: quantiser q for both, DC modes all "left".
tBytes HandFile(int32_t w, int32_t h, uint8_t q, const tHandPlane planes[3]) {
    // Writes the header fields in file order: tag, minor and major version, width, height, flags
    // at 12, the two quantisers at 13 and 14, and byte 15, which must not be 0. The rest of the
    // header is zero, including the hash at 28, so these files are decoded without verifying.
    tBytes out = {'J', 'J', '3', '7'};
    PutLe(out, 2, 2);
    PutLe(out, 0, 2);
    PutLe(out, uint32_t(w), 2);
    PutLe(out, uint32_t(h), 2);
    out.push_back(j37fRequired);
    out.push_back(q);
    out.push_back(q);
    out.push_back(1);
    out.resize(kJ37HeaderBytes, 0);
    // One bit for each 8x8 area, rounded up to whole bytes. A 20x4 picture has three areas and
    // takes one byte.
    const size_t dc = ((size_t(w) + 7) / 8 * ((size_t(h) + 7) / 8) + 7) / 8;
    out.resize(out.size() + dc, 0);
    for (int32_t p = 0; p < 3; p++) {
        const tHandPlane& hp = planes[p];
        // Chroma is halved across but not down, so the block rows below are computed from h for
        // all three planes.
        const int32_t pw = p == 0 ? w : (w + 1) / 2;
        // One zero byte comes before the sign and escape bits, which is why the bit count written
        // below is 8 more than the length of hp.bits.
        tBytes stream = {0};
        tBytes bits = PackBits(hp.bits);
        stream.insert(stream.end(), bits.begin(), bits.end());
        // A stream under 9 bytes is refused, so short ones are padded. The bit count leaves the
        // padding out.
        if (stream.size() < 9) stream.resize(9, 0);
        size_t at = out.size();
        PutLe(out, uint32_t((pw + 3) / 4), 2);
        PutLe(out, uint32_t((h + 3) / 4), 2);
        PutLe(out, hp.tokens, 4);
        PutLe(out, 8 + hp.bits.size(), 4);
        PutLe(out, stream.size(), 4);
        PutLe(out, 0, 4);
        // Sixteen tables, one for each position, of sixteen 16-bit counts. Giving all 256 to one
        // symbol keeps the sum the decoder demands and leaves nothing to choose, so each token of
        // a position is known beforehand.
        for (int32_t c = 0; c < 16; c++)
            for (int32_t s = 0; s < 16; s++) PutLe(out, s == hp.symbol[c] ? 256 : 0, 2);
        out.insert(out.end(), stream.begin(), stream.end());
        // The section length covers the plane header, the tables and the stream, so it can be
        // filled in only now. The three lengths stand at 16, 20 and 24 of the file header.
        SetLe(out, 16 + 4 * size_t(p), out.size() - at, 4);
    }
    return out;
}

TEST(J37, TokensOfHandMadeBlocks) {
    TestMachine tm;
    tHandPlane planes[3];
    // An escape with no zero bits before its one bit is magnitude 14: the DC of a 1x1 picture
    // (step 8, factor 64) is a luma sample of 14.
    planes[0].symbol[0] = j37Escape;
    planes[0].bits = "0" "1";
    // An escape and the end token that follows it at position 1.
    planes[0].tokens = 2;
    EXPECT_EQ(Decode(HandFile(1, 1, 8, planes))->pixels[0], 0xFF0E0E0Eu);
    // The sign bit negates it; the escape's value bits follow its one bit.
    planes[0].bits = "1" "001" "10";
    EXPECT_EQ(Decode(HandFile(1, 1, 8, planes))->pixels[0], 0xFF000000u);  // -(13 + 4 + 1), clamped

    // A block with all 16 coefficients present has no end token: 16 tokens, one sign bit each.
    tHandPlane full[3];
    // Symbol 2 is a coefficient of magnitude 1 with no zeros before it; it needs a sign bit and no
    // value bits.
    std::fill(std::begin(full[0].symbol), std::end(full[0].symbol), uint8_t(2));
    full[0].bits = "0110100110010111";
    full[0].tokens = 16;
    std::unique_ptr<tPage> page = Decode(HandFile(4, 4, 8, full));
    int16_t coefficients[16], factors[16], samples[16];
    uint16_t steps[16];
    // Tokens come in coding order, while the transform takes its coefficients row by row;
    // J37RowMajor translates the position. A sign bit of 1 makes the coefficient negative.
    for (int32_t k = 0; k < 16; k++) coefficients[J37RowMajor(k)] = full[0].bits[size_t(k)] == '1' ? -1 : 1;
    J37QuantSteps(8, 0, false, steps);
    J37DequantFactors(steps, factors);
    J37InverseTransformRef(coefficients, factors, samples);
    for (int32_t i = 0; i < 16; i++) {
        // Both chroma planes are empty, so the pixel is grey: the clamped luma is copied to all
        // three colours, 5 becoming 0x050505.
        uint32_t grey = uint32_t(std::clamp<int32_t>(samples[i], 0, 255));
        EXPECT_EQ(page->pixels[size_t(i)], 0xFF000000u | grey * 0x010101u) << "sample " << i;
    }

    // The refusals of the token reader.
    struct tBad {
        const char* what;
        std::vector<uint8_t> symbols;
        std::string bits;
        uint32_t tokens;
        const char* error;
    };
    // Fourteen zero bits is the longest run an escape may have. The magnitude is 13 + 2^zeros +
    // the value bits, so fourteen ones after the run give 13 + 16384 + 16383 = 32780, just over
    // the limit.
    const std::string z14 = std::string(14, '0');
    // In the third case two full escapes of 30 bits and the start of a third fill 64 bits. With
    // the leading byte that is exactly 9 bytes, so there is no padding, and the two value bits of
    // the third escape lie past the end.
    const tBad bad[] = {
        {"15 zero bits", {j37Escape}, "0" + std::string(15, '0') + "1", 2, "J37 escape of 15 or more zero bits"},
        {"an escape over 32767", {j37Escape}, "0" + z14 + "1" + std::string(14, '1'), 2, "J37 escape magnitude 32780 is over 32767"},
        {"an escape whose value bits pass the end", {j37Escape, j37Escape, j37Escape},
         "0" + z14 + "1" + z14 + "0" + z14 + "1" + z14 + "0" "001", 4, "J37 escape runs past its bitstream"},
        {"a token count the blocks do not use", {j37Escape}, "01", 3, "J37 bitstream length mismatch"},
        {"tokens that run past the end", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, "", 1,
         "J37 bitstream length mismatch"},
    };
    for (const tBad& b : bad) {
        tHandPlane p[3];
        std::copy(b.symbols.begin(), b.symbols.end(), p[0].symbol);
        p[0].bits = b.bits;
        p[0].tokens = b.tokens;
        tBytes file = HandFile(1, 1, 8, p);
        // Empty bits mark the last case, which needs a larger picture than 1x1.
        if (b.bits.empty()) {
            // Five blocks of sixteen sign bits from a stream of 64 bits.
            p[0].tokens = 80;
            // The chroma planes are 10 pixels wide, so they have (10 + 3) / 4 = 3 blocks, each
            // with one end token. Their counts are right, which leaves the Y plane as the one that
            // fails.
            p[1].tokens = p[2].tokens = 3;
            file = HandFile(20, 4, 8, p);
        }
        EXPECT_EQ(DecodeError(file), b.error) << b.what;
    }
}

// ---- the header and the layout ----

// A small untiled and a small tiled picture, both with alpha.
struct tFiles {
    tBytes untiled, tiled;
    tFiles() {
        // 20 x 12 pixels make 5 x 3 = 15 luma blocks, the number behind the token limits tested
        // below.
        auto a = Landscape(20, 12, true);
        untiled = EncodeJ37(*a);
        // 300 x 140 pixels make 3 x 2 = 6 tiles, with a last column of 44 pixels and a last row of
        // 12.
        auto b = Landscape(300, 140, true, 3);
        tJ37EncodeOptions o;
        o.tiled = true;
        tiled = EncodeJ37(*b, o);
    }
};

TEST(J37, TheHeaderAndTheLayoutAreChecked) {
    TestMachine tm;
    tFiles f;
    const size_t dcBytes = ((3 * 2) + 7) / 8;      // 20 x 12: 3 x 2 areas
    const size_t yAt = kJ37HeaderBytes + dcBytes;  // the Y plane section of the untiled file
    // The areas are 8x8 here too: 38 x 18 = 684 bits, which take 86 bytes.
    const size_t tiledDc = ((38 * 18) + 7) / 8;
    const size_t tiledY = kJ37HeaderBytes + tiledDc;
    // The tile index follows the three plane headers with their tables. It has 12 bytes a tile,
    // three lengths of 4, so offset 12 is the first length of tile 1 and 12 * 6 the end of the
    // index.
    const size_t tiledIndex = tiledY + 3 * (kJ37PlaneHeaderBytes + kJ37TableBytes);
    struct tCase {
        const char* what;
        bool tiled;
        std::function<void(tBytes&)> change;
        const char* error;
    };
    // Offsets into the header: versions at 4 and 6, width and height at 8 and 10, flags at 12,
    // quantisers at 13 and 14, plane lengths from 16, hash at 28, alpha length at 32. Limits are
    // tested one step outside: 15 blocks take 15 to 240 tokens, so 14 and 241 are refused, and an
    // alpha section of 20 x 12 pixels may have 2 * 240 + 1024 bytes, so 1505 is too long.
    const tCase cases[] = {
        {"tag", false, [](tBytes& b) { b[3] = '8'; }, "Not a J37 file"},
        {"empty", false, [](tBytes& b) { b.clear(); }, "Not a J37 file"},
        {"minor version", false, [](tBytes& b) { b[4] = 3; }, "J37 version 0.3, this build reads 0.2"},
        {"major version", false, [](tBytes& b) { b[6] = 1; }, "J37 version 1.2, this build reads 0.2"},
        {"flag bit 0 clear", false, [](tBytes& b) { b[12] &= 0xFE; }, "Unsupported J37 features"},
        {"flag bit 5 set", false, [](tBytes& b) { b[12] |= 0x20; }, "Unsupported J37 features"},
        {"matrix kind 3", false, [](tBytes& b) { b[12] |= 0x06; }, "Unsupported J37 features"},
        {"byte 15", false, [](tBytes& b) { b[15] = 0; }, "Unsupported J37 features"},
        {"no width", false, [](tBytes& b) { SetLe(b, 8, 0, 2); }, "Invalid J37 dimensions"},
        {"too high", false, [](tBytes& b) { SetLe(b, 10, 16385, 2); }, "Invalid J37 dimensions"},
        {"luma quantiser 0", false, [](tBytes& b) { b[13] = 0; }, "Invalid J37 quantizer"},
        {"chroma quantiser 0", false, [](tBytes& b) { b[14] = 0; }, "Invalid J37 quantizer"},
        {"alpha flag without a length", false, [](tBytes& b) { SetLe(b, 32, 0, 4); }, "Invalid J37 alpha flags"},
        {"a length without the flag", false, [](tBytes& b) { b[12] &= uint8_t(~j37fAlpha); }, "Invalid J37 alpha flags"},
        {"thumbnail under 4", false, [](tBytes& b) { b[12] |= j37fThumbnail; SetLe(b, 64, 3, 4); }, "Invalid J37 thumbnail block"},
        {"thumbnail past the end", false, [](tBytes& b) { b[12] |= j37fThumbnail; SetLe(b, 64, uint32_t(b.size()), 4); },
         "Invalid J37 thumbnail block"},
        {"DC modes cut", false, [](tBytes& b) { b.resize(kJ37HeaderBytes); }, "Truncated J37 DC modes"},
        {"plane header cut", false, [=](tBytes& b) { b.resize(yAt + 100); }, "Truncated J37 plane"},
        {"plane dimensions", false, [=](tBytes& b) { b[yAt] = 4; }, "Invalid J37 plane dimensions"},
        {"tokens under the blocks", false, [=](tBytes& b) { SetLe(b, yAt + 4, 14, 4); }, "Invalid J37 token count"},
        {"tokens over 16 a block", false, [=](tBytes& b) { SetLe(b, yAt + 4, 16 * 15 + 1, 4); }, "Invalid J37 token count"},
        {"a stream under 9 bytes", false, [=](tBytes& b) { SetLe(b, yAt + 12, 8, 4); }, "Invalid J37 bitstream length"},
        {"more bits than bytes", false, [=](tBytes& b) { SetLe(b, yAt + 8, 8 * GetLe(b, yAt + 12) + 1, 4); },
         "Invalid J37 bitstream length"},
        {"a plane flag", false, [=](tBytes& b) { b[yAt + 16] = 1; }, "Unsupported J37 features"},
        {"a table that is not 256", false, [=](tBytes& b) { b[yAt + 20] ^= 1; }, "Invalid J37 tANS table"},
        {"Y length", false, [](tBytes& b) { SetLe(b, 16, GetLe(b, 16) + 1, 4); }, "Invalid J37 Y length"},
        {"Co length", false, [](tBytes& b) { SetLe(b, 20, GetLe(b, 20) - 1, 4); }, "Invalid J37 Co length"},
        {"Cg length", false, [](tBytes& b) { SetLe(b, 24, GetLe(b, 24) + 4, 4); }, "Invalid J37 Cg length"},
        {"alpha section under 8", false, [](tBytes& b) { SetLe(b, 32, 7, 4); }, "Invalid J37 alpha length"},
        {"alpha section too long", false, [](tBytes& b) { SetLe(b, 32, 2 * 20 * 12 + 1025, 4); }, "Invalid J37 alpha length"},
        {"alpha section cut", false, [](tBytes& b) { b.pop_back(); }, "Truncated J37 alpha"},
        {"a stored hash that differs", false, [](tBytes& b) { b[28] ^= 1; }, ""},
        {"tile index cut", true, [=](tBytes& b) { b.resize(tiledIndex + 11); }, "Truncated J37 tile index"},
        {"a tile of no bytes", true, [=](tBytes& b) { SetLe(b, tiledIndex + 12, 0, 4); }, "Invalid J37 tile length"},
        {"tiles that do not add up", true,
         [=](tBytes& b) { SetLe(b, tiledIndex + 12, GetLe(b, tiledIndex + 12) + 1, 4); },
         "J37 tiles do not add up to their planes"},
        {"a plane header of a tiled picture", true,
         [=](tBytes& b) { SetLe(b, tiledY + 12, 2, 4); }, "Invalid J37 bitstream length"},
        {"tiles cut", true, [=](tBytes& b) { b.resize(tiledIndex + 12 * 6 + 10); }, "Truncated J37 tiles"},
        {"alpha area cut", true, [](tBytes& b) { b.pop_back(); }, "Truncated J37 alpha area"},
        {"alpha area with more after it", true, [](tBytes& b) { b.push_back(0); }, "Invalid J37 alpha area length"},
        {"alpha area under its record", true,
         [](tBytes& b) {
             // The record of an alpha area is 12 bytes plus 4 for each of the 6 tiles. The file is
             // cut so that the area has one byte less, and the length field is set to match, so
             // neither a cut file nor a wrong length can be reported in its place.
             uint32_t a = GetLe(b, 32);
             b.resize(b.size() - a + 12 + 4 * 6 - 1);
             SetLe(b, 32, 12 + 4 * 6 - 1, 4);
         },
         "Invalid J37 alpha area length"},
    };
    for (const tCase& c : cases) {
        // Each case changes a fresh copy, so the damage of one does not reach the next.
        tBytes b = c.tiled ? f.tiled : f.untiled;
        c.change(b);
        EXPECT_EQ(DecodeError(b), c.error) << c.what;
    }
    // The stored hash is only compared when asked.
    tBytes b = f.untiled;
    b[28] ^= 1;
    EXPECT_EQ(ErrorOf([&] { Decode(b, true); }), "J37 decoded hash mismatch");
    EXPECT_EQ(ErrorOf([&] { DecodeInSteps(b, 1000); }), "J37 decoded hash mismatch");
    EXPECT_EQ(ErrorOf([&] { DecodeInSteps(b, 1000, false); }), "");

    // A thumbnail block is skipped: its length counts the bytes after its own field.
    tBytes t = f.untiled;
    tBytes thumb;
    PutLe(thumb, 6, 4);
    thumb.insert(thumb.end(), {1, 2, 3, 4, 5, 6});
    t.insert(t.begin() + kJ37HeaderBytes, thumb.begin(), thumb.end());
    // Without the flag the ten inserted bytes would be read as the start of the DC modes. The hash
    // is verified on both sides, so adding a thumbnail must leave it valid.
    t[12] |= j37fThumbnail;
    ExpectSamePixels(*Decode(t, true), *Decode(f.untiled, true), "with a thumbnail");
}

// Every cut of a small file and a seeded set of damaged bytes is refused with the decoder's own
// error or decodes; nothing is read or written outside (the sanitizer build checks).
TEST(J37, DamagedFilesAreRefusedOrDecoded) {
    TestMachine tm;
    tFiles f;
    tJ37EncodeOptions o;
    o.tiled = true;
    const tBytes smallTiled = EncodeJ37(*Landscape(136, 132, true, 5), o);  // 2 x 2 tiles, two of them slivers
    // The cast gives both list elements the same type, which the deduction of a braced list in a
    // range loop requires.
    for (const tBytes* file : {static_cast<const tBytes*>(&f.untiled), &smallTiled}) {
        const bool tiled = file == &smallTiled;
        // Catches Exception alone. An error of another type leaves the lambda and fails the test,
        // so damaged input must end in the engine's own errors.
        auto attempt = [&](const tBytes& b) {
            try {
                Decode(b, true);
            } catch (const Exception&) {
            }
            try {
                if (tiled) {
                    auto s = StreamOf(b);
                    tJ37Source source;
                    source.Open(*s);
                    tPage page;
                    // Columns 100..135 and all 132 rows touch each of the four tiles.
                    DecodeJ37Region(source, MakeRect(100, 0, 36, 132), page);
                } else {
                    DecodeInSteps(b, 50);
                }
            } catch (const Exception&) {
            }
        };
        for (size_t n = 0; n < file->size(); n++) {
            tBytes cut(file->begin(), file->begin() + long(n));
            // Every proper prefix must be refused, the empty one included, so no part of the file,
            // its tail too, may go missing unnoticed.
            EXPECT_NE(DecodeError(cut), "") << "cut at " << n;
            attempt(cut);
        }
        std::mt19937 rng(2024);
        for (int32_t round = 0; round < 1000; round++) {
            tBytes b = *file;
            int32_t flips = 1 + int32_t(rng() % 3);
            for (int32_t i = 0; i < flips; i++) {
                // The headers and tables most of the time, anywhere the rest.
                size_t at = rng() % 2 ? rng() % std::min<size_t>(b.size(), 1700) : rng() % b.size();
                // Flips one bit. A later flip may hit the same bit and undo it, in which case the
                // file is whole again; attempt accepts a successful decode too.
                b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            }
            attempt(b);
        }
    }
}

// ---- alpha ----

// A tBitWriter of J37 alpha codes.
struct tAlphaWriter {
    tBitWriter w;
    void U(uint32_t v) { w.PutUnary(v); }
    // A Rice code: v >> k as that many ones and a zero, then the low k bits. R(4, 1) writes 1 1 0
    // and then 0. When the quotient is over 7, eight ones announce the value itself in 8 bits, so
    // v must then fit in a byte: R(11, 0) writes eight ones and 11.
    void R(uint32_t v, int32_t k) {
        uint32_t q = v >> k;
        if (q <= 7) {
            w.Put((1u << q) - 1, int32_t(q) + 1);
            if (k) w.Put(v & ((1u << k) - 1), k);
        } else {
            w.Put(0xFF, 8);
            w.Put(v, 8);
        }
    }
    void Bits(uint32_t v, int32_t n) { w.Put(v, n); }
    // Adds four zero bytes after the codes and at least fills atLeast bytes, since a section under
    // 8 bytes is refused before its codes are read.
    tBytes Section(size_t atLeast = 8) const {
        tBytes b = w.Bytes();
        b.resize(std::max(atLeast, b.size() + 4), 0);
        return b;
    }
};

// An opaque untiled picture given an alpha section.
tBytes WithAlphaSection(const tBytes& colour, const tBytes& section) {
    tBytes b = colour;
    // The flag and the length must be set together, as either without the other is refused. The
    // stored hash is still that of the opaque file, so the result is decoded without verifying.
    b[12] |= j37fAlpha;
    SetLe(b, 32, section.size(), 4);
    b.insert(b.end(), section.begin(), section.end());
    return b;
}

TEST(J37, AlphaValuesOfAnUntiledPicture) {
    TestMachine tm;
    auto colour = Landscape(300, 2, false);
    tBytes file = EncodeJ37(*colour);
    // 600 values in chunks of 256: Rice with one +50, all zeros across the row end (the running
    // alpha restarts at 0 in row 1), then run-length: a value of +1 and a run that fills the chunk.
    tAlphaWriter a;
    // First chunk: selector 2 is Rice coding, with k = 7. Even codes are positive deltas of half
    // their value, so 100 is +50, and the 255 zero deltas after it keep the alpha at 50.
    a.U(2);
    a.U(7);
    a.R(100, 7);
    for (int32_t i = 1; i < 256; i++) a.R(0, 7);
    // Second chunk: selector 1, all deltas zero. It covers the last 44 pixels of row 0, which stay
    // at 50, and the first 212 of row 1, which are 0 because of the restart.
    a.U(1);
    // Third chunk: selector 0, run-length, for the remaining 600 - 512 = 88 values.
    a.U(0);
    a.Bits(0xFF, 8);  // explicit parameters
    a.U(0);
    a.U(7);
    a.Bits(0, 1);
    // Values and runs are stored less one. Code 2 is a delta of +1, and the run of 87 zeros after
    // it completes the 88 values of the chunk.
    a.R(2 - 1, 0);
    a.Bits(1, 1);
    a.R(87 - 1, 7);
    std::unique_ptr<tPage> page = Decode(WithAlphaSection(file, a.Section()));
    for (int32_t x = 0; x < 300; x++) {
        ASSERT_EQ(page->Row(0)[x] >> 24, 50u) << x;
        ASSERT_EQ(page->Row(1)[x] >> 24, x < 212 ? 0u : 1u) << x;
    }
    std::unique_ptr<tPage> stepped = DecodeInSteps(WithAlphaSection(file, a.Section()), 7, false);
    ExpectSamePixels(*stepped, *page, "the step decoder");

    struct tCase {
        const char* what;
        std::function<void(tAlphaWriter&)> write;
        const char* error;
    };
    // Each case writes just enough codes to reach its check; the zeros that Section adds follow.
    // The run past the chunk is one value and a run of 255 + 1, which makes 257 of 256. In the
    // last case 256 values of 8 bits are asked of a section of a few bytes.
    const tCase cases[] = {
        {"selector 4", [](tAlphaWriter& w) { w.U(4); }, "Invalid J37 alpha mode"},
        {"Rice k 8", [](tAlphaWriter& w) { w.U(2), w.U(8); }, "Invalid J37 alpha Rice mode"},
        {"a Rice value over 255", [](tAlphaWriter& w) { w.U(2), w.U(7), w.R(7 << 7, 7); }, "Invalid J37 alpha delta"},
        {"packed width 9", [](tAlphaWriter& w) { w.U(3), w.U(9); }, "Invalid J37 alpha packed width"},
        {"a run-length parameter 8", [](tAlphaWriter& w) { w.U(0), w.Bits(0xFF, 8), w.U(8); },
         "Invalid J37 alpha RLE parameter"},
        {"a run-length table index 24", [](tAlphaWriter& w) { w.U(0), w.U(6), w.Bits(0, 2); }, "Invalid J37 alpha RLE mode"},
        {"a run past the chunk",
         [](tAlphaWriter& w) { w.U(0), w.U(0), w.Bits(3, 2), w.Bits(0, 1), w.R(0, 0), w.Bits(1, 1), w.R(255, 3); },
         "Invalid J37 alpha RLE run"},
        {"a run-length value of 256", [](tAlphaWriter& w) { w.U(0), w.U(0), w.Bits(3, 2), w.Bits(0, 1), w.R(255, 0); },
         "Invalid J37 alpha RLE value"},
        {"values past the section", [](tAlphaWriter& w) { w.U(3), w.U(8); }, "Invalid J37 alpha bitstream"},
    };
    for (const tCase& c : cases) {
        tAlphaWriter w;
        c.write(w);
        EXPECT_EQ(DecodeError(WithAlphaSection(file, w.Section())), c.error) << c.what;
    }
}

// A tiled picture given an alpha area: the 0x60 bytes, then the area with its record.
tBytes WithAlphaArea(const tBytes& colour, uint8_t kind, uint8_t fill, uint8_t start, const std::vector<tBytes>& tiles,
                     size_t extra = 0) {
    // The area starts with four bytes, then a length for each tile, the tile data in the same
    // order and 8 bytes of padding. Anything in extra is counted in the area's length but belongs
    // to no tile.
    tBytes area = {kind, fill, start, 0};
    for (const tBytes& t : tiles) PutLe(area, t.size(), 4);
    for (const tBytes& t : tiles) area.insert(area.end(), t.begin(), t.end());
    area.resize(area.size() + 8 + extra, 0);
    tBytes b = colour;
    b[12] |= j37fAlpha;
    SetLe(b, 32, area.size(), 4);
    // The gap lies between the colour data and the area and is not part of the length at 32, so
    // the area is found by counting back from the end of the file. Its filler is not zero, so a
    // reader that took the gap for the area would not find a valid kind.
    b.resize(b.size() + kJ37AlphaGap, 0xEE);
    b.insert(b.end(), area.begin(), area.end());
    return b;
}

TEST(J37, AlphaAreaOfATiledPicture) {
    TestMachine tm;
    auto colour = Landscape(200, 130, false);
    tJ37EncodeOptions o;
    o.tiled = true;
    tBytes file = EncodeJ37(*colour, o);
    const uint8_t fill = 64, start = 70;
    // Tile 0 (128 x 128): no data, all fill. Tile 1 (72 x 128): stored. Tile 2 (128 x 2): row
    // mode 1 on the first row (fill), then a copy of it. Tile 3 (72 x 2): segments, then the row
    // above lowered by one.
    tBytes stored = {1};
    for (int32_t i = 0; i < 72 * 128; i++) stored.push_back(static_cast<uint8_t>(i * 7));
    tAlphaWriter t2;
    // Three parameters come first: 3 bits for gaps, 3 for runs and 2 for deltas. Then each row has
    // a mode of 2 bits.
    t2.Bits(0, 3), t2.Bits(0, 3), t2.Bits(0, 2);
    t2.Bits(1, 2), t2.Bits(1, 2);
    tAlphaWriter t3;
    t3.Bits(2, 3), t3.Bits(1, 3), t3.Bits(1, 2);  // gap k 2, run k 1, delta k 1
    t3.Bits(3, 2);
    // Counts and runs are stored less one and gaps as they are. Deltas fold the sign into the low
    // bit: code 4 is +2, code 1 is -1. The first delta starts from the area's start value 70,
    // which gives 72, and the next from 72, which gives 71.
    t3.R(1, 1);      // two segments
    t3.R(3, 2);      // a gap of 3
    t3.R(4, 1);      // +2: 72
    t3.R(4, 1);      // a run of 5
    t3.R(1, 2);      // a gap of 1
    t3.R(1, 1);      // -1: 71
    t3.R(1, 1);      // a run of 2
    t3.Bits(2, 2);
    // The leading 0 marks a coded tile, where a stored one has 1.
    auto coded = [](const tAlphaWriter& w) {
        tBytes b = {0};
        b.insert(b.end(), w.w.Bytes().begin(), w.w.Bytes().end());
        return b;
    };
    std::vector<tBytes> tiles = {tBytes(), stored, coded(t2), coded(t3)};
    tBytes withAlpha = WithAlphaArea(file, 1, fill, start, tiles);
    std::unique_ptr<tPage> page = Decode(withAlpha);
    auto alpha = [&](int32_t x, int32_t y) { return page->Row(y)[x] >> 24; };
    EXPECT_EQ(alpha(0, 0), fill);
    EXPECT_EQ(alpha(127, 127), fill);
    EXPECT_EQ(alpha(128, 0), 0u);
    EXPECT_EQ(alpha(129, 0), 7u);
    // The last stored byte: index 127 * 72 + 71 = 9215, times 7 is 64505, whose low byte is 249.
    EXPECT_EQ(alpha(128 + 71, 127), uint32_t((127 * 72 + 71) * 7) & 255);
    for (int32_t x = 0; x < 128; x++) EXPECT_EQ(alpha(x, 128) | alpha(x, 129) << 8, fill | fill << 8) << x;
    const uint32_t row0[] = {64, 64, 64, 72, 72, 72, 72, 72, 64, 71, 71, 64};
    // Lowering by one applies to the segments; pixels at the fill value stay as they are.
    const uint32_t row1[] = {64, 64, 64, 71, 71, 71, 71, 71, 64, 70, 70, 64};
    for (int32_t x = 0; x < 12; x++) {
        EXPECT_EQ(alpha(128 + x, 128), row0[x]) << x;
        EXPECT_EQ(alpha(128 + x, 129), row1[x]) << x;
    }
    EXPECT_EQ(alpha(199, 129), fill);

    // The streamed source agrees, and its alpha tile buffer marks the rows a tile wrote.
    auto s = StreamOf(withAlpha);
    tJ37Source source;
    source.Open(*s);
    EXPECT_EQ(source.Alpha().fill, fill);
    EXPECT_EQ(source.Alpha().kind, 1);
    tPage all;
    DecodeJ37Region(source, MakeRect(0, 0, 200, 130), all);
    ExpectSamePixels(all, *page, "the streamed source");
    // Rows and columns of the alpha buffer count from the tile's own corner: the first segment of
    // tile 3 starts at column 3 of its row 0.
    source.DecodeAlphaTile(3);
    EXPECT_EQ(source.AlphaRow(0)[3], 72);
    EXPECT_EQ(source.AlphaRow(5)[3], fill);  // a row the tile does not have
    // After the release the buffer reads as fill again, so no row of the tile decoded before may
    // remain in it.
    source.ReleaseAlpha();
    EXPECT_EQ(source.AlphaRow(0)[3], fill);
    EXPECT_EQ(ErrorOf([&] { source.DecodeAlphaTile(4); }), "J37 tile 4 is not one of 4");
    EXPECT_EQ(ErrorOf([&] { DecodeJ37Parts(*StreamOf(withAlpha)); }), "");

    struct tCase {
        const char* what;
        std::function<tBytes()> make;
        const char* error;
    };
    auto withTile3 = [&](const tBytes& t) { return WithAlphaArea(file, 0, fill, start, {tBytes(), stored, coded(t2), t}); };
    // All three parameters are 0, and the callback writes the row after them. Tile 3 is 72 pixels
    // wide, the width that the run cases depend on.
    auto codedRow = [&](std::function<void(tAlphaWriter&)> row) {
        tAlphaWriter w;
        w.Bits(0, 3), w.Bits(0, 3), w.Bits(0, 2);
        row(w);
        return coded(w);
    };
    // A gap of 70 and a run of 6 end at 76, past the row's 72 pixels. Delta code 11 is -6, which
    // takes the start value 70 to the fill value 64; a run of fill is refused because gaps already
    // express it. Each case changes one thing in an otherwise valid area, and several find the
    // record by counting the area's length back from the end of the file.
    const tCase cases[] = {
        {"kind 2", [&] { return WithAlphaArea(file, 2, fill, start, tiles); }, "Invalid J37 alpha area kind"},
        {"byte 3", [&] { tBytes b = withAlpha; b[b.size() - GetLe(b, 32) + 3] = 1; return b; }, "Invalid J37 alpha area kind"},
        {"lengths that leave bytes over", [&] { return WithAlphaArea(file, 0, fill, start, tiles, 1); },
         "J37 alpha tiles do not add up to the area"},
        {"a tile past the padding", [&] {
             tBytes b = withAlpha;
             size_t rec = b.size() - GetLe(b, 32);
             SetLe(b, rec + 4 + 12, GetLe(b, rec + 4 + 12) + 1, 4);
             return b;
         }, "Invalid J37 alpha tile length"},
        {"a stored tile of the wrong length", [&] {
             tBytes t(stored.begin(), stored.end() - 1);
             return WithAlphaArea(file, 0, fill, start, {tBytes(), t, coded(t2), coded(t3)});
         }, "Invalid J37 stored alpha tile"},
        {"tile mode 2", [&] { return withTile3({2, 0, 0}); }, "Invalid J37 alpha tile mode"},
        {"a run past the row", [&] {
             return withTile3(codedRow([](tAlphaWriter& w) { w.Bits(3, 2), w.R(0, 1), w.R(70, 0), w.R(2, 0), w.R(5, 0); }));
         }, "Invalid J37 alpha run"},
        {"a run of the fill value", [&] {
             return withTile3(codedRow([](tAlphaWriter& w) { w.Bits(3, 2), w.R(0, 1), w.R(0, 0), w.R(11, 0), w.R(0, 0); }));
         }, "Invalid J37 alpha run"},
        {"a tile that reads past its stream", [&] { tBytes t = coded(t3); t.pop_back(); return withTile3(t); },
         "Invalid J37 alpha tile: it reads past its stream"},
    };
    for (const tCase& c : cases) EXPECT_EQ(DecodeError(c.make()), c.error) << c.what;
}

// ---- the step decoder and the streamed source ----

TEST(J37, StepDecoderPhases) {
    TestMachine tm;
    auto picture = Landscape(70, 30, true);
    tBytes file = EncodeJ37(*picture);
    std::unique_ptr<tPage> whole = Decode(file);
    // A step that reads a plane section ends after it: one section a step, then the rows.
    auto s = StreamOf(file);
    tJ37Decoder d(*s, nullptr, true);
    // A huge budget does not carry the step past the plane section it reads, so the Y, Co and Cg
    // sections take one call each, and phase 1 begins after the third.
    EXPECT_FALSE(d.StepUnits(1000000));
    EXPECT_EQ(d.Phase(), 0);
    EXPECT_FALSE(d.StepUnits(1000000));
    EXPECT_FALSE(d.StepUnits(1000000));
    EXPECT_EQ(d.Phase(), 1);
    EXPECT_EQ(d.Progress(), 0.0f);
    // Asking too early throws but leaves the decoder usable: the same object goes on below and
    // finishes.
    EXPECT_EQ(ErrorOf([&] { d.CheckFinished(); }), "Image decode is not finished");
    EXPECT_FALSE(d.StepUnits(18 * 3 + 1));  // a block row of Y and part of Co
    EXPECT_EQ(d.Phase(), 1);
    int32_t steps = 0;
    while (!d.StepUnits(1)) steps++;
    // 18 is the number of luma blocks across 70 pixels and 8 the number of block rows in 30, so a
    // budget of 1 must really split the work into small steps.
    EXPECT_GT(steps, 8 * 18 * 3);
    EXPECT_EQ(d.Progress(), 1.0f);
    ExpectSamePixels(*d.CheckFinished(), *whole, "budget 1");

    // Into a borrowed page wider than the picture.
    std::vector<uint32_t> memory(100 * 40, 0x12345678u);
    auto target = tPage::CreateBorrow(100, 40, memory.data());
    auto s2 = StreamOf(file);
    tJ37Decoder into(*s2, target.get(), true);
    while (!into.Step(1)) {
    }
    // Null, because the pixels are already in the caller's page and there is nothing to hand over.
    EXPECT_EQ(into.CheckFinished(), nullptr);
    for (int32_t y = 0; y < 30; y++) ASSERT_EQ(std::memcmp(target->Row(y), whole->Row(y), 70 * 4), 0) << y;
    // Column 70 is the first one right of the picture and must keep the pattern.
    EXPECT_EQ(target->Row(0)[70], 0x12345678u);

    // A tiled picture with alpha goes through the source; a tiled one without runs phases 4 to 6.
    tJ37EncodeOptions o;
    o.tiled = true;
    tBytes tiled = EncodeJ37(*picture, o);
    auto s3 = StreamOf(tiled);
    // Constructing the decoder succeeds; the refusal comes with the first step.
    tJ37Decoder refused(*s3);
    EXPECT_EQ(ErrorOf([&] { refused.StepUnits(10); }),
              "a tiled J37 with alpha decodes through tJ37Source or DecodeJ37, not a sliced decoder");
    o.alpha = 0;
    tBytes opaque = EncodeJ37(*picture, o);
    auto s4 = StreamOf(opaque);
    tJ37Decoder phases(*s4, nullptr, true);
    // One call for each plane, as with the untiled file, but the tiled picture then goes on in
    // phase 4 instead of phase 1.
    for (int32_t i = 0; i < 3; i++) phases.StepUnits(1);
    EXPECT_EQ(phases.Phase(), 4);
    ExpectSamePixels(*DecodeInSteps(opaque, 5), *Decode(opaque), "tiled in steps");
}

TEST(J37, StreamedSourceRules) {
    TestMachine tm;
    // 300 x 260 pixels make 3 x 3 tiles, with a last tile row of 4 pixels.
    auto picture = Landscape(300, 260, true);
    tJ37EncodeOptions o;
    o.tiled = true;
    tBytes tiled = EncodeJ37(*picture, o);
    std::unique_ptr<tPage> whole = Decode(tiled);
    tJ37Source source;
    // A refused Open must leave the source fit for another one, since the same object opens the
    // tiled file next.
    EXPECT_EQ(ErrorOf([&] { source.Open(*StreamOf(EncodeJ37(*picture))); }), "Only a tiled J37 decodes streamed");
    auto s = StreamOf(tiled);
    source.Open(*s);
    EXPECT_EQ(source.Width(), 300);
    EXPECT_EQ(source.Height(), 260);
    EXPECT_TRUE(source.HasAlpha());
    std::vector<uint32_t> rows(300 * 200);
    // The end row is exclusive. Rows 100 to 139 cross the tile border at 128 and would need two
    // tile rows.
    EXPECT_EQ(ErrorOf([&] { source.DecodeRows(0, 100, 300, 140, rows.data(), 300); }),
              "A streamed J37 decodes one tile row at a time, not rows 100 to 139");
    // Rows of one tile row in pieces, downwards, and then again from its top.
    source.DecodeRows(0, 130, 300, 135, rows.data(), 300);
    // Row 140 goes to buffer row 140 - 130 = 10, which is the offset the comparison below uses.
    // Rows 135 to 139 are skipped, so pieces need not join.
    source.DecodeRows(0, 140, 300, 256, rows.data() + 10 * 300, 300);
    // Going back up within the tile row must work as well. This overwrites the first two buffer
    // rows, so the comparison starts at row 140.
    source.DecodeRows(0, 128, 300, 130, rows.data(), 300);
    for (int32_t y = 140; y < 256; y++)
        for (int32_t x = 0; x < 300; x++)
            ASSERT_EQ(rows[size_t(y - 130) * 300 + size_t(x)], whole->Row(y)[x] | 0xFF000000u) << x << "," << y;
    tPage wrong;
    wrong.Resize(10, 10);
    EXPECT_EQ(ErrorOf([&] { DecodeJ37Region(source, MakeRect(0, 0, 20, 10), wrong); }),
              "A J37 region decodes into a 20x10 page");

    // A file stream must hold a whole tile row in its ring.
    tm.folder.Write("big.j37", std::string(tiled.begin(), tiled.end()));
    // 4096 bytes are less than the first tile row of this file takes, and the source must say so
    // instead of decoding from a part of it.
    tFileStream small("big.j37", fmRead, 4096, 2048);
    tJ37Source fromFile;
    fromFile.Open(small);
    tPage page;
    std::string e = ErrorOf([&] { DecodeJ37Region(fromFile, MakeRect(0, 0, 300, 100), page); });
    // The byte count in the middle depends on the encoder, so the text before it and the text
    // after it are checked separately.
    EXPECT_EQ(e.find("J37 tiles 0 to 2 take "), 0u) << e;
    EXPECT_NE(e.find(" bytes, over the 4096 a streamed source holds"), std::string::npos) << e;
    tFileStream ample("big.j37", fmRead, 1 << 20, 8192);
    tJ37Source fromAmple;
    fromAmple.Open(ample);
    tPage region;
    // Rows 200 to 259 cross the tile border at 256, so two tile rows are loaded one after the
    // other.
    DecodeJ37Region(fromAmple, MakeRect(5, 200, 290, 60), region);
    for (int32_t y = 0; y < 60; y++) ASSERT_EQ(std::memcmp(region.Row(y), whole->Row(200 + y) + 5, 290 * 4), 0) << y;

    // Without an alpha area there is no alpha tile; an untiled picture with alpha has no parts.
    o.alpha = 0;
    auto s2 = StreamOf(EncodeJ37(*picture, o));
    tJ37Source opaque;
    opaque.Open(*s2);
    EXPECT_EQ(ErrorOf([&] { opaque.DecodeAlphaTile(0); }), "This J37 has no alpha area");
    EXPECT_EQ(ErrorOf([&] { DecodeJ37Parts(*StreamOf(EncodeJ37(*picture))); }),
              "J37 parts of an untiled picture are colour only; this one has alpha");
}

}  // namespace
