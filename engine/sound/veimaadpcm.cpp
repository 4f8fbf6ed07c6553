/*
 * Decodes IMA ADPCM blocks to 16-bit samples. A caller checks the layout once with CheckImaLayout
 * and then passes blocks to DecodeImaBlock, which relies on that check for the channel count and
 * the minimum block size. Each block's header restores the predictor and step index, so blocks can
 * be decoded in any order.
 */
#include "engine/sound/veimaadpcm.h"

#include "engine/core/vedebug.h"
#include "engine/core/vestream.h"

const int16_t kImaStepTable[kImaSteps] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Bit 3 of a code is just the sign, so both halves are alike. Small magnitudes (0 to 3) shrink the
// step by one entry, large ones (4 to 7) raise it by 2 to 8.
const int8_t kImaIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

namespace {

struct tImaChannel {
    int32_t predictor = 0;
    int32_t index = 0;

    // Applies one 4-bit code and returns the new sample. From index 0 the step is 7, so code 7
    // adds 0 + 1 + 3 + 7 = 11 and moves the index to 8, where the step is 16.
    int16_t Step(uint32_t code) {
        int32_t step = kImaStepTable[index];
        // Each part is shifted and truncated separately; merging them into one multiplication
        // would round differently and let the output drift from the encoder's. The eighth is
        // always added, so code 0 can still move the predictor.
        int32_t diff = step >> 3;
        if (code & 1) diff += step >> 2;
        if (code & 2) diff += step >> 1;
        if (code & 4) diff += step;
        predictor += (code & 8) ? -diff : diff;
        if (predictor > 32767) predictor = 32767;
        if (predictor < -32768) predictor = -32768;
        // Changed after the difference is applied, because a code is scaled by the step that held
        // before it. The clamp keeps the next table lookup in range.
        index += kImaIndexTable[code & 15];
        if (index < 0) index = 0;
        if (index > kImaSteps - 1) index = kImaSteps - 1;
        return static_cast<int16_t>(predictor);
    }
};

}  // namespace

uint32_t ImaSamplesPerBlock(uint32_t blockAlign, int channels) {
    uint32_t headers = 4u * uint32_t(channels);
    if (blockAlign < headers) return 0;
    // Each data byte holds two codes, and the extra one is the sample in the header. A mono block
    // of 256 bytes holds 252 * 2 + 1 = 505 samples, a stereo one 248 * 2 / 2 + 1 = 249 per
    // channel.
    return (blockAlign - headers) * 2 / uint32_t(channels) + 1;
}

void CheckImaLayout(int channels, int bitsPerSample, uint32_t blockAlign, uint32_t samplesPerBlock) {
    // The channel count goes first because the checks below multiply and divide by it; the size
    // check then keeps the subtraction of 8 from wrapping.
    if (channels != 1 && channels != 2) RaiseValueErrorF("IMA ADPCM needs 1 or 2 channels, not %d", {int32_t(channels)});
    if (bitsPerSample != 4) RaiseValueErrorF("IMA ADPCM needs 4 bits per sample, not %d", {int32_t(bitsPerSample)});
    if (blockAlign < 4u * uint32_t(channels)) RaiseValueError("IMA ADPCM block is smaller than its channel headers");
    if (channels == 2 && (blockAlign - 8) % 8 != 0)
        RaiseValueError("stereo IMA ADPCM payload is not grouped in four-byte runs");
    uint32_t holds = ImaSamplesPerBlock(blockAlign, channels);
    if (samplesPerBlock != holds)
        RaiseValueErrorF("IMA ADPCM block says %d samples but holds %d", {samplesPerBlock, holds});
}

// out must hold samples times channels values. If the data ends early, decoding stops and the rest
// of out is left unwritten.
void DecodeImaBlock(std::span<const uint8_t> blockBytes, int channels, uint32_t samples, int16_t* out) {
    const uint8_t* block = blockBytes.data();
    const auto blockAlign = static_cast<uint32_t>(blockBytes.size());
    tImaChannel ch[2];
    for (int c = 0; c < channels; c++) {
        const uint8_t* h = block + 4 * c;
        ch[c].predictor = static_cast<int16_t>(LoadLE16(h));
        ch[c].index = h[2];
        // The header is checked even when no samples are wanted. The index comes from an unsigned
        // byte, so an upper bound is enough.
        if (ch[c].index >= kImaSteps) RaiseValueErrorF("IMA ADPCM step index %d is out of range", {h[2]});
    }
    if (samples == 0) return;
    for (int c = 0; c < channels; c++) out[c] = static_cast<int16_t>(ch[c].predictor);
    const uint8_t* data = block + 4 * channels;
    const uint32_t dataBytes = blockAlign - 4u * uint32_t(channels);
    if (channels == 1) {
        for (uint32_t i = 1; i < samples; i++) {
            uint32_t k = i - 1;
            if (k / 2 >= dataBytes) break;
            uint32_t code = (data[k / 2] >> ((k & 1) * 4)) & 15;
            out[i] = ch[0].Step(code);
        }
        return;
    }
    // Stereo: runs of 4 bytes (8 codes) of the left channel, then 4 of the right.
    for (uint32_t i = 1; i < samples; i++) {
        uint32_t k = i - 1;
        uint32_t run = k / 8, inRun = k % 8;
        for (int c = 0; c < 2; c++) {
            // Sample 10 has k = 9, so run 1 and inRun 1: the left code is the high nibble of byte
            // 8 and the right one that of byte 12.
            uint32_t byte = run * 8 + uint32_t(c) * 4 + inRun / 2;
            if (byte >= dataBytes) return;
            uint32_t code = (data[byte] >> ((inRun & 1) * 4)) & 15;
            out[2 * i + c] = ch[c].Step(code);
        }
    }
}
