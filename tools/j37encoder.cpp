/*
 * Encodes a 32-bit picture as a J37 file and measures the difference between two pictures. Colours
 * become one luma and two half-width chroma planes, whose 4 x 4 blocks are transformed and
 * quantised; the DC values are then replaced by prediction residuals, and the coefficients become
 * tokens coded with tANS tables, one per block position. Alpha takes a separate path without loss,
 * as delta chunks for an untiled picture or as row-coded tiles. EncodeJ37 runs these steps in a
 * fixed order, because each one overwrites or counts what the one before produced. At the end it
 * decodes its own output to fill in the hash.
 */
#include "tools/j37encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/vebits.h"
#include "engine/core/vedebug.h"
#include "engine/core/vestream.h"
#include "engine/video/vej37.h"
#include "tools/bitencoder.h"

namespace {

// Luma blocks along one side of a tile. Chroma has half as many across but the same number down,
// as only its width is halved.
constexpr int32_t kTileBlocks = kJ37Tile / 4;
// Rounding of the AC coefficients: values below 1 - this bias become 0, which spends bits on
// edges rather than on noise.
constexpr double kAcBias = 0.40;

// Appends the low n bytes of v, lowest first: 0x1234 with n = 2 becomes 34 12. Higher bytes are
// dropped silently, so callers keep v within n bytes.
void PutLe(tBytes& out, uint64_t v, int32_t n) {
    for (int32_t i = 0; i < n; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void SetLe(tBytes& out, size_t at, uint32_t v) {
    for (int32_t i = 0; i < 4; i++) out[at + size_t(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Truncates towards zero, so -3 gives -1 where an arithmetic shift would give -2.
int32_t Half(int32_t v) { return v / 2; }

// ---- planes ----

struct tPlane {
    // Width and height count real samples, the block counts include the partly filled last ones.
    // tileBlocks is the tile width in this plane's blocks.
    int32_t width = 0, height = 0, blocksAcross = 0, blocksDown = 0, tileBlocks = 0;
    std::vector<int16_t> samples;       // blocksAcross x 4 by blocksDown x 4, edges repeated
    std::vector<int16_t> coefficients;  // 16 per block, row-major within the block
    int16_t At(int32_t x, int32_t y) const { return samples[size_t(y) * size_t(blocksAcross * 4) + size_t(x)]; }
};

void Shape(tPlane& p, int32_t w, int32_t h, bool tiled, int32_t tileBlocks) {
    p.width = w;
    p.height = h;
    p.blocksAcross = (w + 3) / 4;
    p.blocksDown = (h + 3) / 4;
    // An untiled plane counts as one tile of full width, so the test for a tile's left edge then
    // matches only the picture's left edge.
    p.tileBlocks = tiled ? tileBlocks : p.blocksAcross;
    p.samples.assign(size_t(p.blocksAcross) * 4 * size_t(p.blocksDown) * 4, 0);
}

// Repeats the last column and row into the padding of whole blocks.
void PadEdges(tPlane& p) {
    const int32_t pw = p.blocksAcross * 4, ph = p.blocksDown * 4;
    for (int32_t y = 0; y < ph; y++) {
        int16_t* row = p.samples.data() + size_t(y) * size_t(pw);
        // Copies the row above, which is already padded to full width by then; the factor 2 is the
        // size of a sample. Row 0 is always a real one because the height is at least 1.
        if (y >= p.height) std::memcpy(row, row - pw, size_t(pw) * 2);
        for (int32_t x = p.width; x < pw; x++) row[x] = row[p.width - 1];
    }
}

// The half-width chroma row whose upsampling comes closest to the full row: least squares over
// the upsampling filter (3/4 of a sample and 1/4 of its neighbour, the edge sample standing in
// at the ends), a few Gauss-Seidel sweeps from the pairs' means.
void Downsample(const int32_t* full, int32_t w, int16_t* half) {
    const int32_t cw = (w + 1) / 2;
    std::vector<double> c(static_cast<size_t>(cw));
    // With an odd width the last pair has one pixel, which is then used twice.
    for (int32_t i = 0; i < cw; i++) c[size_t(i)] = 0.5 * (full[2 * i] + full[std::min(2 * i + 1, w - 1)]);
    // The weight of c[i] in pixel x, and the pixel's value from the other samples.
    auto weights = [&](int32_t x, int32_t i, double& a, double& rest) {
        int32_t j = x >> 1;
        // An odd pixel leans on the sample to its right, an even one on the sample to its left:
        // pixel 5 is 3/4 of sample 2 plus 1/4 of sample 3. At the two ends the neighbour is the
        // sample itself, and its weight becomes 1.
        int32_t n = (x & 1) ? std::min(j + 1, cw - 1) : std::max(j - 1, 0);
        double wj = 0.75, wn = 0.25;
        a = (j == i ? wj : 0) + (n == i ? wn : 0);
        rest = (j == i ? 0 : wj * c[size_t(j)]) + (n == i ? 0 : wn * c[size_t(n)]);
    };
    for (int32_t sweep = 0; sweep < 6; sweep++)
        for (int32_t i = 0; i < cw; i++) {
            double num = 0, den = 0;
            // Only these pixels depend on c[i]: for i = 2 they are 3 to 6, two with weight 3/4 and
            // the outer two with 1/4.
            for (int32_t x = std::max(0, 2 * i - 1); x <= std::min(w - 1, 2 * i + 2); x++) {
                double a, rest;
                weights(x, i, a, rest);
                if (a == 0) continue;
                num += a * (full[x] - rest);
                den += a * a;
            }
            // This is the best value of c[i] while the others stand still. It is stored at once,
            // so the next sample in the same sweep already works with it.
            if (den > 0) c[size_t(i)] = num / den;
        }
    // The fit can overshoot at sharp edges, so the result is held to the range that a difference
    // of two 8-bit values can have.
    for (int32_t i = 0; i < cw; i++)
        half[i] = static_cast<int16_t>(std::clamp(std::lround(c[size_t(i)]), -255L, 255L));
}

// The YCoCg-R transform with divisions that truncate towards zero, chroma at half width.
void MakePlanes(const tPage& page, bool tiled, tPlane planes[3]) {
    const int32_t w = page.width, h = page.height, cw = (w + 1) / 2;
    Shape(planes[0], w, h, tiled, kTileBlocks);
    Shape(planes[1], cw, h, tiled, kTileBlocks / 2);
    Shape(planes[2], cw, h, tiled, kTileBlocks / 2);
    std::vector<int32_t> co(size_t(w) + 1), cg(size_t(w) + 1);
    for (int32_t y = 0; y < h; y++) {
        const uint32_t* px = page.Row(y);
        for (int32_t x = 0; x < w; x++) {
            // Pixels hold red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. Alpha is
            // ignored here.
            int32_t r = (px[x] >> 16) & 255, g = (px[x] >> 8) & 255, b = px[x] & 255;
            int32_t o = r - b;
            // For r, g, b = 200, 100, 50: o = 150, t = 50 + 75 = 125, c = -25 and luma = 125 - 12
            // = 113. Going back, t = 113 + 12, g = t + c, b = t - 75 and r = b + o, which is exact
            // as long as both sides halve alike.
            int32_t t = b + Half(o);
            int32_t c = g - t;
            planes[0].samples[size_t(y) * size_t(planes[0].blocksAcross * 4) + size_t(x)] =
                static_cast<int16_t>(t + Half(c));
            co[size_t(x)] = o;
            cg[size_t(x)] = c;
        }
        // Chroma is reduced within its row only, so all three planes keep the full height.
        Downsample(co.data(), w, planes[1].samples.data() + size_t(y) * size_t(planes[1].blocksAcross * 4));
        Downsample(cg.data(), w, planes[2].samples.data() + size_t(y) * size_t(planes[2].blocksAcross * 4));
    }
    for (int32_t p = 0; p < 3; p++) PadEdges(planes[p]);
}

// ---- the forward transform ----

// The inverse transform's basis vectors (its columns) and their squared lengths.
const double kBasis[4][4] = {{1, 1, 1, 1}, {1, 0.5, -0.5, -1}, {1, -1, -1, 1}, {0.5, -1, 1, -0.5}};
// The basis vectors are orthogonal to each other, so dividing a projection by these lengths gives
// each coefficient independently of the rest.
const double kNorm[4] = {4, 2.5, 4, 2.5};

// The coefficients whose dequantised inverse gives back the block: each is the projection on
// its basis pair, times 64 over the dequantisation factor.
void ForwardBlock(const tPlane& p, int32_t bx, int32_t by, const int16_t factors[16], int16_t out[16]) {
    double s[4][4], t[4][4];
    for (int32_t i = 0; i < 4; i++)
        for (int32_t j = 0; j < 4; j++) s[i][j] = p.At(bx * 4 + j, by * 4 + i);
    // Rows are projected first, then the columns of that result.
    for (int32_t i = 0; i < 4; i++)
        for (int32_t c = 0; c < 4; c++) {
            double sum = 0;
            for (int32_t j = 0; j < 4; j++) sum += s[i][j] * kBasis[c][j];
            t[i][c] = sum;
        }
    for (int32_t r = 0; r < 4; r++)
        for (int32_t c = 0; c < 4; c++) {
            double sum = 0;
            for (int32_t i = 0; i < 4; i++) sum += kBasis[r][i] * t[i][c];
            // A flat block of 100 sums to 1600 in the DC position, and 1600 / (4 * 4) is 100
            // again. With a factor of 640 the stored value would be 10.
            double v = sum / (kNorm[r] * kNorm[c]) * 64.0 / double(factors[r * 4 + c]);
            // DC rounds to nearest, since an error there shifts the whole block. The other
            // positions round up only from a fraction of 0.6: 1.59 becomes 1 and 1.7 becomes 2.
            // Working on the magnitude treats both signs alike.
            double bias = (r == 0 && c == 0) ? 0.5 : kAcBias;
            double q = std::floor(std::fabs(v) + bias);
            // Larger values would not survive the cast to int16_t.
            if (q > 32767) q = 32767;
            out[r * 4 + c] = static_cast<int16_t>(v < 0 ? -q : q);
        }
}

void Transform(tPlane& p, int32_t quantiser, const tJ37EncodeOptions& o) {
    uint16_t steps[16];
    int16_t factors[16];
    // The quantiser gives the steps, and the steps give the factors that ForwardBlock divides by,
    // so both calls are needed in this order.
    J37QuantSteps(quantiser, o.matrixKind, o.halveDc, steps);
    J37DequantFactors(steps, factors);
    p.coefficients.assign(size_t(p.blocksAcross) * size_t(p.blocksDown) * 16, 0);
    for (int32_t by = 0; by < p.blocksDown; by++)
        for (int32_t bx = 0; bx < p.blocksAcross; bx++)
            ForwardBlock(p, bx, by, factors, p.coefficients.data() + 16 * (size_t(by) * size_t(p.blocksAcross) + size_t(bx)));
}

// ---- DC prediction ----

int16_t& DcOf(tPlane& p, int32_t bx, int32_t by) { return p.coefficients[16 * (size_t(by) * size_t(p.blocksAcross) + size_t(bx))]; }

// The two predictions of a block's DC: from the left and from above, 0 at a tile's edges.
void Predictions(tPlane& p, int32_t bx, int32_t by, bool tiled, int32_t& left, int32_t& above) {
    // Nothing is predicted across a tile's edge, so a tile's DC values depend on that tile alone.
    left = bx % p.tileBlocks == 0 ? 0 : DcOf(p, bx - 1, by);
    // Tiles have the same number of block rows in every plane, so this uses kTileBlocks where the
    // horizontal test needs the plane's own tileBlocks.
    bool top = tiled ? by % kTileBlocks == 0 : by == 0;
    above = top ? 0 : DcOf(p, bx, by - 1);
}

// A rough bit count that grows with the logarithm of the residual: 0 costs 1, 3 costs 5. It only
// has to rank the two modes.
double DcCost(int32_t residual) { return 2.0 * std::log2(1.0 + std::abs(residual)) + 1.0; }

// The DC mode bit of each 8 x 8 area (set: predict from above), chosen by the smaller cost over
// the area's luma and chroma blocks, then the DC coefficients replaced by their residuals.
std::vector<uint8_t> PredictDc(tPlane planes[3], int32_t width, int32_t height, bool tiled) {
    const int32_t across = (width + 7) / 8, down = (height + 7) / 8;
    std::vector<uint8_t> bits((size_t(across) * size_t(down) + 7) / 8, 0);
    std::vector<uint8_t> mode(size_t(across) * size_t(down), 0);
    for (int32_t ay = 0; ay < down; ay++)
        for (int32_t ax = 0; ax < across; ax++) {
            double cost[2] = {0, 0};
            for (int32_t p = 0; p < 3; p++) {
                tPlane& pl = planes[p];
                // An area of 8 x 8 pixels covers 2 x 2 luma blocks, but in a half-width chroma
                // plane just one block across and two down. The limits below cut it off at the
                // right and bottom edges.
                int32_t bx0 = p == 0 ? 2 * ax : ax, bx1 = p == 0 ? 2 * ax + 2 : ax + 1;
                for (int32_t by = 2 * ay; by < std::min(2 * ay + 2, pl.blocksDown); by++)
                    for (int32_t bx = bx0; bx < std::min(bx1, pl.blocksAcross); bx++) {
                        int32_t left, above, dc = DcOf(pl, bx, by);
                        Predictions(pl, bx, by, tiled, left, above);
                        cost[0] += DcCost(dc - left);
                        cost[1] += DcCost(dc - above);
                    }
            }
            // On a tie the bit stays clear and the prediction is from the left.
            if (cost[1] < cost[0]) {
                size_t bit = size_t(ay) * size_t(across) + size_t(ax);
                mode[bit] = 1;
                // Bits fill each byte from the lowest up: area 10 is bit 2 of byte 1.
                bits[bit >> 3] = static_cast<uint8_t>(bits[bit >> 3] | 1u << (bit & 7));
            }
        }
    // Residuals last to first, so that each prediction still sees its neighbours' own DC.
    for (int32_t p = 0; p < 3; p++) {
        tPlane& pl = planes[p];
        // Walking backwards means that the blocks to the left and above are still unchanged when a
        // block is overwritten in place.
        for (int32_t by = pl.blocksDown - 1; by >= 0; by--)
            for (int32_t bx = pl.blocksAcross - 1; bx >= 0; bx--) {
                int32_t left, above;
                Predictions(pl, bx, by, tiled, left, above);
                // Finds the area of a block: two luma blocks share one horizontally, a chroma
                // block has one to itself, and in all planes two rows share one.
                size_t bit = size_t(by / 2) * size_t(across) + size_t(p == 0 ? bx / 2 : bx);
                int32_t r = DcOf(pl, bx, by) - (mode[bit] ? above : left);
                // The limit leaves out -32768 as well, so the magnitude always fits and the value
                // can be negated within 16 bits.
                if (r < -32767 || r > 32767) Error("J37 encoder: a DC residual does not fit 16 bits");
                DcOf(pl, bx, by) = static_cast<int16_t>(r);
            }
    }
    return bits;
}

// ---- tokens and tANS ----

struct tToken {
    uint8_t symbol;
    // The position in the visiting order, 0 to 15, which selects the frequency table.
    uint8_t context;
    uint8_t sign;
    uint16_t magnitude;  // escapes only
};

// One block's tokens in the visiting order; an end token unless all 16 positions are used.
void Tokenise(const int16_t* c, std::vector<tToken>& out) {
    // Stays -1 for a block of zeros, which then becomes a single end token in context 0.
    int32_t last = -1;
    for (int32_t k = 0; k < 16; k++)
        if (c[J37RowMajor(k)] != 0) last = k;
    for (int32_t k = 0; k <= last; k++) {
        int32_t v = c[J37RowMajor(k)];
        int32_t m = std::abs(v);
        tToken t{j37Zero, uint8_t(k), uint8_t(v < 0), 0};
        // Magnitudes 1 to 13 have symbols of their own, 2 to 14; from 14 up the value travels
        // behind an escape. A block 5, 0, -1 followed by zeros gives symbol 6, a zero, symbol 2
        // with its sign set, and an end token in context 3.
        if (m >= 14) {
            t.symbol = j37Escape;
            t.magnitude = static_cast<uint16_t>(m);
        } else if (m > 0) {
            t.symbol = static_cast<uint8_t>(m + 1);
        }
        out.push_back(t);
    }
    if (last < 15) out.push_back(tToken{j37End, uint8_t(last + 1), 0, 0});
}

// 16 counts adding up to 256, every symbol that occurs at least 1, near the frequencies.
void NormaliseCounts(const uint64_t freq[16], uint16_t counts[16]) {
    uint64_t total = 0;
    for (int32_t s = 0; s < 16; s++) total += freq[s];
    // A context without tokens still needs counts that add up to 256, because the spread fills a
    // whole table. Symbol 0 takes all of them.
    if (total == 0) {
        for (int32_t s = 0; s < 16; s++) counts[s] = s == 0 ? 256 : 0;
        return;
    }
    int32_t sum = 0;
    for (int32_t s = 0; s < 16; s++) {
        counts[s] = 0;
        if (!freq[s]) continue;
        int32_t c = static_cast<int32_t>(std::lround(double(freq[s]) * 256.0 / double(total)));
        // A rare symbol may round to 0, for example 1 in 10000. It is raised to 1, since
        // EncodeStream's shift loop would never end with a count of 0.
        counts[s] = static_cast<uint16_t>(std::max(1, c));
        sum += counts[s];
    }
    // Rounding and raising leave the sum a little off. Each turn moves one count by 1 where that
    // saves the most bits, or costs the fewest. Counts of 1 are never lowered; above 256, at most
    // 16 symbols always leave a larger one to take from.
    while (sum != 256) {
        int32_t best = -1;
        double bestCost = 0;
        for (int32_t s = 0; s < 16; s++) {
            if (!freq[s]) continue;
            double c = counts[s];
            if (sum < 256) {
                double gain = double(freq[s]) * std::log2((c + 1) / c);
                if (best < 0 || gain > bestCost) best = s, bestCost = gain;
            } else if (c > 1) {
                double loss = double(freq[s]) * std::log2(c / (c - 1));
                if (best < 0 || loss < bestCost) best = s, bestCost = loss;
            }
        }
        counts[best] = static_cast<uint16_t>(counts[best] + (sum < 256 ? 1 : -1));
        sum += sum < 256 ? 1 : -1;
    }
}

// The encoder's side of a table: the state for each symbol and number in its sequence.
struct tEncodeTable {
    uint16_t counts[16];
    // A symbol that holds the whole table has the numbers 256 to 511, hence the second size. The
    // entries are table positions 0 to 255, and the state is that position plus 256.
    uint8_t state[16][512];  // by symbol and number (count .. 2 count - 1)
};

// Inverts the spread: J37Spread says which symbol and number sit at each position, while encoding
// needs the position for a given symbol and number.
void BuildEncodeTable(tEncodeTable& t) {
    uint8_t symbols[256];
    uint16_t numbers[256];
    J37Spread(t.counts, symbols, numbers);
    for (int32_t p = 0; p < 256; p++) t.state[symbols[p]][numbers[p]] = static_cast<uint8_t>(p);
}

struct tStreamCode {
    tBytes bytes;     // the state byte and the bits
    uint64_t bits = 0;  // the state byte's 8 included
    uint64_t tokens = 0;
};

// The tokens of one bitstream: the states are worked out from the last token back to the first,
// then the state byte is written and each token's bits follow in reading order.
tStreamCode EncodeStream(const std::vector<tToken>& tokens, const tEncodeTable* tables) {
    struct tEmit {
        uint32_t stateBits;
        uint8_t n;
    };
    std::vector<tEmit> emits(tokens.size());
    // States run from 256 to 511. The last token is coded from this fixed start, so a reader that
    // goes forwards ends on the same state.
    uint32_t x = 256;
    for (size_t i = tokens.size(); i-- > 0;) {
        const tToken& t = tokens[i];
        const tEncodeTable& tab = tables[t.context];
        uint32_t c = tab.counts[t.symbol];
        // Drops low bits until the rest lies between c and 2c - 1, the range of the symbol's
        // numbers. With c = 3 and x = 300, n is 6, the number is 300 >> 6 = 4 and the dropped bits
        // are 44.
        int32_t n = 0;
        while ((x >> n) >= 2 * c) n++;
        // The bits are kept rather than written, because they arise last token first and must
        // appear in the stream first token first.
        emits[i] = tEmit{x & ((1u << n) - 1), static_cast<uint8_t>(n)};
        x = 256 + tab.state[t.symbol][x >> n];
    }
    tBitWriter bw;
    for (size_t i = 0; i < tokens.size(); i++) {
        const tToken& t = tokens[i];
        const tEmit& e = emits[i];
        // Symbols up to j37Zero have no sign, so only their state bits are written.
        if (t.symbol <= j37Zero) {
            bw.Put(e.stateBits, e.n);
            continue;
        }
        // The shift binds tighter than the or, so the sign is the lowest bit and the state bits
        // lie above it.
        bw.Put(t.sign | e.stateBits << 1, e.n + 1);
        if (t.symbol == j37Escape) {
            // 13 + 2^z + v: z zero bits, a one, then v in z bits.
            uint32_t v = t.magnitude - 13u;
            int32_t z = 0;
            while ((v >> (z + 1)) != 0) z++;
            bw.Put(1u << z, z + 1);
            bw.Put(v - (1u << z), z);
        }
    }
    tStreamCode out;
    // The state left after the first token is the one a reader starts from. Less 256 it fits a
    // byte.
    out.bytes.push_back(static_cast<uint8_t>(x - 256));
    out.bytes.insert(out.bytes.end(), bw.Bytes().begin(), bw.Bytes().end());
    out.bits = 8 + bw.BitCount();
    out.tokens = tokens.size();
    return out;
}

// ---- alpha ----

int32_t UBits(uint32_t v) { return v <= 7 ? int32_t(v) + 1 : 16; }
// The length of what PutR writes, so the two must change together. The choice of a form relies on
// these costs: v = 22 with k = 2 takes 6 + 2 = 8 bits.
int32_t RBits(uint32_t v, int32_t k) {
    uint32_t q = v >> k;
    return q <= 7 ? int32_t(q) + 1 + k : 16;
}
void PutU(tBitWriter& bw, uint32_t v) { bw.PutUnary(v); }
void PutR(tBitWriter& bw, uint32_t v, int32_t k) {
    uint32_t q = v >> k;
    if (q <= 7) {
        // Writes q ones and a zero, then the low k bits: 22 with k = 2 is five ones, a zero and
        // the value 2.
        bw.Put((1u << q) - 1, int32_t(q) + 1);
        if (k) bw.Put(v & ((1u << k) - 1), k);
    } else {
        // Quotients up to 7 have a zero among their first eight bits, so eight ones can mark a raw
        // byte. The value must therefore be below 256.
        bw.Put(0xFF, 8);
        bw.Put(v, 8);
    }
}
// Interleaves the signs so that small differences stay small: 0, -1, 1, -2, 2 become 0, 1, 2, 3,
// 4. The deltas here come from int8_t, so the result ends at 255.
uint32_t ZigZagOf(int32_t d) { return d >= 0 ? uint32_t(2 * d) : uint32_t(-2 * d - 1); }

// The run-length form of a chunk: its items for a pair of parameters, and their cost.
int64_t RunLengthCost(const uint32_t* d, int32_t n, int32_t valueK, int32_t runK) {
    // Takes the same steps as PutRunLength and only adds up lengths, so a change to one has to be
    // made in the other.
    int64_t bits = 0;
    int32_t i = 0;
    while (i < n) {
        if (d[i] == 0) {
            int32_t run = 0;
            while (i + run < n && d[i + run] == 0) run++;
            bits += 1 + RBits(uint32_t(run - 1), runK);
            i += run;
            // A run that reaches the end of the chunk has no value behind it.
            if (i == n) break;
        } else {
            bits += 1;
        }
        // The run took every zero, so this value is at least 1 and is stored less one. The deltas
        // 0, 0, 0, 5 become a set flag, run 2 and value 4.
        bits += RBits(d[i] - 1, valueK);
        i++;
    }
    return bits;
}

void PutRunLength(tBitWriter& bw, const uint32_t* d, int32_t n, int32_t valueK, int32_t runK) {
    int32_t i = 0;
    while (i < n) {
        if (d[i] == 0) {
            int32_t run = 0;
            while (i + run < n && d[i + run] == 0) run++;
            bw.Put(1, 1);
            PutR(bw, uint32_t(run - 1), runK);
            i += run;
            if (i == n) break;
        } else {
            bw.Put(0, 1);
        }
        PutR(bw, d[i] - 1, valueK);
        i++;
    }
}

// The untiled alpha section: chunks of 256 zig-zag deltas, each in its cheapest form, then four
// bytes so that every read starts early enough.
tBytes EncodeAlphaValues(const tPage& page) {
    std::vector<uint32_t> d;
    d.reserve(page.PixelCount());
    for (int32_t y = 0; y < page.height; y++) {
        // The prediction starts from 0 again in each row, although a chunk may span several rows.
        uint8_t running = 0;
        for (int32_t x = 0; x < page.width; x++) {
            uint8_t a = static_cast<uint8_t>(page.Row(y)[x] >> 24);
            // The difference wraps modulo 256 and is read as signed: from 250 to 4 is +10, stored
            // as 20, and adding it back in 8 bits gives 4.
            d.push_back(ZigZagOf(static_cast<int8_t>(static_cast<uint8_t>(a - running))));
            running = a;
        }
    }
    tBitWriter bw;
    for (size_t at = 0; at < d.size(); at += 256) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(256, d.size() - at));
        const uint32_t* v = d.data() + at;
        uint32_t maxV = 0;
        for (int32_t i = 0; i < n; i++) maxV = std::max(maxV, v[i]);
        // A chunk of zeros consists of its form number 1 and nothing else.
        if (maxV == 0) {
            PutU(bw, 1);
            continue;
        }
        // The cheapest of Rice, packed and run-length (by table index or explicit parameters).
        int64_t best = -1;
        int32_t form = 0, param = 0, valueK = 0, runK = 0;
        for (int32_t k = 0; k <= 7; k++) {
            // The cost counts the form number, the parameter and every value, so the forms compare
            // on their full length.
            int64_t bits = UBits(2) + UBits(uint32_t(k));
            for (int32_t i = 0; i < n; i++) bits += RBits(v[i], k);
            if (best < 0 || bits < best) best = bits, form = 2, param = k;
        }
        // The width of the largest value in bits: 20 needs 5. It is at least 1 here, as chunks of
        // zeros are already done.
        int32_t w = 0;
        while ((maxV >> w) != 0) w++;
        int64_t packed = UBits(3) + UBits(uint32_t(w)) + int64_t(n) * w;
        if (packed < best) best = packed, form = 3, param = w;
        for (int32_t vk = 0; vk <= 7; vk++)
            for (int32_t rk = 0; rk <= 7; rk++) {
                // Looks for the two parameters in the shared table; -1 means that they must be
                // written out.
                int32_t index = -1;
                for (int32_t q = 0; q < kRicePairCount; q++)
                    if (kRicePairs[q].valueK == vk && kRicePairs[q].runK == rk) index = q;
                int64_t head = UBits(0) + (index >= 0 ? UBits(uint32_t(index / 4)) + 2 : 8 + UBits(uint32_t(vk)) + UBits(uint32_t(rk)));
                int64_t bits = head + RunLengthCost(v, n, vk, rk);
                // The comparison is strict, so on a tie the form tried earlier stays.
                if (bits < best) best = bits, form = 0, param = index, valueK = vk, runK = rk;
            }
        PutU(bw, uint32_t(form));
        if (form == 2) {
            PutU(bw, uint32_t(param));
            for (int32_t i = 0; i < n; i++) PutR(bw, v[i], param);
        } else if (form == 3) {
            PutU(bw, uint32_t(param));
            for (int32_t i = 0; i < n; i++) bw.Put(v[i], param);
        } else {
            // For run-length chunks param holds the table index, split into a unary quotient and
            // two bits. A negative one leads to the byte of ones and both parameters in full.
            if (param >= 0) {
                PutU(bw, uint32_t(param / 4));
                bw.Put(uint32_t(param % 4), 2);
            } else {
                bw.Put(0xFF, 8);
                PutU(bw, uint32_t(valueK));
                PutU(bw, uint32_t(runK));
            }
            PutRunLength(bw, v, n, valueK, runK);
        }
    }
    tBytes out = bw.Bytes();
    // The size never falls below 8 bytes, even for a tiny picture.
    out.resize(std::max<size_t>(8, out.size() + 4), 0);
    return out;
}

// One row of a coded alpha tile in segments: a gap of fill values, a delta to the next value and
// a run of it.
struct tSegment {
    // All three are stored small: the gap counts fill pixels, the delta is zig-zag coded against
    // the previous segment's value, and the run is its length less one.
    uint32_t gap, delta, run;
};

// One tile of the alpha area: empty (all fill), coded in row modes, or stored.
tBytes EncodeAlphaTile(const tPage& page, int32_t x0, int32_t y0, int32_t tw, int32_t th, uint8_t fill, uint8_t start) {
    std::vector<uint8_t> a(static_cast<size_t>(tw) * static_cast<size_t>(th));
    bool allFill = true;
    for (int32_t r = 0; r < th; r++)
        for (int32_t x = 0; x < tw; x++) {
            uint8_t v = static_cast<uint8_t>(page.Row(y0 + r)[x0 + x] >> 24);
            a[size_t(r) * size_t(tw) + size_t(x)] = v;
            allFill = allFill && v == fill;
        }
    // No bytes at all stands for an empty tile, whose length in the area's table is then 0.
    if (allFill) return tBytes();
    std::vector<uint8_t> modes(static_cast<size_t>(th));
    std::vector<std::vector<tSegment>> rows(static_cast<size_t>(th));
    // The sizes fit tiles up to 128 pixels wide: a gap before a value and a run less one both stay
    // below the width.
    uint64_t gapHist[128] = {}, runHist[128] = {}, deltaHist[256] = {};
    std::vector<uint32_t> segCounts;
    for (int32_t r = 0; r < th; r++) {
        const uint8_t* row = a.data() + size_t(r) * size_t(tw);
        const uint8_t* above = r ? row - tw : nullptr;
        // The first row has no row above, so it can only be empty or coded in segments.
        bool empty = true, same = r > 0, lowered = r > 0;
        for (int32_t x = 0; x < tw; x++) {
            empty = empty && row[x] == fill;
            if (above) {
                same = same && row[x] == above[x];
                // Tests for a row that falls by one step from the row above while fill pixels stay
                // fill: with fill 0, the row 0 120 119 is followed by 0 119 118.
                uint8_t l = above[x] == fill ? fill : static_cast<uint8_t>(above[x] - 1);
                lowered = lowered && row[x] == l;
            }
        }
        if (empty) modes[size_t(r)] = 0;
        else if (same) modes[size_t(r)] = 1;
        else if (lowered) modes[size_t(r)] = 2;
        else {
            modes[size_t(r)] = 3;
            // Each coded row starts its deltas from the start value, not from the row before.
            uint8_t v = start;
            int32_t x = 0;
            while (x < tw) {
                int32_t gap = 0;
                while (x + gap < tw && row[x + gap] == fill) gap++;
                // Fill pixels at the end of a row are not stored. A coded row has some other value
                // in it, so it always gets at least one segment.
                if (x + gap == tw) break;
                x += gap;
                uint8_t nv = row[x];
                int32_t run = 0;
                while (x + run < tw && row[x + run] == nv) run++;
                // With fill 0 and start 255, the pixels 0 0 255 255 255 give gap 2, delta 0 and
                // run 2.
                tSegment s{uint32_t(gap), ZigZagOf(static_cast<int8_t>(static_cast<uint8_t>(nv - v))), uint32_t(run - 1)};
                rows[size_t(r)].push_back(s);
                gapHist[s.gap]++;
                runHist[s.run]++;
                deltaHist[s.delta]++;
                v = nv;
                x += run;
            }
        }
    }
    // Prices each Rice parameter from the histogram instead of walking the segments again. The
    // smallest parameter wins a tie.
    auto best = [](const uint64_t* hist, int32_t n, int32_t maxK) {
        int32_t bestK = 0;
        uint64_t bestBits = UINT64_MAX;
        for (int32_t k = 0; k <= maxK; k++) {
            uint64_t bits = 0;
            for (int32_t v = 0; v < n; v++) bits += hist[v] * uint64_t(RBits(uint32_t(v), k));
            if (bits < bestBits) bestBits = bits, bestK = k;
        }
        return bestK;
    };
    // The upper limits follow from the header written below: 3 bits hold up to 7 and 2 bits up to
    // 3.
    const int32_t kG = best(gapHist, 128, 7), kL = best(runHist, 128, 7), kD = best(deltaHist, 256, 3);
    tBitWriter bw;
    bw.Put(uint32_t(kG), 3);
    bw.Put(uint32_t(kL), 3);
    bw.Put(uint32_t(kD), 2);
    for (int32_t r = 0; r < th; r++) {
        bw.Put(modes[size_t(r)], 2);
        if (modes[size_t(r)] != 3) continue;
        const std::vector<tSegment>& segs = rows[size_t(r)];
        // The count is stored less one, which cannot wrap as a row in mode 3 has a segment.
        PutR(bw, uint32_t(segs.size() - 1), 1);
        for (const tSegment& s : segs) {
            PutR(bw, s.gap, kG);
            PutR(bw, s.delta, kD);
            PutR(bw, s.run, kL);
        }
    }
    tBytes out;
    // The first byte tells the forms apart, 0 for coded and 1 for stored. On equal size the plain
    // copy is taken.
    if (bw.Bytes().size() + 1 < a.size() + 1) {
        out.push_back(0);
        out.insert(out.end(), bw.Bytes().begin(), bw.Bytes().end());
    } else {
        out.push_back(1);
        out.insert(out.end(), a.begin(), a.end());
    }
    return out;
}

// The alpha area of a tiled picture: the fill value is the commonest alpha, the start value the
// commonest other one.
tBytes EncodeAlphaArea(const tPage& page, int32_t tilesAcross, int32_t tilesDown) {
    uint64_t hist[256] = {};
    for (size_t i = 0; i < page.PixelCount(); i++) hist[page.pixels[i] >> 24]++;
    int32_t fill = int32_t(std::max_element(hist, hist + 256) - hist);
    // With the fill's count cleared, the second search finds the commonest value among the others.
    hist[fill] = 0;
    int32_t start = int32_t(std::max_element(hist, hist + 256) - hist);
    // With a single alpha value all counts are now 0 and the search returns 0, which equals a fill
    // of 0. The start then becomes 1, so the two always differ.
    if (start == fill) start = (fill + 1) & 255;
    std::vector<tBytes> tiles;
    for (int32_t ty = 0; ty < tilesDown; ty++)
        for (int32_t tx = 0; tx < tilesAcross; tx++) {
            int32_t x0 = tx * kJ37Tile, y0 = ty * kJ37Tile;
            tiles.push_back(EncodeAlphaTile(page, x0, y0, std::min(kJ37Tile, page.width - x0),
                                            std::min(kJ37Tile, page.height - y0), uint8_t(fill), uint8_t(start)));
        }
    // Four header bytes, then a 4-byte length for each tile, then the tiles in the same row order,
    // so a tile's place is the sum of the lengths before it.
    tBytes out = {0, uint8_t(fill), uint8_t(start), 0};
    for (const tBytes& t : tiles) PutLe(out, t.size(), 4);
    for (const tBytes& t : tiles) out.insert(out.end(), t.begin(), t.end());
    out.resize(out.size() + 8, 0);
    return out;
}

// ---- one plane's bitstreams ----

struct tPlaneCode {
    tBytes section;                 // the plane header, the tables and (untiled) the bitstream
    std::vector<tStreamCode> tiles;  // tiled: one bitstream per tile
};

// Works in two passes: tokens of every stream are collected and counted first, because all tiles
// of a plane share one set of tables.
tPlaneCode EncodePlane(const tPlane& p, bool tiled, int32_t tilesAcross, int32_t tilesDown) {
    const int32_t streamsAcross = tiled ? tilesAcross : 1, streamsDown = tiled ? tilesDown : 1;
    const int32_t rowsPerStream = tiled ? kTileBlocks : p.blocksDown;
    std::vector<std::vector<tToken>> tokens(size_t(streamsAcross) * size_t(streamsDown));
    uint64_t freq[kJ37Contexts][kJ37Symbols] = {};
    for (int32_t sy = 0; sy < streamsDown; sy++)
        for (int32_t sx = 0; sx < streamsAcross; sx++) {
            std::vector<tToken>& list = tokens[size_t(sy) * size_t(streamsAcross) + size_t(sx)];
            // An untiled plane is a single stream that covers all its blocks. The last tile across
            // or down may hold fewer.
            int32_t bx0 = sx * p.tileBlocks, bx1 = std::min(p.blocksAcross, bx0 + p.tileBlocks);
            int32_t by0 = sy * rowsPerStream, by1 = std::min(p.blocksDown, by0 + rowsPerStream);
            for (int32_t by = by0; by < by1; by++)
                for (int32_t bx = bx0; bx < bx1; bx++)
                    Tokenise(p.coefficients.data() + 16 * (size_t(by) * size_t(p.blocksAcross) + size_t(bx)), list);
            for (const tToken& t : list) freq[t.context][t.symbol]++;
        }
    std::vector<tEncodeTable> tables(kJ37Contexts);
    for (int32_t c = 0; c < kJ37Contexts; c++) {
        NormaliseCounts(freq[c], tables[size_t(c)].counts);
        BuildEncodeTable(tables[size_t(c)]);
    }
    tPlaneCode out;
    uint64_t tokenCount = 0, bitCount = 0, byteLength = 0;
    tBytes untiled;
    for (const std::vector<tToken>& list : tokens) {
        tStreamCode s = EncodeStream(list, tables.data());
        // Padding comes before the byte length is added up, so the header counts it; the bit count
        // leaves it out.
        if (!tiled && s.bytes.size() < 9) s.bytes.resize(9, 0);  // the shortest plane bitstream
        tokenCount += s.tokens;
        bitCount += s.bits;
        byteLength += s.bytes.size();
        if (tiled) out.tiles.push_back(std::move(s));
        else untiled = std::move(s.bytes);
    }
    // The token, bit and byte totals go into 4-byte fields.
    if (bitCount > 0xFFFFFFFFull || byteLength > 0xFFFFFFFFull) Error("J37 encoder: a plane takes over 4 GB");
    tBytes& sec = out.section;
    PutLe(sec, uint32_t(p.blocksAcross), 2);
    PutLe(sec, uint32_t(p.blocksDown), 2);
    PutLe(sec, tokenCount, 4);
    PutLe(sec, bitCount, 4);
    PutLe(sec, byteLength, 4);
    PutLe(sec, 0, 4);
    for (const tEncodeTable& t : tables)
        for (int32_t s = 0; s < kJ37Symbols; s++) PutLe(sec, t.counts[s], 2);
    // Empty for a tiled plane, whose bitstreams EncodeJ37 places after the sections.
    sec.insert(sec.end(), untiled.begin(), untiled.end());
    return out;
}

}  // namespace

tBytes EncodeJ37(const tPage& page, const tJ37EncodeOptions& o) {
    if (page.width < 1 || page.height < 1 || page.width > kJ37MaxSide || page.height > kJ37MaxSide)
        ErrorF("J37 encoder: a %dx%d picture, the sides must be 1 to %d", {int32_t(page.width), int32_t(page.height), kJ37MaxSide});
    if (o.lumaQuantiser == 0 || o.chromaQuantiser == 0 || o.matrixKind > 2)
        Error("J37 encoder: quantisers 1 to 255 and matrix kinds 0 to 2");
    // A positive option forces the alpha section, 0 leaves it out, and a negative one adds it only
    // if some pixel is not fully opaque.
    bool alpha = o.alpha > 0;
    if (o.alpha < 0)
        for (size_t i = 0; i < page.PixelCount() && !alpha; i++) alpha = (page.pixels[i] >> 24) != 255;
    const int32_t w = page.width, h = page.height;
    // Rounds up, so a partly covered tile at the right or bottom edge counts as a whole one.
    const int32_t tilesAcross = o.tiled ? (w + kJ37Tile - 1) / kJ37Tile : 1;
    const int32_t tilesDown = o.tiled ? (h + kJ37Tile - 1) / kJ37Tile : 1;

    tPlane planes[3];
    MakePlanes(page, o.tiled, planes);
    if (uint64_t(planes[0].blocksAcross) * uint64_t(planes[0].blocksDown) > kJ37MaxBlocks)
        ErrorF("J37 encoder: a %dx%d picture has more than %d blocks", {w, h, kJ37MaxBlocks});
    for (int32_t p = 0; p < 3; p++) Transform(planes[p], p == 0 ? o.lumaQuantiser : o.chromaQuantiser, o);
    // Needs the coefficients of all three planes, since they share the mode bits, and must run
    // before EncodePlane, which codes the residuals left in place of the DC values.
    std::vector<uint8_t> dcModes = PredictDc(planes, w, h, o.tiled);
    tPlaneCode codes[3];
    for (int32_t p = 0; p < 3; p++) codes[p] = EncodePlane(planes[p], o.tiled, tilesAcross, tilesDown);

    tBytes alphaBytes;
    if (alpha) alphaBytes = o.tiled ? EncodeAlphaArea(page, tilesAcross, tilesDown) : EncodeAlphaValues(page);

    tBytes out = {'J', 'J', '3', '7'};
    PutLe(out, 2, 2);
    PutLe(out, 0, 2);
    PutLe(out, uint32_t(w), 2);
    PutLe(out, uint32_t(h), 2);
    uint8_t flags = static_cast<uint8_t>(j37fRequired | o.matrixKind << 1 | (o.halveDc ? j37fHalveDc : 0) |
                                         (alpha ? j37fAlpha : 0) | (o.tiled ? j37fTiled : 0));
    out.push_back(flags);
    out.push_back(o.lumaQuantiser);
    out.push_back(o.chromaQuantiser);
    out.push_back(1);
    for (const tPlaneCode& c : codes) PutLe(out, c.section.size(), 4);
    PutLe(out, 0, 4);  // the hash, once the file decodes
    PutLe(out, alphaBytes.size(), 4);
    // Fills the rest of the header with zeros, so the mode bits start at a fixed offset.
    out.resize(kJ37HeaderBytes, 0);
    out.insert(out.end(), dcModes.begin(), dcModes.end());
    for (const tPlaneCode& c : codes) out.insert(out.end(), c.section.begin(), c.section.end());
    if (o.tiled) {
        // Lengths come first, three for each tile in plane order, then the bitstreams in the same
        // order, so that every offset can be summed from the lengths.
        const size_t tiles = size_t(tilesAcross) * size_t(tilesDown);
        for (size_t t = 0; t < tiles; t++)
            for (const tPlaneCode& c : codes) PutLe(out, c.tiles[t].bytes.size(), 4);
        for (size_t t = 0; t < tiles; t++)
            for (const tPlaneCode& c : codes) out.insert(out.end(), c.tiles[t].bytes.begin(), c.tiles[t].bytes.end());
        if (alpha) out.resize(out.size() + kJ37AlphaGap, 0);
    }
    out.insert(out.end(), alphaBytes.begin(), alphaBytes.end());

    // The hash of what the game's decoder makes of the file.
    tMemoryStream s(out.data(), static_cast<uint32_t>(out.size()));
    std::unique_ptr<tPage> decoded = DecodeJ37(s);
    // The coding loses detail, so the hash has to cover the decoded pixels and not those of the
    // source page. Its field is at byte 28: 16 bytes up to the section sizes, and three sizes of 4
    // bytes.
    SetLe(out, 28, J37HashPixels(kJ37HashStart, decoded->pixels, decoded->PixelCount()));
    return out;
}

double J37Psnr(const tPage& a, const tPage& b) {
    if (a.width != b.width || a.height != b.height) Error("J37Psnr: pictures of different sizes");
    double sum = 0;
    for (size_t i = 0; i < a.PixelCount(); i++)
        for (int32_t sh = 0; sh < 24; sh += 8) {
            double d = double((a.pixels[i] >> sh) & 255) - double((b.pixels[i] >> sh) & 255);
            sum += d * d;
        }
    double mse = sum / (3.0 * double(a.PixelCount()));
    // Equal pictures would divide by zero, so they report 99. An error of 5 in every channel gives
    // a mean square of 25 and about 34.2 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}
