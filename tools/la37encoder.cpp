/*
 * Turns 16-bit samples into a byte stream: a header, a table of file offsets, then one block per
 * frame. EncodeLA37 drives it, cutting out each frame with TakeFrame and passing it to one of two
 * coders. The predictive coder quantises the four chunks of a channel, fits a filter to them,
 * compares the chunk modes by an estimated cost and then writes the winners. The companded coder
 * picks one shift per channel, maps the samples through a table and writes running differences. No
 * coding state passes from one frame to the next.
 */
#include "tools/la37encoder.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/vebits.h"
#include "engine/core/vedebug.h"
#include "engine/sound/vea37.h"
#include "tools/bitencoder.h"

namespace {

constexpr int kFrame = kLA37FrameSize;
constexpr int kChunk = kLA37ChunkSize;
constexpr int kOrder = 4;

// Differences are kept modulo 256, so a sum that wraps too restores the value: 127 - (-128) = 255
// is held as -1, and -128 + -1 wraps back to 127.
inline int8_t Wrap8(int32_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF)); }
// Small values of either sign get small codes: 0, -1, 1, -2 become 0, 1, 2, 3, and -128 becomes
// 255, still within 8 bits.
inline uint32_t ZigZag8(int32_t v) { return static_cast<uint32_t>((v << 1) ^ (v >> 31)) & 0xFF; }

// The channels of one frame: mid and side (or the one mono slot), zero past the samples.
struct tFrameInput {
    int slots = 2;
    int32_t value[2][kFrame] = {};
};

tFrameInput TakeFrame(const int16_t* samples, uint32_t frames, int channels, uint32_t first, bool oneSlot) {
    tFrameInput f;
    f.slots = oneSlot ? 1 : 2;
    for (int i = 0; i < kFrame; i++) {
        uint32_t at = first + uint32_t(i);
        if (at >= frames) break;
        int32_t l = samples[size_t(at) * channels];
        int32_t r = channels == 2 ? samples[size_t(at) * channels + 1] : l;
        if (oneSlot) {
            f.value[0][i] = l;
        } else {
            f.value[0][i] = (l + r) >> 1;
            // The halving keeps opposite full-scale channels within 16 bits: (32767 + 32768) >> 1
            // = 32767.
            f.value[1][i] = (l - r) >> 1;
        }
    }
    return f;
}

// ---- mode 3 ----

// The 8-bit values of a chunk at the smallest shift that holds its peak.
int QuantiseChunk(const int32_t* v, int8_t* q) {
    int32_t peak = 0;
    for (int n = 0; n < kChunk; n++) peak = std::max(peak, std::abs(v[n]));
    // The loop rounds the peak just as the samples are rounded below, so rounding cannot lift one
    // past 127. A peak of 1000 takes s = 3 (1004 >> 3 = 125), but 1020 needs s = 4, because 1024
    // >> 3 is 128.
    int s = 0;
    while (s < 14 && ((peak + (1 << s >> 1)) >> s) > 127) s++;
    for (int n = 0; n < kChunk; n++) {
        int32_t x = s ? (v[n] + (1 << (s - 1))) >> s : v[n];
        q[n] = static_cast<int8_t>(std::clamp(x, -128, 127));
    }
    return s;
}

// Order 0 means no filter. Otherwise c[0] weighs the value just before, c[1] the one before that,
// each tap scaled by 2^shift.
struct tFilter {
    int order = 0;  // 0 or kOrder
    int shift = 0;
    int32_t c[kOrder] = {};
};

// A least-squares predictor of the frame's 8-bit values (autocorrelation and Levinson-Durbin),
// its taps as 12-bit numbers.
tFilter FitFilter(const int8_t* q) {
    double r[kOrder + 1] = {};
    for (int lag = 0; lag <= kOrder; lag++)
        for (int n = lag; n < kFrame; n++) r[lag] += double(q[n]) * q[n - lag];
    tFilter f;
    // A silent frame has no energy to divide by, so it gets no filter.
    if (r[0] <= 0) return f;
    // Raising the energy slightly keeps the recursion's error above zero for signals that are
    // almost perfectly predictable.
    r[0] *= 1.0001;
    double a[kOrder + 1] = {1}, tmp[kOrder + 1];
    double err = r[0];
    for (int i = 1; i <= kOrder; i++) {
        double acc = r[i];
        for (int j = 1; j < i; j++) acc -= a[j] * r[i - j];
        double k = acc / err;
        // The update reads the previous taps in mirrored order, so it needs a copy that is not
        // being overwritten.
        std::copy(a, a + kOrder + 1, tmp);
        a[i] = k;
        for (int j = 1; j < i; j++) a[j] = tmp[j] - k * tmp[i - j];
        err *= (1 - k * k);
        if (err <= 0) return f;
    }
    double peak = 0;
    for (int j = 1; j <= kOrder; j++) peak = std::max(peak, std::fabs(a[j]));
    // The largest scale at which every tap fits a signed 12-bit number is used. A peak tap of 1.8
    // gives 3686 at shift 11, too large, and 1843 at shift 10.
    int shift = 11;
    while (shift > 0 && peak * (1 << shift) > 2047) shift--;
    if (peak * (1 << shift) > 2047) return f;
    f.order = kOrder;
    f.shift = shift;
    for (int j = 0; j < kOrder; j++) f.c[j] = static_cast<int32_t>(std::lround(a[j + 1] * (1 << shift)));
    return f;
}

// The residual block of a chunk in one chunk mode (0..3 differences, 4 the filter).
void Residuals(const int8_t* q, int mode, const tFilter& f, uint8_t* out) {
    if (mode == 4) {
        for (int n = 0; n < kChunk; n++) {
            int32_t sum = 0;
            // History stops at the chunk's start, so the first value has no prediction and its
            // residual is the value itself.
            for (int k = 1; k <= f.order && n - k >= 0; k++) sum += f.c[k - 1] * q[n - k];
            out[n] = static_cast<uint8_t>(Wrap8(q[n] - (sum >> f.shift)));
        }
        return;
    }
    int8_t r[kChunk];
    std::copy(q, q + kChunk, r);
    // Each pass runs backwards so that r[n - 1] still holds the previous pass's value. r[0] stays
    // the start value throughout: 10, 12, 15 becomes 10, 2, 3 and then 10, -8, 1, which two
    // running sums undo.
    for (int pass = 0; pass < mode; pass++)
        for (int n = kChunk - 1; n >= 1; n--) r[n] = Wrap8(r[n] - r[n - 1]);
    r[0] = 0;  // replaced by the start value
    for (int n = 0; n < kChunk; n++) out[n] = static_cast<uint8_t>(r[n]);
}

// A quick measure of a residual block's coded size: the bits of its values' zig-zag forms,
// with a floor for zeros (the block coder runs them together).
uint64_t BlockBits(const uint8_t* block) {
    // This only ranks the modes; EncodeBlock decides the real size. A value of -3 has the zig-zag
    // form 5, three bits long, and counts 6.
    uint64_t bits = 0;
    for (int n = 0; n < kChunk; n++) {
        int32_t v = static_cast<int8_t>(block[n]);
        uint32_t u = ZigZag8(v);
        int len = 0;
        while (u >> len) len++;
        bits += u ? 2 * len : 1;
    }
    return bits;
}

// The cheapest chunk mode, with or without the filter.
int BestMode(const int8_t* q, const tFilter& f, bool withFilter, uint64_t& bits) {
    int best = 0;
    bits = UINT64_MAX;
    uint8_t block[kChunk];
    for (int mode = 0; mode <= (withFilter ? 4 : 3); mode++) {
        Residuals(q, mode, f, block);
        // Modes 0 to 3 also pay for the 8-bit start value, which mode 4 does without. On a tie the
        // lower mode stays.
        uint64_t b = BlockBits(block) + (mode <= 3 ? 8 : 0);
        if (b < bits) {
            bits = b;
            best = mode;
        }
    }
    return best;
}

tBytes EncodePredictiveFrame(const tFrameInput& in, bool allowFilter) {
    int8_t q[2][kFrame];
    int shift[2][4];
    for (int ch = 0; ch < in.slots; ch++)
        for (int c = 0; c < 4; c++) shift[ch][c] = QuantiseChunk(in.value[ch] + c * kChunk, q[ch] + c * kChunk);

    tFilter filter[2];
    int modes[2][4];
    for (int ch = 0; ch < in.slots; ch++) {
        uint64_t plain = 0, filtered = 0, b;
        int plainModes[4], filteredModes[4];
        tFilter f = allowFilter ? FitFilter(q[ch]) : tFilter{};
        for (int c = 0; c < 4; c++) {
            plainModes[c] = BestMode(q[ch] + c * kChunk, f, false, b);
            plain += b;
            if (f.order) {
                filteredModes[c] = BestMode(q[ch] + c * kChunk, f, true, b);
                filtered += b;
            }
        }
        // The filter must earn back its own side data, 4 bits of shift and 12 per tap, so 52 bits
        // for four taps. The order field is written either way and is not counted.
        bool use = f.order && filtered + 4 + 12 * f.order < plain;
        filter[ch] = use ? f : tFilter{};
        for (int c = 0; c < 4; c++) modes[ch][c] = use ? filteredModes[c] : plainModes[c];
    }

    tBitWriter w;
    for (int ch = 0; ch < in.slots; ch++) {
        w.Put(static_cast<uint32_t>(filter[ch].order / 2), 3);
        if (filter[ch].order) {
            w.Put(static_cast<uint32_t>(filter[ch].shift), 4);
            // Negative taps go out as 12-bit two's complement, -5 as 0xFFB.
            for (int k = 0; k < filter[ch].order; k++) w.Put(static_cast<uint32_t>(filter[ch].c[k]) & 0xFFF, 12);
        }
    }
    uint8_t block[kChunk];
    for (int c = 0; c < 4; c++) {
        if (in.slots == 2) w.Put(0, 1);
        for (int ch = 0; ch < in.slots; ch++) {
            const int8_t* qc = q[ch] + c * kChunk;
            int mode = modes[ch][c];
            w.Put(static_cast<uint32_t>(shift[ch][c]), 4);
            w.Put(static_cast<uint32_t>(mode), 3);
            if (mode <= 3) w.Put(ZigZag8(qc[0]), 8);
            // The residuals are built again here, since the search kept only the mode numbers.
            Residuals(qc, mode, filter[ch], block);
            EncodeBlock(w, block, kChunk, kAllBitModes, true);
        }
    }
    return w.Bytes();
}

// ---- mode 2 ----

struct tCompandTable {
    int32_t e[256];  // LA37Expand of -128..127, rising
    tCompandTable() {
        for (int i = 0; i < 256; i++) e[i] = LA37Expand(i - 128);
    }
    // The 8-bit value whose expansion at the shift lies nearest the target.
    int32_t Nearest(int32_t target, int shift) const {
        // The search needs e to rise. It finds the first entry at or above the target, or the last
        // entry if none is, and then the entry below wins if it is as near or nearer.
        int lo = 0, hi = 255;
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if ((int64_t(e[mid]) << shift) < target) lo = mid + 1;
            else hi = mid;
        }
        if (lo > 0 && std::llabs((int64_t(e[lo - 1]) << shift) - target) <= std::llabs((int64_t(e[lo]) << shift) - target))
            lo--;
        return lo - 128;
    }
};

tBytes EncodeCompandedFrame(const tFrameInput& in, uint32_t samples, uint8_t& shiftMid, uint8_t& shiftSide) {
    static const tCompandTable table;
    int32_t v[2][kFrame];
    uint8_t shifts[2];
    for (int ch = 0; ch < 2; ch++) {
        int32_t peak = 0;
        for (int n = 0; n < kFrame; n++) peak = std::max(peak, std::abs(in.value[ch][n]));
        // One shift serves the whole frame: a peak of 5000 takes s = 2, as 2047 << 1 = 4094 is too
        // small and 8188 is enough.
        int s = 0;
        while (s < 15 && (2047 << s) < peak) s++;
        shifts[ch] = static_cast<uint8_t>(s);
        // Past the last sample the final value repeats, so the tail's differences are zero.
        for (int n = 0; n < kFrame; n++)
            v[ch][n] = n < int(samples) ? table.Nearest(in.value[ch][n], s) : v[ch][n > 0 ? n - 1 : 0];
        if (samples == 0) v[ch][0] = 0;
    }
    shiftMid = shifts[0];
    shiftSide = shifts[1];
    tBitWriter w;
    w.Put(ZigZag8(v[0][0]), 8);
    w.Put(ZigZag8(v[1][0]), 8);
    uint16_t delta[2][kFrame];
    for (int ch = 0; ch < 2; ch++) {
        delta[ch][0] = 0;
        // Differences run across chunk borders, as there is one start value per channel and frame.
        // Each is wrapped to 8 bits and then sign-extended, so -1 becomes 0xFFFF.
        for (int n = 1; n < kFrame; n++) delta[ch][n] = static_cast<uint16_t>(int16_t(Wrap8(v[ch][n] - v[ch][n - 1])));
    }
    for (int c = 0; c < 4; c++) {
        EncodeBlock16(w, delta[0] + c * kChunk, kChunk, kAllBitModes, true);
        EncodeBlock16(w, delta[1] + c * kChunk, kChunk, kAllBitModes, true);
    }
    return w.Bytes();
}

}  // namespace

tBytes EncodeLA37(const int16_t* samples, uint32_t frames, int channels, const tLA37EncodeOptions& options) {
    if (channels != 1 && channels != 2) Error("LA37 encoder: 1 or 2 channels");
    if (frames == 0) Error("LA37 encoder: no samples");
    if (options.mode != cmCompandedDelta && options.mode != cmPredictive) Error("LA37 encoder: mode 2 or 3");
    const bool oneSlot = options.mode == cmPredictive && channels == 1;
    const uint32_t frameCount = (frames + kFrame - 1) / kFrame;

    tBytes out(4);
    out[0] = 'L', out[1] = 'A', out[2] = '3', out[3] = '7';
    AppendLE16(out, options.minorVersion);
    AppendLE16(out, 0);
    out.push_back(oneSlot ? ftOneSlotMono : ftStereo);
    out.push_back(options.mode);
    AppendLE32(out, frameCount);
    AppendLE32(out, frames);
    AppendLE16(out, kLA37FrameSize);
    AppendLE16(out, kLA37ChunkSize);
    // Reserves a zeroed 4-byte slot per frame, so the first frame starts right after the table.
    out.resize(kLA37HeaderBytes + 4 * size_t(frameCount), 0);

    for (uint32_t f = 0; f < frameCount; f++) {
        // The offset must be stored before the frame is appended. out.data() is fetched anew each
        // time because growth can move the buffer.
        StoreLE32(out.data() + kLA37HeaderBytes + 4 * size_t(f), static_cast<uint32_t>(out.size()));
        uint32_t first = f * kFrame;
        tFrameInput in = TakeFrame(samples, frames, channels, first, oneSlot);
        // Predictive frames leave both bytes 0, since their shifts lie in the payload, chunk by
        // chunk.
        uint8_t b6 = 0, b7 = 0;
        tBytes payload = options.mode == cmPredictive
                             ? EncodePredictiveFrame(in, options.predictor)
                             : EncodeCompandedFrame(in, std::min<uint32_t>(kFrame, frames - first), b6, b7);
        if (payload.size() > 0xFFFF) Error("LA37 encoder: a frame does not fit its 16-bit size");
        AppendLE16(out, kLA37FrameMagic);
        AppendLE16(out, static_cast<uint32_t>(payload.size()));
        out.push_back(oneSlot ? ftOneSlotMono : ftStereo);
        out.push_back(0);
        out.push_back(b6);
        out.push_back(b7);
        out.insert(out.end(), payload.begin(), payload.end());
    }
    return out;
}
