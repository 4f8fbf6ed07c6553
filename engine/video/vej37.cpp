/*
 * Decodes J37 pictures into 32-bit pages. The core class reads the sections in file order (header,
 * three planes, tail) and then works by block rows: tokens become coefficients, DC prediction and
 * the inverse transform make samples, and colour conversion turns the samples into pixels. Three
 * readers drive it: DecodeJ37 takes a whole picture, tJ37Decoder works in budgeted steps, and
 * tJ37Source decodes parts of a tiled picture on request. Bitstreams are read forwards, so the
 * block rows of a stream must come in order from its start. Alpha is coded apart from the colour
 * planes.
 */
#include "engine/video/vej37.h"

#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/core/vebits.h"
#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"

namespace {

// Zero bytes after every bitstream copy: a damaged block runs into them, never past the buffer,
// and the check after the block then refuses it.
constexpr uint32_t kPad = 0x60;
// The cost model of the step decoder: blocks (or a block's width of pixel rows) decoded per
// millisecond on the machine the game asks for.
constexpr double kBlocksPerMs = 2000.0;
constexpr int32_t kNoLimit = 2147483647;
constexpr int32_t kTileBlocks = kJ37Tile / 4;  // block rows of a tile row, block columns of a luma tile

double gPhaseSeconds[j37PhaseCount] = {};

// Adds the time from its construction to the end of its scope, also when an exception leaves it.
// The functions that hold one do not call each other, so no time is counted twice.
struct tPhaseClock {
    tJ37Phase phase;
    double start = GetSec();
    ~tPhaseClock() { gPhaseSeconds[phase] += GetSec() - start; }
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
// The copy makes an unaligned read legal. The byte order is the machine's: the bit readers need
// the first stream byte in the lowest bits, which x86 gives.
inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

const uint8_t kMatrixA[16] = {20, 21, 27, 38, 21, 24, 33, 46, 27, 33, 44, 60, 38, 46, 60, 76};
const uint8_t kMatrixB[16] = {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42};

// n / d rounded half to even.
uint32_t DivHalfEven(uint32_t n, uint32_t d) {
    // Ties go to the even quotient: 30 / 20 has remainder 10 and an odd q of 1, so it gives 2,
    // while 50 / 20 keeps its even q of 2.
    uint32_t q = n / d, r = n % d;
    if (2 * r > d || (2 * r == d && (q & 1))) q++;
    return q;
}

uint8_t gLog2[512];
bool gTablesBuilt = false;

void BuildTables() {
    gLog2[0] = 0;
    for (uint32_t x = 1; x < 512; x++) {
        int32_t l = 0;
        while ((x >> (l + 1)) != 0) l++;
        gLog2[x] = static_cast<uint8_t>(l);
    }
    gTablesBuilt = true;
}

// Clamps as the saturating SSE2 instructions do, which lets the scalar transform match the vector
// one bit for bit.
inline int16_t Sat16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// ---- tANS ----

// One state of a decoding table, laid out for the token loop: the next state's base, the mask
// and count of the bits the token reads (its state bits, and below them the sign bit when it
// has one), the magnitude (0 for a zero coefficient) and what ends the fast path.
enum : uint8_t { tkValue = 0, tkEnd = 1, tkEscape = 2 };
struct tTansEntry {
    uint16_t base;
    uint16_t mask;
    uint8_t bits;
    uint8_t signBits;  // 1 when the lowest bit is a sign
    uint8_t magnitude;
    uint8_t kind;
};

// Makes the 256 decoding states. J37Spread gives a symbol with count 3 the numbers 3, 4 and 5.
// Shifted up into 256..511 they become 384 (7 free bits), 256 (6 bits) and 320 (6 bits), so their
// next states cover 128..255, 0..63 and 64..127: the whole table, without overlap. States are
// stored minus 256, ready to index it.
void BuildDecodeTable(const uint16_t counts[16], tTansEntry* table) {
    uint8_t symbols[256];
    uint16_t numbers[256];
    J37Spread(counts, symbols, numbers);
    for (int32_t p = 0; p < 256; p++) {
        uint32_t x = numbers[p];
        const uint8_t s = symbols[p];
        int32_t n = 8 - J37Log2(x);
        uint8_t sign = s > j37Zero ? 1 : 0;
        tTansEntry& e = table[p];
        e.base = static_cast<uint16_t>((x << n) - 256);
        e.bits = static_cast<uint8_t>(n + sign);
        e.mask = static_cast<uint16_t>((1u << e.bits) - 1);
        e.signBits = sign;
        e.magnitude = static_cast<uint8_t>(s > j37Zero && s < j37Escape ? s - 1 : 0);
        e.kind = s == j37End ? tkEnd : (s == j37Escape ? tkEscape : tkValue);
    }
}

// One bitstream being read: a plane's (untiled) or a tile's. The bits ahead of the reader sit in
// a 64-bit buffer, topped up from the bytes as it runs low.
struct tCursor {
    const uint8_t* bits = nullptr;  // the byte after the state byte
    const uint8_t* next = nullptr;  // the next byte to take into the buffer
    uint64_t buffer = 0;
    int32_t held = 0;               // bits in the buffer
    uint64_t limit = 0;             // bits after the state byte
    uint32_t state = 0;
    uint64_t tokens = 0;
    uint32_t length = 0;  // bytes, the state byte included

    // The first byte is the starting state, so a stream must have at least one byte; ReadPlane and
    // ReadTail refuse shorter ones before this is called.
    void Start(const uint8_t* stream, uint32_t bytes) {
        *this = tCursor();
        bits = next = stream + 1;
        state = stream[0];
        length = bytes;
        limit = 8 * uint64_t(bytes - 1);
    }
    // Bits read after the state byte.
    uint64_t Used() const { return uint64_t(next - bits) * 8 - uint64_t(held); }
};

[[noreturn]] void RaiseMismatch() { RaiseValueError("J37 bitstream length mismatch"); }

// At least 56 bits in the buffer: whole bytes are taken in while they fit.
inline void TopUp(const uint8_t*& next, uint64_t& buffer, int32_t& held) {
    // Bits above the held ones may already be there from the last load, but they are the same
    // stream bits, so ORing them in again changes nothing. With held = 10, next moves on (63 - 10)
    // >> 3 = 6 bytes and held becomes 10 | 56 = 58, that is 10 + 48.
    buffer |= Load64(next) << held;
    next += (63 - held) >> 3;
    held |= 56;
}

// The tokens of `blocks` blocks in a row into 16 row-major coefficients each (zeroed first).
// One token a turn, without a branch at a block's end: the position goes back to 0 after an end
// token or the sixteenth coefficient, and the output moves on a block. The bytes read stay
// within the stream's padding (a damaged stream that runs on is stopped at its end), and the
// bits a row used are checked against the stream's length after it.
inline void DecodeRowTokens(tCursor& c, const tTansEntry (*tables)[256], int16_t* out, int32_t blocks) {
    std::memset(out, 0, size_t(blocks) * 16 * sizeof(int16_t));
    const uint8_t* next = c.next;
    // Lies 72 bytes past the stream's end. One turn tops up at most twice, moving on up to 7 bytes
    // each time, so its last 8-byte load ends within 87 of the 96 padding bytes.
    const uint8_t* const stop = c.bits + c.limit / 8 + (kPad - 24);
    uint64_t buffer = c.buffer;
    int32_t held = c.held;
    uint32_t state = c.state;
    uint64_t tokens = 0;
    int32_t k = 0;
    int16_t* const end = out + size_t(blocks) * 16;
    while (out < end) {
        if (next > stop) RaiseMismatch();
        TopUp(next, buffer, held);
        const tTansEntry e = tables[k][state];
        const uint32_t v = static_cast<uint32_t>(buffer) & e.mask;
        buffer >>= e.bits;
        held -= e.bits;
        state = e.base + (v >> e.signBits);
        int32_t magnitude = e.magnitude;
        if (e.kind == tkEscape) [[unlikely]] {
            TopUp(next, buffer, held);
            // At most 14 zeros may lead an escape. The test also keeps __builtin_ctzll away from
            // zero, for which its result is undefined.
            if ((buffer & 0x7FFF) == 0) RaiseValueError("J37 escape of 15 or more zero bits");
            const int32_t z = __builtin_ctzll(buffer);
            const uint64_t used = uint64_t(next - c.bits) * 8 - uint64_t(held);
            // The code takes z zeros, a one and z more bits. Its end is checked here against the
            // real stream length, while ordinary tokens wait for the check after the row.
            if (used + 2 * uint64_t(z) + 1 > c.limit) RaiseValueError("J37 escape runs past its bitstream");
            // With z = 2 and low bits 3 the magnitude is 13 + 4 + 3 = 20. The smallest is 13 + 1 =
            // 14; the largest, for z = 14, would be 32780, which is why the limit below is needed.
            magnitude = 13 + (1 << z) + static_cast<int32_t>((buffer >> (z + 1)) & ((1u << z) - 1));
            if (magnitude > 32767) RaiseValueErrorF("J37 escape magnitude %d is over 32767", {magnitude});
            buffer >>= 2 * z + 1;
            held -= 2 * z + 1;
        }
        // Is 0 or -1; with -1 the xor and subtraction below negate without a branch: (5 ^ -1) + 1
        // = -5.
        const int32_t negate = -static_cast<int32_t>(v & e.signBits);
        // An end token writes a 0 over a coefficient that is 0.
        out[J37RowMajor(k)] = static_cast<int16_t>((magnitude ^ negate) - negate);
        tokens++;
        const bool blockEnds = e.kind == tkEnd || k == 15;
        out += blockEnds ? 16 : 0;
        k = blockEnds ? 0 : k + 1;
    }
    c.next = next;
    c.buffer = buffer;
    c.held = held;
    c.state = state;
    c.tokens += tokens;
    // Padding, or the bits of a stream that follows, decode like real ones inside the loop, so a
    // small overrun shows up here.
    if (c.Used() > c.limit) RaiseMismatch();
}

// True when a block's AC coefficients are all zero.
inline bool OnlyDc(const int16_t* c) {
    const __m128i zero = _mm_setzero_si128();
    int za = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)), zero));
    int zb = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8)), zero));
    // A 16-bit lane gives two mask bits; ORing in 3 forces those of lane 0, the DC, so its value
    // does not count.
    return (za | 3) == 0xFFFF && zb == 0xFFFF;
}

// ---- the transform ----

inline void Butterfly(int16_t& x0, int16_t& x1, int16_t& x2, int16_t& x3) {
    // The halves come from an arithmetic shift, so -3 >> 1 is -2, and the order of shifting,
    // adding and clamping is part of the result. A lone x0 = 64 comes out as 64 in all four
    // outputs.
    int16_t e = Sat16(x0 + x2), f = Sat16(x0 - x2);
    int16_t g = Sat16((x1 >> 1) - x3), h = Sat16(x1 + (x3 >> 1));
    x0 = Sat16(e + h);
    x1 = Sat16(f + g);
    x2 = Sat16(f - g);
    x3 = Sat16(e - h);
}

// Butterfly on eight lanes at once. The sums saturate at the same places as there, so the two must
// be changed together.
inline void ButterflySse(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
    __m128i e = _mm_adds_epi16(x0, x2), f = _mm_subs_epi16(x0, x2);
    __m128i g = _mm_subs_epi16(_mm_srai_epi16(x1, 1), x3), h = _mm_adds_epi16(x1, _mm_srai_epi16(x3, 1));
    x0 = _mm_adds_epi16(e, h);
    x1 = _mm_adds_epi16(f, g);
    x2 = _mm_subs_epi16(f, g);
    x3 = _mm_subs_epi16(e, h);
}

// Four rows of 8 lanes (two 4 x 4 blocks side by side) transposed within each half.
inline void Transpose2x4x4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    // The first unpacks pair a with b and c with d, the next join those pairs into columns, and
    // the last put the same column of both blocks in one register: a ends as a0 b0 c0 d0 a4 b4 c4
    // d4.
    __m128i t0 = _mm_unpacklo_epi16(a, b), t1 = _mm_unpacklo_epi16(c, d);
    __m128i t2 = _mm_unpackhi_epi16(a, b), t3 = _mm_unpackhi_epi16(c, d);
    __m128i u0 = _mm_unpacklo_epi32(t0, t1), u1 = _mm_unpackhi_epi32(t0, t1);
    __m128i u2 = _mm_unpacklo_epi32(t2, t3), u3 = _mm_unpackhi_epi32(t2, t3);
    a = _mm_unpacklo_epi64(u0, u2);
    b = _mm_unpackhi_epi64(u0, u2);
    c = _mm_unpacklo_epi64(u1, u3);
    d = _mm_unpackhi_epi64(u1, u3);
}

// Builds full 32-bit products from their low and high halves, then packs them back with
// saturation: 3000 x 20 = 60000 becomes 32767, as Sat16 makes it.
inline __m128i MulSat(__m128i x, __m128i f) {
    __m128i lo = _mm_mullo_epi16(x, f), hi = _mm_mulhi_epi16(x, f);
    return _mm_packs_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi));
}

// Two blocks (a and b, row-major coefficients) into rows of 8 samples: row r of a in lanes 0-3
// and of b in lanes 4-7.
inline void TransformPair(const int16_t* a, const int16_t* b, const __m128i f[4], __m128i rows[4]) {
    __m128i a01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    __m128i a23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8));
    __m128i b01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    __m128i b23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8));
    __m128i x0 = MulSat(_mm_unpacklo_epi64(a01, b01), f[0]);
    __m128i x1 = MulSat(_mm_unpackhi_epi64(a01, b01), f[1]);
    __m128i x2 = MulSat(_mm_unpacklo_epi64(a23, b23), f[2]);
    __m128i x3 = MulSat(_mm_unpackhi_epi64(a23, b23), f[3]);
    ButterflySse(x0, x1, x2, x3);  // the columns: lanes are columns, registers rows
    Transpose2x4x4(x0, x1, x2, x3);
    ButterflySse(x0, x1, x2, x3);  // the rows: lanes are rows, registers columns
    // Adding half of 64 rounds to nearest: 100 becomes 132 >> 6 = 2. The sum saturates, so values
    // near 32767 end as 511 instead of wrapping to negative.
    const __m128i round = _mm_set1_epi16(32);
    x0 = _mm_srai_epi16(_mm_adds_epi16(x0, round), 6);
    x1 = _mm_srai_epi16(_mm_adds_epi16(x1, round), 6);
    x2 = _mm_srai_epi16(_mm_adds_epi16(x2, round), 6);
    x3 = _mm_srai_epi16(_mm_adds_epi16(x3, round), 6);
    Transpose2x4x4(x0, x1, x2, x3);
    rows[0] = x0;
    rows[1] = x1;
    rows[2] = x2;
    rows[3] = x3;
}

void FactorRows(const int16_t factors[16], __m128i f[4]) {
    for (int32_t r = 0; r < 4; r++) {
        int64_t row;
        std::memcpy(&row, factors + 4 * r, 8);
        f[r] = _mm_set1_epi64x(row);
    }
}

// ---- colour ----

inline int32_t Half(int32_t v) { return v / 2; }  // truncates towards zero

// Adds the sign bit before shifting, so negative values round towards zero as in Half: -3 + 1 =
// -2, shifted to -1. A plain shift would give -2.
inline __m128i HalfSse(__m128i v) { return _mm_srai_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 15)), 1); }

// J37Upsample on eight lanes: the sum 3c + n loses its sign through the mask m, is rounded as a
// magnitude and gets the sign back. Samples lie in -512..511 after the transform's shift by 6, so
// the sum stays within 16 bits.
inline __m128i UpsampleSse(__m128i c, __m128i n) {
    __m128i s = _mm_add_epi16(_mm_add_epi16(c, c), _mm_add_epi16(c, n));
    __m128i m = _mm_srai_epi16(s, 15);
    __m128i a = _mm_sub_epi16(_mm_xor_si128(s, m), m);
    __m128i r = _mm_srli_epi16(_mm_add_epi16(a, _mm_set1_epi16(2)), 2);
    return _mm_sub_epi16(_mm_xor_si128(r, m), m);
}

// Undoes the luma and chroma split, each step using the one before: y = 100, co = 20, cg = 10 give
// t = 95, g = 105, b = 85, r = 105. Clamping comes last, since the steps need unclamped values.
inline uint32_t PixelOf(int32_t y, int32_t co, int32_t cg, uint32_t a) {
    int32_t t = y - Half(cg);
    int32_t g = cg + t;
    int32_t b = t - Half(co);
    int32_t r = b + co;
    auto clamp = [](int32_t v) { return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    return a << 24 | clamp(r) << 16 | clamp(g) << 8 | clamp(b);
}

// A pixel takes its own chroma sample and, with a quarter of the weight, the one on its nearer
// side: x = 4 uses samples 2 and 1, x = 5 uses 2 and 3. At the picture's edges the sample replaces
// its missing neighbour.
inline int32_t ChromaAt(const int16_t* c, int32_t cw, int32_t x) {
    int32_t i = x >> 1;
    int32_t n = (x & 1) ? (i + 1 < cw ? c[i + 1] : c[i]) : (i > 0 ? c[i - 1] : c[i]);
    return J37Upsample(c[i], n);
}

// Pixels x0 .. x1 - 1 of a row (out points at pixel x0); the chroma rows hold every sample the
// span and its neighbours need.
void ConvertSpan(const int16_t* y, const int16_t* co, const int16_t* cg, const uint8_t* alpha, int32_t width,
                 int32_t x0, int32_t x1, uint32_t* out, bool simd) {
    // Sample and alpha rows are indexed by the picture's x. The last chroma sample follows from
    // the full width, not from the span, so a span gives the same pixels as the whole row.
    const int32_t cw = (width + 1) / 2;
    int32_t x = x0;
    if (simd) {
        // The lanes load chroma samples i - 1 .. i + 8: the span of 16 pixels at x needs
        // i = x / 2 >= 1 and i + 8 < cw.
        while (x < x1 && (x < 2 || (x & 1))) {
            out[x - x0] = PixelOf(y[x], ChromaAt(co, cw, x), ChromaAt(cg, cw, x), alpha ? alpha[x] : 255);
            x++;
        }
        const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
        // For a row of 64 pixels the lanes do 2 to 49; the pixels before and after them go through
        // the scalar code, which handles the edges.
        for (; x + 16 <= x1 && (x >> 1) + 8 < cw; x += 16) {
            const int32_t i = x >> 1;
            const int16_t* planes[2] = {co, cg};
            __m128i lo[2], hi[2];
            for (int32_t p = 0; p < 2; p++) {
                const int16_t* c = planes[p];
                __m128i cl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i - 1));
                __m128i cc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
                __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i + 1));
                __m128i l = UpsampleSse(cc, cl), r = UpsampleSse(cc, cr);
                // Even pixels lean on the sample to the left and odd ones on the sample to the
                // right; interleaving l and r puts the 16 results in pixel order.
                lo[p] = _mm_unpacklo_epi16(l, r);
                hi[p] = _mm_unpackhi_epi16(l, r);
            }
            __m128i bytes[3][2];
            for (int32_t h = 0; h < 2; h++) {
                __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x + 8 * h));
                __m128i vco = h ? hi[0] : lo[0], vcg = h ? hi[1] : lo[1];
                __m128i t = _mm_sub_epi16(yy, HalfSse(vcg));
                __m128i g = _mm_add_epi16(vcg, t);
                __m128i b = _mm_sub_epi16(t, HalfSse(vco));
                __m128i r = _mm_add_epi16(b, vco);
                bytes[0][h] = b;
                bytes[1][h] = g;
                bytes[2][h] = r;
            }
            __m128i b = _mm_packus_epi16(bytes[0][0], bytes[0][1]);
            __m128i g = _mm_packus_epi16(bytes[1][0], bytes[1][1]);
            __m128i r = _mm_packus_epi16(bytes[2][0], bytes[2][1]);
            __m128i a = alpha ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + x)) : opaque;
            __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
            __m128i raLo = _mm_unpacklo_epi8(r, a), raHi = _mm_unpackhi_epi8(r, a);
            __m128i* o = reinterpret_cast<__m128i*>(out + (x - x0));
            _mm_storeu_si128(o, _mm_unpacklo_epi16(bgLo, raLo));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bgLo, raLo));
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bgHi, raHi));
            _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bgHi, raHi));
        }
    }
    for (; x < x1; x++)
        out[x - x0] = PixelOf(y[x], ChromaAt(co, cw, x), ChromaAt(cg, cw, x), alpha ? alpha[x] : 255);
}

// ---- alpha ----

// The number codes of the alpha data over a byte range, least significant bit first. Every read
// is checked where it starts: past startLimit (a byte index) it fails.
struct tAlphaBits {
    const uint8_t* data = nullptr;  // with at least 8 readable bytes past any allowed start
    uint64_t pos = 0;
    uint64_t startLimit = 0;

    void Check() const {
        if ((pos >> 3) > startLimit) RaiseValueError("Invalid J37 alpha bitstream");
    }
    uint32_t Peek() const { return Load32(data + (pos >> 3)) >> (pos & 7); }  // 25 bits
    // A read's continuation, within the bytes its start allows.
    uint32_t Take(int32_t n) {
        uint32_t v = Peek() & ((1u << n) - 1);
        pos += uint64_t(n);
        return v;
    }
    uint32_t Bits(int32_t n) {
        if (n == 0) return 0;
        Check();
        return Take(n);
    }
    // U: up to seven one bits and the zero after them, or eight ones and the byte after them.
    uint32_t U() {
        Check();
        // Counts the one bits by finding the first zero; bit 8 is set as a stop, so eight ones
        // give 8. Bits 0111 give q = 3 and take four bits, and the escape lets a value be any byte
        // up to 255.
        int32_t q = __builtin_ctz((~Peek() & 0xFF) | 0x100);
        if (q >= 8) {
            pos += 8;
            return Take(8);
        }
        pos += uint64_t(q) + 1;
        return static_cast<uint32_t>(q);
    }
    // R(k): the same prefix and k low bits, or the escape and the byte.
    uint32_t R(int32_t k) {
        Check();
        int32_t q = __builtin_ctz((~Peek() & 0xFF) | 0x100);
        if (q >= 8) {
            pos += 8;
            return Take(8);
        }
        pos += uint64_t(q) + 1;
        // With k = 2, a prefix of 3 and low bits 1 the value is 3 x 4 + 1 = 13. The escape's byte
        // is the whole value and ignores k.
        return k ? (static_cast<uint32_t>(q) << k) + Take(k) : static_cast<uint32_t>(q);
    }
};

// Unfolds a sign: 0, 1, 2, 3, 4 become 0, -1, 1, -2, 2.
inline int32_t ZigZag(uint32_t d) { return (d & 1) ? -static_cast<int32_t>((d + 1) / 2) : static_cast<int32_t>(d / 2); }

// The alpha values of an untiled picture, handed out a row at a time.
class tAlphaValues {
public:
    void Open(std::vector<uint8_t> section, uint32_t bytes, int32_t width, int32_t height) {
        data_ = std::move(section);
        bits_.data = data_.data();
        bits_.pos = 0;
        bits_.startLimit = bytes - 4;
        width_ = width;
        left_ = uint64_t(width) * uint64_t(height);
        have_ = at_ = 0;
    }

    // Rows must be asked for from top to bottom, once each, since the deltas are one stream. The
    // sum restarts from 0 in every row and wraps modulo 256, but chunks run on across rows: at a
    // width of 300, row 0 ends 44 deltas into the second chunk.
    void Row(uint8_t* out) {
        tPhaseClock clock{j37AlphaValues};
        uint8_t running = 0;
        for (int32_t x = 0; x < width_; x++) {
            if (at_ == have_) NextChunk();
            running = static_cast<uint8_t>(running + ZigZag(chunk_[at_++]));
            out[x] = running;
        }
    }

private:
    // Takes the next 256 deltas, or what the picture has left. The selector picks the coding: runs
    // of zeros, all zeros, Rice codes with one k, or fixed-width numbers, where width 0 gives
    // zeros without reading.
    void NextChunk() {
        int32_t n = left_ < 256 ? static_cast<int32_t>(left_) : 256;
        left_ -= uint64_t(n);
        have_ = n;
        at_ = 0;
        uint32_t selector = bits_.U();
        switch (selector) {
            case 0: RunLength(n); break;
            case 1: std::memset(chunk_, 0, sizeof(chunk_)); break;
            case 2: {
                uint32_t k = bits_.U();
                if (k > 7) RaiseValueError("Invalid J37 alpha Rice mode");
                for (int32_t i = 0; i < n; i++) chunk_[i] = Value(bits_.R(static_cast<int32_t>(k)));
                break;
            }
            case 3: {
                uint32_t w = bits_.U();
                if (w > 8) RaiseValueError("Invalid J37 alpha packed width");
                for (int32_t i = 0; i < n; i++) chunk_[i] = Value(bits_.Bits(static_cast<int32_t>(w)));
                break;
            }
            default: RaiseValueError("Invalid J37 alpha mode");
        }
    }

    // Rice codes can exceed a byte, for k = 7 up to 7 x 128 + 127 = 1023, and such a delta is
    // refused.
    static uint32_t Value(uint32_t v) {
        if (v > 255) RaiseValueError("Invalid J37 alpha delta");
        return v;
    }

    void RunLength(int32_t n) {
        int32_t valueK, runK;
        bits_.Check();
        // Eight ones announce both parameters as separate codes; otherwise a short code and two
        // bits index the table of pairs, as in 2 x 4 + 3 = 11.
        if ((bits_.Peek() & 0xFF) == 0xFF) {
            bits_.pos += 8;
            uint32_t v = bits_.U(), r = bits_.U();
            if (v > 7 || r > 7) RaiseValueError("Invalid J37 alpha RLE parameter");
            valueK = static_cast<int32_t>(v);
            runK = static_cast<int32_t>(r);
        } else {
            uint32_t q = bits_.U();
            q = q * 4 + bits_.Bits(2);
            if (q > 23) RaiseValueError("Invalid J37 alpha RLE mode");
            valueK = kRicePairs[q].valueK;
            runK = kRicePairs[q].runK;
        }
        std::memset(chunk_, 0, sizeof(chunk_));
        int32_t i = 0;
        while (i < n) {
            // A one bit starts a run of zeros, which chunk_ already holds, so i just moves on. The
            // value after a run has no flag bit of its own. Values are stored less one, as they
            // are never zero, and a run that fills the chunk has no value after it.
            if (bits_.Bits(1)) {
                uint32_t run = bits_.R(runK) + 1;
                if (run > uint32_t(n - i)) RaiseValueError("Invalid J37 alpha RLE run");
                i += static_cast<int32_t>(run);
                if (i == n) break;
            }
            uint32_t v = bits_.R(valueK) + 1;
            if (v > 255) RaiseValueError("Invalid J37 alpha RLE value");
            chunk_[i++] = v;
        }
    }

    std::vector<uint8_t> data_;
    tAlphaBits bits_;
    int32_t width_ = 0;
    uint64_t left_ = 0;
    uint32_t chunk_[256] = {};
    int32_t have_ = 0, at_ = 0;
};

// One tile of a tiled picture's alpha area into a buffer of rows of 128 bytes that already holds
// the fill value; rowSet marks the rows written. data holds the tile's bytes and at least 8 more.
void DecodeAlphaTileData(const uint8_t* data, uint32_t length, int32_t tw, int32_t th, uint8_t fill, uint8_t start,
                         uint8_t* tile, uint8_t* rowSet) {
    tPhaseClock clock{j37AlphaValues};
    // A tile without data is all fill; no row is marked, and the caller's buffer already shows it.
    if (length == 0) return;
    if (data[0] == 1) {
        if (length != uint32_t(tw) * uint32_t(th) + 1) RaiseValueError("Invalid J37 stored alpha tile");
        for (int32_t r = 0; r < th; r++) {
            std::memcpy(tile + r * kJ37Tile, data + 1 + size_t(r) * size_t(tw), size_t(tw));
            rowSet[r] = 1;
        }
        return;
    }
    if (data[0] != 0) RaiseValueError("Invalid J37 alpha tile mode");
    tAlphaBits bits;
    bits.data = data + 1;
    // Reads may start a few bytes past the end, in the padding; the exact test against the tile's
    // length comes once, after the last row.
    bits.startLimit = uint64_t(length - 1) + 4;
    int32_t kG = static_cast<int32_t>(bits.Bits(3)), kL = static_cast<int32_t>(bits.Bits(3));
    int32_t kD = static_cast<int32_t>(bits.Bits(2));
    for (int32_t r = 0; r < th; r++) {
        uint8_t* row = tile + r * kJ37Tile;
        uint32_t mode = bits.Bits(2);
        // Mode 0 is a row of fill. Modes 1 and 2 refer to the row above, which row 0 lacks, so
        // there they count as fill too.
        if (mode == 0 || (r == 0 && mode != 3)) {
            if (rowSet[r]) std::memset(row, fill, size_t(tw));
            continue;
        }
        // A row left unmarked still holds fill in the buffer, so this can be copied from whatever
        // mode the row above had.
        const uint8_t* above = row - kJ37Tile;
        if (mode == 1) {
            std::memcpy(row, above, size_t(tw));
        } else if (mode == 2) {
            // Fill pixels stay fill and the others drop by one: with fill 0, a row 0 9 9 0 gives 0
            // 8 8 0.
            for (int32_t x = 0; x < tw; x++) row[x] = above[x] == fill ? fill : static_cast<uint8_t>(above[x] - 1);
        } else {
            // Mode 3 lists segments: a gap of fill, a change to v and a run of v. With fill 0 and
            // start 255, gap 10, change 0 and run 5 leave pixels 0 to 9 at 0 and 10 to 14 at 255.
            // v carries over between segments but starts anew in each such row.
            uint32_t segments = bits.R(1) + 1;
            int32_t x = 0;
            uint8_t v = start;
            for (uint32_t s = 0; s < segments; s++) {
                uint32_t gap = bits.R(kG);
                if (gap > uint32_t(tw - x)) RaiseValueError("Invalid J37 alpha run");
                std::memset(row + x, fill, gap);
                x += static_cast<int32_t>(gap);
                v = static_cast<uint8_t>(v + ZigZag(bits.R(kD)));
                uint32_t run = bits.R(kL) + 1;
                if (run > uint32_t(tw - x) || v == fill) RaiseValueError("Invalid J37 alpha run");
                std::memset(row + x, v, run);
                x += static_cast<int32_t>(run);
            }
            std::memset(row + x, fill, size_t(tw - x));
        }
        rowSet[r] = 1;
    }
    if (bits.pos > 8 * uint64_t(length - 1)) RaiseValueError("Invalid J37 alpha tile: it reads past its stream");
}

void ReadExactly(tStream& s, uint32_t at, void* out, uint32_t n) {
    s.Seek(at);
    s.Read(out, n);
}

}  // namespace

// ---- the shared pieces ----

int32_t J37Log2(uint32_t x) {
    if (!gTablesBuilt) BuildTables();
    return gLog2[x & 511];
}

// For q = 10 and matrix kind 1 the weight 38 gives 380 / 20 = 19; kinds other than 1 and 2 use q
// throughout. Halving replaces the weighted DC step: q = 5 gives 2, a tie rounded to even.
void J37QuantSteps(int32_t q, int32_t matrixKind, bool halveDc, uint16_t steps[16]) {
    for (int32_t i = 0; i < 16; i++) {
        uint32_t s = static_cast<uint32_t>(q);
        if (matrixKind == 1) s = DivHalfEven(uint32_t(q) * kMatrixA[i], 20);
        else if (matrixKind == 2) s = DivHalfEven(uint32_t(q) * kMatrixB[i], 6);
        if (i == 0 && halveDc) s = DivHalfEven(uint32_t(q), 2);
        // q = 1 halved rounds to 0, and a step of 0 would wipe out the coefficient, so 1 is the
        // least.
        steps[i] = static_cast<uint16_t>(s < 1 ? 1 : s);
    }
}

// Folds the transform's scale into the steps: 8 where row and column are both even, 13 where both
// are odd, 10 otherwise. A step of 19 at index 3 (row 0, column 3) gives 190.
void J37DequantFactors(const uint16_t steps[16], int16_t factors[16]) {
    for (int32_t i = 0; i < 16; i++) {
        int32_t r = i >> 2, c = i & 3;
        int32_t odd = (r & 1) + (c & 1);
        uint32_t f = steps[i] * uint32_t(odd == 0 ? 8 : (odd == 1 ? 10 : 13));
        factors[i] = static_cast<int16_t>(static_cast<uint16_t>(f));
    }
}

// Columns first, then rows, as in TransformPair, since clamping and shifting make the order
// matter. A lone DC of 10 with factor 80 gives 800 everywhere and samples of (800 + 32) >> 6 = 13.
void J37InverseTransformRef(const int16_t coefficients[16], const int16_t factors[16], int16_t samples[16]) {
    int16_t m[16];
    for (int32_t i = 0; i < 16; i++) m[i] = Sat16(int32_t(coefficients[i]) * int32_t(factors[i]));
    for (int32_t c = 0; c < 4; c++) Butterfly(m[c], m[4 + c], m[8 + c], m[12 + c]);
    for (int32_t r = 0; r < 4; r++) Butterfly(m[4 * r], m[4 * r + 1], m[4 * r + 2], m[4 * r + 3]);
    for (int32_t i = 0; i < 16; i++) samples[i] = static_cast<int16_t>(Sat16(m[i] + 32) >> 6);
}

void J37InverseTransformFast(const int16_t coefficients[16], const int16_t factors[16], int16_t samples[16]) {
    static const int16_t kZero[16] = {};
    __m128i f[4], rows[4];
    FactorRows(factors, f);
    TransformPair(coefficients, kZero, f, rows);
    for (int32_t r = 0; r < 4; r++) _mm_storel_epi64(reinterpret_cast<__m128i*>(samples + 4 * r), rows[r]);
}

// A weighted mean of 3 to 1, rounded with halves away from zero: 10 and 4 give 34 / 4 = 8.5, so 9,
// and -10 and -4 give -9. Rounding the negative sum by the same shift would give -8, so the sign
// is handled apart.
int32_t J37Upsample(int32_t centre, int32_t neighbour) {
    int32_t s = 3 * centre + neighbour;
    return s < 0 ? -((-s + 2) >> 2) : (s + 2) >> 2;
}

void J37ConvertRowRef(const int16_t* y, const int16_t* co, const int16_t* cg, const uint8_t* alpha, int32_t width,
                      uint32_t* out) {
    ConvertSpan(y, co, cg, alpha, width, 0, width, out, false);
}

void J37ConvertRowFast(const int16_t* y, const int16_t* co, const int16_t* cg, const uint8_t* alpha, int32_t width,
                       uint32_t* out) {
    ConvertSpan(y, co, cg, alpha, width, 0, width, out, true);
}

// Lays counts[s] copies of each symbol over the 256 slots by stepping a fixed distance; the step
// must be odd to reach every slot. Then a symbol's slots are numbered in slot order from its count
// upwards: a count of 3 gives 3, 4, 5. The counts must add up to the table's size, or slots would
// stay unset.
void J37Spread(const uint16_t counts[16], uint8_t symbols[256], uint16_t numbers[256]) {
    uint32_t sum = 0;
    for (int32_t s = 0; s < kJ37Symbols; s++) sum += counts[s];
    if (sum != uint32_t(kJ37StateCount)) RaiseValueError("Invalid J37 tANS table");
    uint32_t pos = 0;
    for (int32_t s = 0; s < kJ37Symbols; s++)
        for (uint32_t i = 0; i < counts[s]; i++) {
            symbols[pos] = static_cast<uint8_t>(s);
            pos = (pos + kJ37SpreadStep) & 255;
        }
    if (pos != 0) RaiseValueError("Invalid J37 tANS spread");
    uint16_t next[kJ37Symbols];
    for (int32_t s = 0; s < kJ37Symbols; s++) next[s] = counts[s];
    for (int32_t p = 0; p < kJ37StateCount; p++) numbers[p] = next[symbols[p]]++;
}

// The result can be passed back in as hash, so hashing a picture row by row from the top equals
// hashing it in one call. The order of the pixels counts.
uint32_t J37HashPixels(uint32_t hash, const uint32_t* pixels, size_t count) {
    for (size_t i = 0; i < count; i++) hash = (hash ^ pixels[i]) * kJ37HashPrime;
    return hash;
}

// ---- the decoding machinery shared by the three readers ----

class tJ37Core {
public:
    struct tPlane {
        int32_t width = 0, height = 0, blocksAcross = 0, blocksDown = 0;
        int32_t tileBlocks = 0;  // block columns of a tile
        // The totals the plane's header declares; bitCount includes the state bytes of its
        // streams. CheckTotals holds them against tokensUsed and bitsUsed.
        uint32_t tokenCount = 0, bitCount = 0, byteLength = 0;
        tTansEntry tables[kJ37Contexts][256];
        int16_t factors[16] = {};
        std::vector<uint8_t> data;     // untiled: the bitstream and its padding
        std::vector<tCursor> cursors;  // one per tile column
        uint64_t tokensUsed = 0, bitsUsed = 0;
        std::vector<int16_t> coefficients;  // one block row, 16 per block
        std::vector<uint8_t> dcOnly;
        // The DC of each block column in the last reconstructed block row, kept because the next
        // row may predict from it.
        std::vector<int16_t> dcAbove;
        std::vector<int16_t> samples;  // four rows of stride samples, kMargin before each
        int32_t stride = 0;
        int16_t* SampleRow(int32_t r) { return samples.data() + size_t(r) * size_t(stride) + kMargin; }
    };
    static constexpr int32_t kMargin = 8;

    // ---- reading the sections ----

    // The 64-byte header with its checks, then the thumbnail block and the DC mode bits.
    void ReadHeader(tStream& s) {
        tPhaseClock clock{j37Sections};
        if (!gTablesBuilt) BuildTables();
        // Offsets count from where the stream stands now, so a picture may start inside a longer
        // stream; the rest up to the stream's end counts as its size.
        start_ = s.Position();
        fileSize_ = s.Size() >= start_ ? s.Size() - start_ : 0;
        h_ = ParseHeader(s, start_, fileSize_);
        uint64_t at = kJ37HeaderBytes;
        if (h_.flags & j37fThumbnail) {
            if (fileSize_ < at + 4) RaiseValueError("Invalid J37 thumbnail block");
            uint8_t b[4];
            ReadExactly(s, start_ + uint32_t(at), b, 4);
            uint32_t l = Le32(b);
            if (l < 4 || at + 4 + l > fileSize_) RaiseValueError("Invalid J37 thumbnail block");
            at += 4 + uint64_t(l);
        }
        // One bit tells for an area of 8 x 8 pixels where its blocks predict their DC from. A 100
        // x 50 picture has 13 x 7 = 91 areas, so 12 bytes.
        const int32_t areasAcross = (h_.width + 7) / 8, areasDown = (h_.height + 7) / 8;
        areasAcross_ = areasAcross;
        uint64_t dcBytes = (uint64_t(areasAcross) * uint64_t(areasDown) + 7) / 8;
        if (at + dcBytes > fileSize_) RaiseValueError("Truncated J37 DC modes");
        dcModes_.assign(size_t(dcBytes), 0);
        ReadExactly(s, start_ + uint32_t(at), dcModes_.data(), uint32_t(dcBytes));
        at_ = at + dcBytes;
        tilesAcross_ = h_.TilesAcross();
        tilesDown_ = h_.TilesDown();
    }

    // Keeps no state, so ReadJ37Info can use it without a core. The magic is read on its own
    // first, so a short foreign file is reported as no J37 file and not as a truncated one.
    static tJ37Header ParseHeader(tStream& s, uint32_t start, uint64_t size) {
        if (size < 4) RaiseValueError("Not a J37 file");
        uint8_t b[kJ37HeaderBytes];
        ReadExactly(s, start, b, 4);
        if (std::memcmp(b, "JJ37", 4) != 0) RaiseValueError("Not a J37 file");
        if (size < kJ37HeaderBytes) RaiseValueError("Truncated J37 header");
        ReadExactly(s, start, b, kJ37HeaderBytes);
        tJ37Header h;
        h.minorVersion = Le16(b + 4);
        h.majorVersion = Le16(b + 6);
        if (h.majorVersion != 0 || h.minorVersion != 2)
            RaiseValueErrorF("J37 version %d.%d, this build reads %d.%d",
                             {int32_t(h.majorVersion), int32_t(h.minorVersion), 0, 2});
        h.width = Le16(b + 8);
        h.height = Le16(b + 10);
        h.flags = b[12];
        h.lumaQuantiser = b[13];
        h.chromaQuantiser = b[14];
        if (!(h.flags & j37fRequired) || (h.flags & j37fReserved) || h.MatrixKind() > 2 || b[15] != 1)
            RaiseValueError("Unsupported J37 features");
        if (h.width < 1 || h.width > kJ37MaxSide || h.height < 1 || h.height > kJ37MaxSide)
            RaiseValueError("Invalid J37 dimensions");
        if (h.lumaQuantiser == 0 || h.chromaQuantiser == 0) RaiseValueError("Invalid J37 quantizer");
        for (int32_t p = 0; p < 3; p++) h.sectionLength[p] = Le32(b + 16 + 4 * p);
        h.hash = Le32(b + 28);
        h.alphaLength = Le32(b + 32);
        if (h.HasAlpha() != (h.alphaLength != 0)) RaiseValueError("Invalid J37 alpha flags");
        return h;
    }

    // One plane section: its header, tables and (untiled) bitstream.
    void ReadPlane(tStream& s, int32_t p) {
        // Must be called for planes 0, 1 and 2 in turn after ReadHeader, because at_ moves from
        // section to section. Chroma planes have the full height.
        tPhaseClock clock{j37Sections};
        static const char* const kLengthErrors[3] = {"Invalid J37 Y length", "Invalid J37 Co length",
                                                     "Invalid J37 Cg length"};
        tPlane& pl = planes_[p];
        pl.width = p == 0 ? h_.width : h_.ChromaWidth();
        pl.height = h_.height;
        pl.blocksAcross = (pl.width + 3) / 4;
        pl.blocksDown = (pl.height + 3) / 4;
        // A chroma tile has half as many block columns as a luma tile, so a tile index means the
        // same picture columns in all planes. An untiled plane counts as one wide tile.
        pl.tileBlocks = h_.Tiled() ? (p == 0 ? kTileBlocks : kTileBlocks / 2) : pl.blocksAcross;
        if (at_ + kJ37PlaneHeaderBytes + kJ37TableBytes > fileSize_) RaiseValueError("Truncated J37 plane");
        uint8_t b[kJ37PlaneHeaderBytes + kJ37TableBytes];
        ReadExactly(s, start_ + uint32_t(at_), b, sizeof(b));
        if (Le16(b) != pl.blocksAcross || Le16(b + 2) != pl.blocksDown) RaiseValueError("Invalid J37 plane dimensions");
        uint64_t blocks = uint64_t(pl.blocksAcross) * uint64_t(pl.blocksDown);
        if (blocks > kJ37MaxBlocks) RaiseValueError("J37 plane is too large");
        pl.tokenCount = Le32(b + 4);
        pl.bitCount = Le32(b + 8);
        pl.byteLength = Le32(b + 12);
        if (Le32(b + 16) != 0) RaiseValueError("Unsupported J37 features");
        // A block takes between 1 token (an end token at once) and 16 (all coefficients).
        if (pl.tokenCount < blocks || pl.tokenCount > 16 * blocks) RaiseValueError("Invalid J37 token count");
        uint64_t minimum = h_.Tiled() ? uint64_t(tilesAcross_) * uint64_t(tilesDown_) : 9;
        if (pl.byteLength < minimum || uint64_t(pl.byteLength) * 8 < pl.bitCount)
            RaiseValueError("Invalid J37 bitstream length");
        for (int32_t c = 0; c < kJ37Contexts; c++) {
            uint16_t counts[16];
            for (int32_t i = 0; i < 16; i++) counts[i] = Le16(b + kJ37PlaneHeaderBytes + 32 * c + 2 * i);
            BuildDecodeTable(counts, pl.tables[c]);
        }
        // In a tiled picture the section ends after the tables; the bitstreams lie in the tile
        // data, which ReadTail locates.
        uint64_t section = kJ37PlaneHeaderBytes + kJ37TableBytes + (h_.Tiled() ? 0 : uint64_t(pl.byteLength));
        if (h_.sectionLength[p] != section) RaiseValueError(kLengthErrors[p]);
        if (!h_.Tiled()) {
            if (at_ + section > fileSize_) RaiseValueError("Truncated J37 plane");
            pl.data.assign(size_t(pl.byteLength) + kPad, 0);
            ReadExactly(s, start_ + uint32_t(at_ + kJ37PlaneHeaderBytes + kJ37TableBytes), pl.data.data(),
                        pl.byteLength);
        }
        at_ += section;
        uint16_t steps[16];
        J37QuantSteps(p == 0 ? h_.lumaQuantiser : h_.chromaQuantiser, h_.MatrixKind(), h_.HalvesDc(), steps);
        J37DequantFactors(steps, pl.factors);
        pl.coefficients.assign(size_t(pl.blocksAcross) * 16 + 16, 0);
        pl.dcOnly.assign(size_t(pl.blocksAcross) + 1, 0);
        pl.dcAbove.assign(size_t(pl.blocksAcross), 0);
        pl.stride = kMargin + pl.blocksAcross * 4 + 24;
        pl.samples.assign(size_t(pl.stride) * 4, 0);
        pl.cursors.assign(size_t(tilesAcross_), tCursor());
        planesRead_ = p + 1;
    }

    // After the Cg section: the tile index (tiled) and where the alpha lies.
    void ReadTail(tStream& s) {
        tPhaseClock clock{j37Sections};
        const int32_t tiles = tilesAcross_ * tilesDown_;
        if (h_.Tiled()) {
            uint64_t indexBytes = 12 * uint64_t(tiles);
            if (at_ + indexBytes > fileSize_) RaiseValueError("Truncated J37 tile index");
            std::vector<uint8_t> index(static_cast<size_t>(indexBytes));
            ReadExactly(s, start_ + uint32_t(at_), index.data(), uint32_t(indexBytes));
            at_ += indexBytes;
            tileLength_.assign(size_t(tiles) * 3, 0);
            tileStart_.assign(size_t(tiles) + 1, 0);
            uint64_t sums[3] = {};
            for (int32_t t = 0; t < tiles; t++) {
                uint64_t all = 0;
                for (int32_t p = 0; p < 3; p++) {
                    uint32_t l = Le32(index.data() + 12 * size_t(t) + 4 * size_t(p));
                    // A length of 0 would leave no state byte to start from.
                    if (l == 0 || l > planes_[p].byteLength) RaiseValueError("Invalid J37 tile length");
                    tileLength_[size_t(t) * 3 + size_t(p)] = l;
                    sums[p] += l;
                    all += l;
                }
                // A running sum with one entry more than there are tiles, so the data of tile t
                // ends at entry t + 1. Lengths 10, 4 and 5 for tile 0 put tile 1 at 19.
                tileStart_[size_t(t) + 1] = tileStart_[size_t(t)] + all;
            }
            for (int32_t p = 0; p < 3; p++)
                if (sums[p] != planes_[p].byteLength) RaiseValueError("J37 tiles do not add up to their planes");
            tileDataAt_ = at_;
            at_ += tileStart_[size_t(tiles)];
            if (at_ > fileSize_) RaiseValueError("Truncated J37 tiles");
            if (h_.HasAlpha()) {
                uint64_t end = at_ + kJ37AlphaGap + uint64_t(h_.alphaLength);
                if (end > fileSize_) RaiseValueError("Truncated J37 alpha area");
                if (end != fileSize_ || h_.alphaLength < 4 * uint64_t(tiles) + 12)
                    RaiseValueError("Invalid J37 alpha area length");
                alphaAt_ = at_ + kJ37AlphaGap;
            }
        } else if (h_.HasAlpha()) {
            uint64_t a = h_.alphaLength;
            if (a < 8 || a > 2 * uint64_t(h_.width) * uint64_t(h_.height) + 1024)
                RaiseValueError("Invalid J37 alpha length");
            if (at_ + a > fileSize_) RaiseValueError("Truncated J37 alpha");
            alphaAt_ = at_;
        }
    }

    void ReadAll(tStream& s) {
        ReadHeader(s);
        for (int32_t p = 0; p < 3; p++) ReadPlane(s, p);
        ReadTail(s);
    }

    // The untiled alpha values, ready to hand out rows.
    void OpenAlphaValues(tStream& s, tAlphaValues& values) {
        std::vector<uint8_t> section(size_t(h_.alphaLength) + kPad, 0);
        ReadExactly(s, start_ + uint32_t(alphaAt_), section.data(), h_.alphaLength);
        values.Open(std::move(section), h_.alphaLength, h_.width, h_.height);
    }

    // ---- tile rows ----

    // An untiled picture's one set of streams.
    void StartUntiled() {
        for (int32_t p = 0; p < 3; p++) {
            tPlane& pl = planes_[p];
            pl.cursors[0].Start(pl.data.data(), pl.byteLength);
        }
    }

    // The bytes of tiles tx0 .. tx1 - 1 of tile row ty, and their streams from their start. A
    // stream whose read-ahead ring is smaller than those bytes is refused.
    void LoadTiles(tStream& s, int32_t ty, int32_t tx0, int32_t tx1, bool checkRing) {
        // Points the cursors into rowData_, so they are valid until the next call, which may move
        // the buffer. A tile's streams lie side by side as Y, Co, Cg, and neighbouring tiles
        // follow each other, so one read fetches them all.
        tPhaseClock clock{j37Sections};
        const int32_t first = ty * tilesAcross_ + tx0, last = ty * tilesAcross_ + tx1 - 1;
        uint64_t from = tileStart_[size_t(first)], to = tileStart_[size_t(last) + 1];
        uint32_t n = static_cast<uint32_t>(to - from);
        uint32_t ring = s.AheadCapacity();
        if (checkRing && ring > 0 && n > ring)
            RaiseValueErrorF("J37 tiles %d to %d take %d bytes, over the %d a streamed source holds", {first, last, n, ring});
        rowData_.resize(size_t(n) + kPad);
        std::memset(rowData_.data() + n, 0, kPad);
        ReadExactly(s, start_ + uint32_t(tileDataAt_ + from), rowData_.data(), n);
        for (int32_t tx = tx0; tx < tx1; tx++) {
            const int32_t t = ty * tilesAcross_ + tx;
            uint64_t off = tileStart_[size_t(t)] - from;
            for (int32_t p = 0; p < 3; p++) {
                uint32_t l = tileLength_[size_t(t) * 3 + size_t(p)];
                planes_[p].cursors[size_t(tx)].Start(rowData_.data() + off, l);
                off += l;
            }
        }
        loadedRow_ = ty;
        loadedFrom_ = tx0;
        loadedTo_ = tx1;
    }

    // After the last block row of a tile row: each tile's streams must end in their last byte.
    void FinishTiles(int32_t tx0, int32_t tx1) {
        // A stream that used 8 + 21 = 29 bits must be 4 bytes long: bits may be left over in the
        // last byte, but not a whole byte.
        for (int32_t p = 0; p < 3; p++)
            for (int32_t tx = tx0; tx < tx1; tx++) {
                tCursor& c = planes_[p].cursors[size_t(tx)];
                uint64_t used = 8 + c.Used();
                if ((used + 7) / 8 != c.length) RaiseValueError("J37 tile bitstream length mismatch");
                planes_[p].bitsUsed += used;
                planes_[p].tokensUsed += c.tokens;
            }
    }

    void FinishUntiled() {
        for (int32_t p = 0; p < 3; p++) {
            tCursor& c = planes_[p].cursors[0];
            planes_[p].bitsUsed += 8 + c.Used();
            planes_[p].tokensUsed += c.tokens;
        }
    }

    // Every plane used exactly its tokens and bits.
    void CheckTotals() const {
        // Meaningful after a whole picture. tJ37Source does not call it, since it may skip tiles
        // or decode them twice.
        for (const tPlane& pl : planes_)
            if (pl.tokensUsed != pl.tokenCount || pl.bitsUsed != pl.bitCount) RaiseMismatch();
    }

    // ---- block rows ----

    void DecodeTokens(int32_t p, int32_t bx0, int32_t bx1) {
        // Splits the blocks at tile edges, because every tile column has a stream of its own: with
        // tiles of 32 blocks, luma blocks 0 to 74 go as 0-31, 32-63 and 64-74. A block row may be
        // done in several calls, from left to right.
        tPhaseClock clock{j37Tokens};
        tPlane& pl = planes_[p];
        const int32_t tb = pl.tileBlocks;
        int32_t bx = bx0;
        while (bx < bx1) {
            int32_t tx = bx / tb;
            int32_t end = std::min(bx1, (tx + 1) * tb);
            DecodeRowTokens(pl.cursors[size_t(tx)], pl.tables, pl.coefficients.data() + 16 * size_t(bx), end - bx);
            // Taken before prediction, which changes the DC values and leaves the others alone.
            for (; bx < end; bx++) pl.dcOnly[size_t(bx)] = OnlyDc(pl.coefficients.data() + 16 * size_t(bx));
        }
    }

    // DC prediction and the inverse transform of blocks bx0 .. bx1 - 1 of block row by.
    void Reconstruct(int32_t p, int32_t by, int32_t bx0, int32_t bx1) {
        tPhaseClock clock{j37Blocks};
        tPlane& pl = planes_[p];
        // Nothing is predicted across tile rows, so a tile row decodes without the one above it.
        const bool top = h_.Tiled() ? by % kTileBlocks == 0 : by == 0;
        const int32_t areaRow = by / 2;
        int16_t* co = pl.coefficients.data();
        for (int32_t bx = bx0; bx < bx1; bx++) {
            // An area is 8 luma pixels wide: two luma blocks, but a single chroma block, as chroma
            // is half as wide. Chroma has full height, so the area row is by / 2 for all planes.
            int32_t areaCol = p == 0 ? bx / 2 : bx;
            size_t bit = size_t(areaRow) * size_t(areasAcross_) + size_t(areaCol);
            bool above = (dcModes_[bit >> 3] >> (bit & 7)) & 1;
            // The left neighbour's DC has already been replaced by its full value, so differences
            // add up: 5, -2, 3 become 5, 3, 6. At a tile's left edge, or at its top when
            // predicting from above, the prediction is 0.
            int32_t pred;
            if (above) pred = top ? 0 : pl.dcAbove[size_t(bx)];
            else pred = bx % pl.tileBlocks == 0 ? 0 : co[16 * size_t(bx - 1)];
            int16_t dc = static_cast<int16_t>(co[16 * size_t(bx)] + pred);
            co[16 * size_t(bx)] = dc;
            pl.dcAbove[size_t(bx)] = dc;
        }
        __m128i f[4];
        FactorRows(pl.factors, f);
        int16_t* rows[4] = {pl.SampleRow(0), pl.SampleRow(1), pl.SampleRow(2), pl.SampleRow(3)};
        int32_t bx = bx0;
        while (bx < bx1) {
            if (pl.dcOnly[size_t(bx)]) {
                // With DC alone both butterfly passes just copy it, so all 16 samples equal this
                // one value and the transform can be skipped. The clamps match those of the full
                // path.
                int16_t v = static_cast<int16_t>(Sat16(Sat16(int32_t(co[16 * size_t(bx)]) * pl.factors[0]) + 32) >> 6);
                uint64_t four = uint64_t(uint16_t(v)) * 0x0001000100010001ull;
                for (int32_t r = 0; r < 4; r++) std::memcpy(rows[r] + 4 * bx, &four, 8);
                bx++;
                continue;
            }
            __m128i out[4];
            // Two neighbouring blocks with AC values share one transform. A single one is passed
            // twice and just its lower half is stored, so the samples of the next block stay
            // untouched.
            const bool pair = bx + 1 < bx1 && !pl.dcOnly[size_t(bx + 1)];
            TransformPair(co + 16 * size_t(bx), co + 16 * size_t(pair ? bx + 1 : bx), f, out);
            for (int32_t r = 0; r < 4; r++) {
                if (pair) _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r] + 4 * bx), out[r]);
                else _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[r] + 4 * bx), out[r]);
            }
            bx += pair ? 2 : 1;
        }
    }

    // Pixel row r (0..3) of the current block row, pixels x0 .. x1 - 1, into out.
    void ConvertRow(int32_t r, int32_t x0, int32_t x1, const uint8_t* alpha, uint32_t* out) {
        tPhaseClock clock{j37Rows};
        ConvertSpan(planes_[0].SampleRow(r), planes_[1].SampleRow(r), planes_[2].SampleRow(r), alpha, h_.width, x0, x1,
                    out, true);
    }

    const tJ37Header& Header() const { return h_; }
    tPlane& Plane(int32_t p) { return planes_[p]; }
    int32_t TilesAcross() const { return tilesAcross_; }
    int32_t TilesDown() const { return tilesDown_; }
    int32_t PlanesRead() const { return planesRead_; }
    uint32_t AlphaAt() const { return start_ + uint32_t(alphaAt_); }
    int32_t LoadedRow() const { return loadedRow_; }
    int32_t LoadedFrom() const { return loadedFrom_; }
    int32_t LoadedTo() const { return loadedTo_; }
    void ForgetLoaded() { loadedRow_ = -1; }

private:
    tJ37Header h_;
    uint32_t start_ = 0;
    uint64_t fileSize_ = 0;
    uint64_t at_ = 0;  // where the next section starts, from the file's start
    int32_t areasAcross_ = 0;
    std::vector<uint8_t> dcModes_;
    tPlane planes_[3];
    int32_t planesRead_ = 0;
    int32_t tilesAcross_ = 1, tilesDown_ = 1;
    std::vector<uint32_t> tileLength_;  // three per tile
    std::vector<uint64_t> tileStart_;   // of each tile's data, from the tile data's start
    uint64_t tileDataAt_ = 0;
    uint64_t alphaAt_ = 0;
    std::vector<uint8_t> rowData_;
    int32_t loadedRow_ = -1, loadedFrom_ = 0, loadedTo_ = 0;
};

namespace {

// The whole of a tile row's block rows: tokens and blocks for the three planes, then each pixel
// row through rowDone(y, r) with r the row within the block row.
template <typename RowDone>
void DecodeBlockRows(tJ37Core& core, int32_t by0, int32_t by1, int32_t x0, int32_t x1, RowDone rowDone) {
    // by0 must be the next block row of the streams. All planes are finished before rowDone,
    // because a pixel needs samples from all three.
    const int32_t height = core.Header().height;
    for (int32_t by = by0; by < by1; by++) {
        for (int32_t p = 0; p < 3; p++) {
            tJ37Core::tPlane& pl = core.Plane(p);
            int32_t bx0 = 0, bx1 = pl.blocksAcross;
            if (x0 > 0 || x1 < core.Header().width) {
                // The tiles the columns need, found through the luma tiles' chroma halves.
                int32_t tx0 = x0 / kJ37Tile, tx1 = (x1 + kJ37Tile - 1) / kJ37Tile;
                // The same tile numbers give luma and chroma columns through each plane's
                // tileBlocks: tile 1 starts at luma block 32 and chroma block 16.
                bx0 = tx0 * pl.tileBlocks;
                bx1 = std::min(pl.blocksAcross, tx1 * pl.tileBlocks);
            }
            core.DecodeTokens(p, bx0, bx1);
            core.Reconstruct(p, by, bx0, bx1);
        }
        // The last block row may reach below the picture: at height 50, block row 12 hands out
        // rows 48 and 49.
        for (int32_t r = 0; r < 4 && by * 4 + r < height; r++) rowDone(by * 4 + r, r);
    }
}

}  // namespace

// ---- whole pictures ----

tJ37Header ReadJ37Info(tStream& stream) {
    uint32_t start = stream.Position();
    // The destructor puts the stream back, also when ParseHeader raises, so a caller can decode
    // from the same place.
    struct tRewind {
        tStream& s;
        uint32_t at;
        ~tRewind() { s.Seek(at); }
    } rewind{stream, start};
    return tJ37Core::ParseHeader(stream, start, stream.Size() >= start ? stream.Size() - start : 0);
}

tJ37Header LoadJ37Header(const std::string& fileName) {
    tFileStream f(fileName, fmRead);
    return ReadJ37Info(f);
}

namespace {

// The alpha area's record: kind, fill and start values, each tile's data.
tJ37Alpha ReadAlphaArea(tStream& s, uint32_t at, uint32_t areaBytes, int32_t tiles) {
    // Offsets count from the start of the area. Take two tiles of 30 and 0 bytes in an area of 50:
    // the record takes 12, the offsets are 12 and 42, and 42 + 8 = 50 closes it. A length of 0
    // means a tile of fill.
    tJ37Alpha a;
    a.areaBytes = areaBytes;
    uint32_t recordBytes = 4 + 4 * uint32_t(tiles);
    std::vector<uint8_t> record(recordBytes);
    ReadExactly(s, at, record.data(), recordBytes);
    if (record[0] > 1 || record[3] != 0) RaiseValueError("Invalid J37 alpha area kind");
    a.kind = record[0];
    a.fill = record[1];
    a.start = record[2];
    a.offsets.resize(size_t(tiles));
    a.lengths.resize(size_t(tiles));
    uint64_t off = recordBytes;
    for (int32_t t = 0; t < tiles; t++) {
        uint32_t l = Le32(record.data() + 4 + 4 * size_t(t));
        if (off + l + 8 > areaBytes) RaiseValueError("Invalid J37 alpha tile length");
        a.offsets[size_t(t)] = uint32_t(off);
        a.lengths[size_t(t)] = l;
        off += l;
    }
    if (off + 8 != areaBytes) RaiseValueError("J37 alpha tiles do not add up to the area");
    return a;
}

// Into the page's alpha bytes: every tile of tile row ty, from the alpha area held in memory.
void WriteAlphaRow(const tJ37Core& core, const tJ37Alpha& a, const std::vector<uint8_t>& area, int32_t ty, tPage& page) {
    // Must follow the colour conversion of these rows, which writes whole words with alpha 255;
    // here just the top byte is replaced.
    const tJ37Header& h = core.Header();
    uint8_t tile[kJ37Tile * kJ37Tile];
    uint8_t rowSet[kJ37Tile];
    for (int32_t tx = 0; tx < core.TilesAcross(); tx++) {
        const int32_t t = ty * core.TilesAcross() + tx;
        const int32_t x0 = tx * kJ37Tile, y0 = ty * kJ37Tile;
        const int32_t tw = std::min(kJ37Tile, h.width - x0), th = std::min(kJ37Tile, h.height - y0);
        std::memset(tile, a.fill, sizeof(tile));
        std::memset(rowSet, 0, sizeof(rowSet));
        DecodeAlphaTileData(area.data() + a.offsets[size_t(t)], a.lengths[size_t(t)], tw, th, a.fill, a.start, tile, rowSet);
        for (int32_t r = 0; r < th; r++) {
            uint32_t* row = page.Row(y0 + r) + x0;
            const uint8_t* v = tile + r * kJ37Tile;
            for (int32_t x = 0; x < tw; x++) row[x] = (row[x] & 0x00FFFFFFu) | uint32_t(v[x]) << 24;
        }
    }
}

}  // namespace

std::unique_ptr<tPage> DecodeJ37(tStream& stream, bool verify) {
    tJ37Core core;
    core.ReadAll(stream);
    const tJ37Header& h = core.Header();
    auto page = tPage::CreateSize(h.width, h.height, false);
    if (!h.Tiled()) {
        tAlphaValues alpha;
        std::vector<uint8_t> alphaRow;
        if (h.HasAlpha()) {
            core.OpenAlphaValues(stream, alpha);
            alphaRow.resize(size_t(h.width) + 16);
        }
        core.StartUntiled();
        DecodeBlockRows(core, 0, core.Plane(0).blocksDown, 0, h.width, [&](int32_t y, int32_t r) {
            // The lambda runs once for each row, from top to bottom, which is the order the alpha
            // deltas need.
            if (h.HasAlpha()) alpha.Row(alphaRow.data());
            core.ConvertRow(r, 0, h.width, h.HasAlpha() ? alphaRow.data() : nullptr, page->Row(y));
        });
        core.FinishUntiled();
    } else {
        tJ37Alpha a;
        std::vector<uint8_t> area;
        if (h.HasAlpha()) {
            a = ReadAlphaArea(stream, core.AlphaAt(), h.alphaLength, core.TilesAcross() * core.TilesDown());
            area.assign(size_t(h.alphaLength) + kPad, 0);
            ReadExactly(stream, core.AlphaAt(), area.data(), h.alphaLength);
        }
        const int32_t blocksDown = core.Plane(0).blocksDown;
        for (int32_t ty = 0; ty < core.TilesDown(); ty++) {
            core.LoadTiles(stream, ty, 0, core.TilesAcross(), false);
            DecodeBlockRows(core, ty * kTileBlocks, std::min(blocksDown, (ty + 1) * kTileBlocks), 0, h.width,
                            [&](int32_t y, int32_t r) { core.ConvertRow(r, 0, h.width, nullptr, page->Row(y)); });
            core.FinishTiles(0, core.TilesAcross());
            if (h.HasAlpha()) WriteAlphaRow(core, a, area, ty, *page);
        }
    }
    core.CheckTotals();
    // Hashed last, because the hash covers the alpha byte as well; the page's rows have no gap, so
    // one call takes them all.
    if (verify && J37HashPixels(kJ37HashStart, page->pixels, page->PixelCount()) != h.hash)
        RaiseValueError("J37 decoded hash mismatch");
    return page;
}

std::unique_ptr<tPage> DecodeJ37File(const std::string& fileName, bool verify) {
    auto s = LoadFileToMemoryStream(fileName);
    return DecodeJ37(*s, verify);
}

// Gives one page per tile, row by row from the left, or a single one for an untiled picture.
// ReadJ37Info leaves the stream in place, so the decoding below starts at the header again.
std::vector<std::unique_ptr<tPage>> DecodeJ37Parts(tStream& stream, bool verify) {
    std::vector<std::unique_ptr<tPage>> parts;
    tJ37Header h = ReadJ37Info(stream);
    if (!h.Tiled()) {
        if (h.HasAlpha()) RaiseValueError("J37 parts of an untiled picture are colour only; this one has alpha");
        parts.push_back(DecodeJ37(stream, verify));
        return parts;
    }
    tJ37Source source;
    source.Open(stream);
    uint32_t hash = kJ37HashStart;
    for (int32_t ty = 0; ty < h.TilesDown(); ty++) {
        const int32_t y0 = ty * kJ37Tile, th = std::min(kJ37Tile, h.height - y0);
        tPage row;
        DecodeJ37Region(source, MakeRect(0, y0, h.width, th), row);
        // The page spans the full width and has its alpha by now, so chaining the hash over the
        // tile rows gives that of the whole picture.
        if (verify) hash = J37HashPixels(hash, row.pixels, row.PixelCount());
        for (int32_t tx = 0; tx < h.TilesAcross(); tx++) {
            const int32_t x0 = tx * kJ37Tile, tw = std::min(kJ37Tile, h.width - x0);
            auto part = tPage::CreateSize(tw, th, false);
            for (int32_t r = 0; r < th; r++) std::memcpy(part->Row(r), row.Row(r) + x0, size_t(tw) * 4);
            parts.push_back(std::move(part));
        }
    }
    if (verify && hash != h.hash) RaiseValueError("J37 decoded hash mismatch");
    return parts;
}

// ---- the step decoder ----

tJ37Decoder::tJ37Decoder(tStream& stream, tPage* t, bool verify)
    : tPageDecoder(t), core_(std::make_unique<tJ37Core>()), stream_(stream), verify_(verify) {}

tJ37Decoder::~tJ37Decoder() = default;

bool tJ37Decoder::IsFinished() const { return phase_ == 7; }

bool tJ37Decoder::Step(int32_t budgetMs) {
    // 16 ms make 32000 units. The product is compared as a double before the cast, because
    // converting one too large for int32_t is undefined.
    double units = budgetMs >= kNoLimit ? double(kNoLimit) : double(budgetMs) * kBlocksPerMs;
    return StepUnits(units >= double(kNoLimit) ? kNoLimit : static_cast<int32_t>(units));
}

// Runs phases until the budget is used up; a budget below 1 still makes progress. During phase 0 a
// call reads one plane section whatever the budget. Progress is reported in finished block rows,
// not in budget units.
bool tJ37Decoder::StepUnits(int32_t budget) {
    spanStart = unitsDone;
    if (budget < 1) budget = 1;
    if (phase_ == 0) {
        RunPhase(budget);
    } else {
        while (budget > 0 && phase_ != 7) RunPhase(budget);
    }
    unitsDone = blockRow_;
    doneInSpan = unitsDone - spanStart;
    return phase_ == 7;
}

// The untiled alpha values of the step decoder, a row for each converted row.
struct tJ37AlphaRows {
    tAlphaValues values;
    std::vector<uint8_t> row;
};

// One slice of work. Phase 0 reads sections; 1, 2, 3 are tokens, blocks and pixel rows of an
// untiled picture and 4, 5, 6 the same for a tiled one; 7 is the end. Tokens and blocks alternate
// over the three planes, then the pixel rows follow, and the cycle starts over with the next block
// row. plane_, blocksDone_, rowsDone_ and blockRow_ remember where a slice stopped.
bool tJ37Decoder::RunPhase(int32_t& budget) {
    tJ37Core& core = *core_;
    switch (phase_) {
        case 0: {
            const int32_t read = core.PlanesRead();
            if (read == 0) {
                core.ReadHeader(stream_);
                const tJ37Header& h = core.Header();
                if (h.Tiled() && h.HasAlpha())
                    RaiseValueError("a tiled J37 with alpha decodes through tJ37Source or DecodeJ37, not a sliced decoder");
                if (CheckDecoderTarget(*target, h.width, h.height)) target->Resize(h.width, h.height);
            }
            core.ReadPlane(stream_, read);
            if (read == 2) {
                core.ReadTail(stream_);
                const tJ37Header& h = core.Header();
                unitsTotal = core.Plane(0).blocksDown;
                if (h.HasAlpha()) {
                    alpha_ = std::make_unique<tJ37AlphaRows>();
                    core.OpenAlphaValues(stream_, alpha_->values);
                    alpha_->row.resize(size_t(h.width) + 16);
                }
                if (!h.Tiled()) core.StartUntiled();
                phase_ = h.Tiled() ? 4 : 1;
            }
            budget = 0;
            return true;
        }
        case 1:
        case 4: {
            // True before the first luma block of a tile row, so its streams are set up once,
            // before a token is read from them.
            if (phase_ == 4 && plane_ == 0 && blocksDone_ == 0 && blockRow_ % kTileBlocks == 0)
                core.LoadTiles(stream_, blockRow_ / kTileBlocks, 0, core.TilesAcross(), false);
            tJ37Core::tPlane& pl = core.Plane(plane_);
            int32_t n = std::min(budget, pl.blocksAcross - blocksDone_);
            core.DecodeTokens(plane_, blocksDone_, blocksDone_ + n);
            blocksDone_ += n;
            budget -= n;
            if (blocksDone_ == pl.blocksAcross) {
                blocksDone_ = 0;
                phase_++;
            }
            return true;
        }
        case 2:
        case 5: {
            tJ37Core::tPlane& pl = core.Plane(plane_);
            int32_t n = std::min(budget, pl.blocksAcross - blocksDone_);
            core.Reconstruct(plane_, blockRow_, blocksDone_, blocksDone_ + n);
            blocksDone_ += n;
            budget -= n;
            if (blocksDone_ == pl.blocksAcross) {
                blocksDone_ = 0;
                if (plane_ < 2) {
                    plane_++;
                    phase_--;
                } else {
                    plane_ = 0;
                    rowsDone_ = 0;
                    phase_++;
                }
            }
            return true;
        }
        case 3:
        case 6: {
            const tJ37Header& h = core.Header();
            const int32_t across = core.Plane(0).blocksAcross;
            const int32_t rows = std::min(4, h.height - blockRow_ * 4);
            // At least one row, so a small budget cannot stall: with 75 blocks across, 200 units
            // give 2 rows and 50 give 1. The budget may drop below zero, which ends the loop in
            // StepUnits.
            int32_t n = std::max(1, budget / across);
            n = std::min(n, rows - rowsDone_);
            for (int32_t i = 0; i < n; i++, rowsDone_++) {
                const int32_t y = blockRow_ * 4 + rowsDone_;
                const uint8_t* a = nullptr;
                if (alpha_) {
                    alpha_->values.Row(alpha_->row.data());
                    a = alpha_->row.data();
                }
                uint32_t* out = target->Row(y);
                core.ConvertRow(rowsDone_, 0, h.width, a, out);
                // Rows arrive in picture order with alpha in place, so the running hash ends equal
                // to that of the whole page.
                if (verify_) hash_ = J37HashPixels(hash_, out, h.width);
            }
            budget -= std::max(n * across, 1);
            if (rowsDone_ < rows) return true;
            const int32_t blocksDown = core.Plane(0).blocksDown;
            const bool tileRowEnd = (blockRow_ + 1) % kTileBlocks == 0 || blockRow_ + 1 == blocksDown;
            if (phase_ == 6 && tileRowEnd) core.FinishTiles(0, core.TilesAcross());
            blockRow_++;
            rowsDone_ = 0;
            if (blockRow_ < blocksDown) {
                phase_ -= 2;
                return true;
            }
            if (phase_ == 3) core.FinishUntiled();
            core.CheckTotals();
            if (verify_ && hash_ != h.hash) RaiseValueError("J37 decoded hash mismatch");
            alpha_.reset();
            phase_ = 7;
            return true;
        }
        default: return false;
    }
}

// ---- the streamed source ----

tJ37Source::tJ37Source() = default;
tJ37Source::~tJ37Source() = default;

// Keeps a pointer to the stream, which must live as long as the source decodes from it. The alpha
// buffers begin as fill with no row marked, the state ReleaseAlpha restores.
void tJ37Source::Open(tStream& stream) {
    core_ = std::make_unique<tJ37Core>();
    stream_ = &stream;
    core_->ReadHeader(stream);
    if (!core_->Header().Tiled()) RaiseValueError("Only a tiled J37 decodes streamed");
    for (int32_t p = 0; p < 3; p++) core_->ReadPlane(stream, p);
    core_->ReadTail(stream);
    alpha_ = tJ37Alpha();
    if (HasAlpha()) {
        alphaAt_ = core_->AlphaAt();
        alpha_ = ReadAlphaArea(stream, alphaAt_, core_->Header().alphaLength, core_->TilesAcross() * core_->TilesDown());
        alphaTile_.assign(size_t(kJ37Tile) * kJ37Tile, alpha_.fill);
        alphaRowSet_.assign(kJ37Tile, 0);
        fillRow_.assign(kJ37Tile, alpha_.fill);
    }
    progressRow_ = -1;
}

int32_t tJ37Source::Width() const { return core_ ? core_->Header().width : 0; }
int32_t tJ37Source::Height() const { return core_ ? core_->Header().height : 0; }
bool tJ37Source::HasAlpha() const { return core_ && core_->Header().HasAlpha(); }
const tJ37Header& tJ37Source::Header() const {
    static const tJ37Header kNone;
    return core_ ? core_->Header() : kNone;
}

// The rows must lie in a single tile row. The streams run forwards, so a request at or below the
// last one's end continues, and one that goes back restarts the tile row from its top. After y1 =
// 8, y0 = 8 carries on, but after y1 = 6, y0 = 6 lies in a block row already decoded and forces a
// restart.
void tJ37Source::DecodeRows(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t* out, int32_t pitch) {
    if (!core_) RaiseValueError("The J37 source is not open");
    const tJ37Header& h = core_->Header();
    if (y0 < 0 || y1 > h.height || y0 >= y1 || x0 < 0 || x1 > h.width || x0 >= x1 || y0 / kJ37Tile != (y1 - 1) / kJ37Tile)
        RaiseValueErrorF("A streamed J37 decodes one tile row at a time, not rows %d to %d", {y0, y1 - 1});
    const int32_t ty = y0 / kJ37Tile;
    // The tiles of the columns and of the chroma neighbours beside them.
    const int32_t tx0 = std::max(0, x0 - 2) / kJ37Tile;
    // The 2 extra pixels reach the next chroma sample: x1 = 128 in a wider picture gives (130 +
    // 127) / 128 = 2, because pixel 127 mixes in the first chroma sample of tile 1.
    const int32_t tx1 = (std::min(int32_t(h.width), x1 + 2) + kJ37Tile - 1) / kJ37Tile;
    const int32_t blocksDown = core_->Plane(0).blocksDown;
    const int32_t byStart = ty * kTileBlocks, byEnd = std::min(blocksDown, (ty + 1) * kTileBlocks);
    const int32_t wantFirst = y0 / 4;
    bool fresh = core_->LoadedRow() != ty || core_->LoadedFrom() > tx0 || core_->LoadedTo() < tx1 || progressRow_ < 0 ||
                 progressRow_ > wantFirst;
    if (fresh) {
        core_->LoadTiles(*stream_, ty, tx0, tx1, true);
        progressRow_ = byStart;
    }
    // All loaded tiles are decoded, even for a narrower request, so their streams stay at the same
    // block row.
    const int32_t lx0 = core_->LoadedFrom() * kJ37Tile, lx1 = std::min(int32_t(h.width), core_->LoadedTo() * kJ37Tile);
    const int32_t byLast = (y1 - 1) / 4 + 1;
    DecodeBlockRows(*core_, progressRow_, byLast, lx0, lx1, [&](int32_t y, int32_t r) {
        if (y >= y0 && y < y1) core_->ConvertRow(r, x0, x1, nullptr, out + size_t(y - y0) * size_t(pitch));
    });
    progressRow_ = byLast;
    // The streams are used up at the tile row's end; they are checked and dropped, so asking for
    // these rows again loads them anew.
    if (byLast == byEnd) {
        core_->FinishTiles(core_->LoadedFrom(), core_->LoadedTo());
        core_->ForgetLoaded();
        progressRow_ = -1;
    }
}

void tJ37Source::DecodeAlphaTile(int32_t tile) {
    if (!HasAlpha()) RaiseValueError("This J37 has no alpha area");
    const int32_t tiles = core_->TilesAcross() * core_->TilesDown();
    if (tile < 0 || tile >= tiles) RaiseValueErrorF("J37 tile %d is not one of %d", {tile, tiles});
    const tJ37Header& h = core_->Header();
    uint32_t l = alpha_.lengths[size_t(tile)];
    uint32_t ring = stream_->AheadCapacity();
    if (ring > 0 && l > ring)
        RaiseValueErrorF("J37 alpha tile %d takes %d bytes, over the %d a streamed source holds", {tile, l, ring});
    // DecodeAlphaTileData expects a buffer of fill with no row marked, so the last tile's rows are
    // wiped first.
    ReleaseAlpha();
    alphaData_.assign(size_t(l) + kPad, 0);
    ReadExactly(*stream_, alphaAt_ + alpha_.offsets[size_t(tile)], alphaData_.data(), l);
    const int32_t tx = tile % core_->TilesAcross(), ty = tile / core_->TilesAcross();
    const int32_t tw = std::min(kJ37Tile, h.width - tx * kJ37Tile), th = std::min(kJ37Tile, h.height - ty * kJ37Tile);
    DecodeAlphaTileData(alphaData_.data(), l, tw, th, alpha_.fill, alpha_.start, alphaTile_.data(), alphaRowSet_.data());
}

// Unmarked rows come from one shared row of fill. What a returned pointer shows may change with
// the next DecodeAlphaTile or ReleaseAlpha.
const uint8_t* tJ37Source::AlphaRow(int32_t row) const {
    if (row < 0 || row >= kJ37Tile || alphaRowSet_.empty() || !alphaRowSet_[size_t(row)]) return fillRow_.data();
    return alphaTile_.data() + size_t(row) * kJ37Tile;
}

// Wipes just the rows that were written, which restores the all-fill buffer without touching the
// rest.
void tJ37Source::ReleaseAlpha() {
    for (int32_t r = 0; r < int32_t(alphaRowSet_.size()); r++)
        if (alphaRowSet_[size_t(r)]) {
            std::memset(alphaTile_.data() + size_t(r) * kJ37Tile, alpha_.fill, kJ37Tile);
            alphaRowSet_[size_t(r)] = 0;
        }
}

// The rectangle's corner lands on the page's first stored pixel. DecodeRows takes one tile row at
// a time, so the rectangle is cut there: y = 100 and h = 100 go as rows 100 to 127 and 128 to 199.
void DecodeJ37Region(tJ37Source& source, const tRect& rect, tPage& page) {
    const int32_t w = source.Width(), h = source.Height();
    if (rect.x < 0 || rect.y < 0 || rect.w < 1 || rect.h < 1 || rect.x + rect.w > w || rect.y + rect.h > h)
        RaiseValueErrorF("A J37 region %d,%d %dx%d lies outside the %dx%d picture", {rect.x, rect.y, rect.w, rect.h, w, h});
    if (page.Empty() && !page.borrowed) page.Resize(rect.w, rect.h);
    if (page.width != rect.w || page.height != rect.h)
        RaiseValueErrorF("A J37 region decodes into a %dx%d page", {rect.w, rect.h});
    const int32_t tilesAcross = source.Header().TilesAcross();
    for (int32_t y = rect.y; y < rect.y + rect.h;) {
        const int32_t ty = y / kJ37Tile;
        const int32_t y1 = std::min(rect.y + rect.h, (ty + 1) * kJ37Tile);
        source.DecodeRows(rect.x, y, rect.x + rect.w, y1, page.Row(y - rect.y), page.width);
        // Comes after DecodeRows, which writes alpha 255 into the same pixels.
        if (source.HasAlpha()) {
            for (int32_t tx = rect.x / kJ37Tile; tx * kJ37Tile < rect.x + rect.w; tx++) {
                source.DecodeAlphaTile(ty * tilesAcross + tx);
                const int32_t cx0 = std::max(rect.x, tx * kJ37Tile), cx1 = std::min(rect.x + rect.w, (tx + 1) * kJ37Tile);
                for (int32_t row = y; row < y1; row++) {
                    // Both pointers are shifted so that the picture's x indexes them; cx0 and cx1
                    // keep x within the tile and the rectangle.
                    const uint8_t* a = source.AlphaRow(row - ty * kJ37Tile) - tx * kJ37Tile;
                    uint32_t* px = page.Row(row - rect.y) - rect.x;
                    for (int32_t x = cx0; x < cx1; x++) px[x] = (px[x] & 0x00FFFFFFu) | uint32_t(a[x]) << 24;
                }
                source.ReleaseAlpha();
            }
        }
        y = y1;
    }
}

// ---- unit start ----

void InitJ37() {
    BuildTables();
    RegisterPictureLoader("j37", [](const std::string& name) { return DecodeJ37File(name); });
}

// Running total for the whole process; a phase number past the last one gives 0.
double J37PhaseSeconds(tJ37Phase phase) { return phase < j37PhaseCount ? gPhaseSeconds[phase] : 0; }
