/*
 * Checks the wave loader on files built in memory, so that no test needs a sound file on disk. Fmt
 * holds the format fields, FmtBody and Chunk turn them into bytes, Wave puts the whole file
 * together, and Load runs the loader on it. For IMA ADPCM an encoder writes the blocks and records
 * what decoding them must give, so the comparison is exact although the format loses precision.
 * The error cases start from the same builders, break a file in one place and compare the full
 * message.
 */
#include "engine/sound/vewave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/core/vedebug.h"
#include "engine/sound/veimaadpcm.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

// Appends one RIFF chunk. The size field gives the body's own length; an odd body is followed by a
// zero byte that the size leaves out, so three bytes are stored as four with a size of 3. The id
// must have at least four characters.
void Chunk(tBytes& b, const char* id, const tBytes& body) {
    b.insert(b.end(), id, id + 4);
    AppendLE32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
}

// The defaults are 16-bit stereo PCM. No field is worked out from another: a test that changes the
// channels or bits must set blockAlign too, and the error cases use this to write fields that
// disagree.
struct Fmt {
    uint16_t format = 1, channels = 2, bits = 16, blockAlign = 4;
    uint32_t rate = 44100;
    int extension = -1;         // IMA: the cbSize field, -1 for none
    uint16_t samplesPerBlock = 0;
};

// Gives 16 bytes, or 20 with the extension. The samples-per-block field is written even for an
// extension length of 0, so a reader has to go by the length and not by the bytes present.
tBytes FmtBody(const Fmt& f) {
    tBytes b;
    AppendLE16(b, f.format);
    AppendLE16(b, f.channels);
    AppendLE32(b, f.rate);
    AppendLE32(b, f.rate * f.blockAlign);
    AppendLE16(b, f.blockAlign);
    AppendLE16(b, f.bits);
    if (f.extension >= 0) {
        AppendLE16(b, static_cast<uint32_t>(f.extension));
        AppendLE16(b, f.samplesPerBlock);
    }
    return b;
}

// A negative fact leaves that chunk out. The data chunk comes last, so cutting bytes off the
// file's end damages only it.
tBytes Wave(const Fmt& f, const tBytes& data, int64_t fact = -1) {
    tBytes body = {'W', 'A', 'V', 'E'};
    Chunk(body, "fmt ", FmtBody(f));
    if (fact >= 0) {
        tBytes fb;
        AppendLE32(fb, static_cast<uint32_t>(fact));
        Chunk(body, "fact", fb);
    }
    Chunk(body, "LIST", {'x', 'y', 'z'});  // an odd chunk the reader steps over
    Chunk(body, "data", data);
    tBytes file = {'R', 'I', 'F', 'F'};
    // The RIFF size counts the WAVE tag and all chunks, but not the eight bytes of the tag and
    // size before them.
    AppendLE32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

std::unique_ptr<tSound> Load(const tBytes& file) {
    tMemoryStream s(const_cast<uint8_t*>(file.data()), static_cast<uint32_t>(file.size()));
    return LoadWave(s, "w");
}

// An IMA ADPCM encoder that tracks the decoder's state, so its own reconstruction is what
// the decoder must give.
struct ImaEncoder {
    // The state the decoder keeps too: the last value it rebuilt and the place in the step table.
    int32_t predictor = 0, index = 0;
    // Turns one sample into a four-bit code: bit 3 is the sign, bits 2 to 0 stand for a step, half
    // a step and a quarter. With step 16 and a difference of 13, d starts at 2, the half adds 8
    // and the quarter 4: code 3, and the predictor moves by 14.
    uint8_t Code(int32_t sample, int16_t& decoded) {
        int32_t step = kImaStepTable[index];
        int32_t diff = sample - predictor;
        uint8_t code = 0;
        if (diff < 0) code = 8, diff = -diff;
        // The change is summed from the same cut-off shifts the decoder uses. Taking the true
        // difference instead would let the two drift apart.
        int32_t d = step >> 3;
        if (diff >= step) code |= 4, diff -= step, d += step;
        if (diff >= step >> 1) code |= 2, diff -= step >> 1, d += step >> 1;
        if (diff >= step >> 2) code |= 1, d += step >> 2;
        predictor += (code & 8) ? -d : d;
        predictor = std::clamp(predictor, -32768, 32767);
        // The code just made chooses the next step, and the limits keep the index inside the table
        // at both ends.
        index = std::clamp(index + kImaIndexTable[code], 0, kImaSteps - 1);
        decoded = static_cast<int16_t>(predictor);
        return code;
    }
};

// Blocks of the signal (frames x channels) and what the decoder should give back.
tBytes EncodeIma(const std::vector<int16_t>& in, int channels, uint16_t blockAlign, std::vector<int16_t>& expect) {
    // The header holds one sample and each byte after it two codes: 256 bytes in mono give 1 + 252
    // * 2 = 505.
    uint32_t spb = ImaSamplesPerBlock(blockAlign, channels);
    uint32_t frames = static_cast<uint32_t>(in.size() / channels);
    tBytes out;
    expect.assign(in.size(), 0);
    // One state for each channel, kept across blocks: the predictor starts afresh from each
    // header, while the step index carries on and is written there.
    ImaEncoder enc[2];
    for (uint32_t first = 0; first < frames; first += spb) {
        size_t blockStart = out.size();
        // The zeros matter: codes are ORed in below, and a last block that the signal does not
        // fill keeps zero codes at its end.
        out.resize(blockStart + blockAlign, 0);
        for (int c = 0; c < channels; c++) {
            int16_t s0 = in[size_t(first) * channels + c];
            // The first sample of a block is stored as it is, so decoding gives it back exactly
            // and earlier rounding ends here. The header's fourth byte stays zero.
            enc[c].predictor = s0;
            out[blockStart + 4 * c] = static_cast<uint8_t>(s0);
            out[blockStart + 4 * c + 1] = static_cast<uint8_t>(uint16_t(s0) >> 8);
            out[blockStart + 4 * c + 2] = static_cast<uint8_t>(enc[c].index);
            expect[size_t(first) * channels + c] = s0;
        }
        for (uint32_t i = 1; i < spb && first + i < frames; i++) {
            uint32_t k = i - 1;
            for (int c = 0; c < channels; c++) {
                int16_t dec;
                uint8_t code = enc[c].Code(in[size_t(first + i) * channels + c], dec);
                expect[size_t(first + i) * channels + c] = dec;
                // Stereo alternates runs of four bytes, eight codes, for each channel. For k = 9
                // on the right, 8 + 4 + 0 puts it in byte 12 after the headers.
                size_t byte = channels == 1 ? k / 2 : (k / 8) * 8 + c * 4 + (k % 8) / 2;
                // The earlier of two codes goes into the low four bits, the later into the high
                // four.
                out[blockStart + 4 * channels + byte] |= static_cast<uint8_t>(code << (((channels == 1 ? k : k % 8) & 1) * 4));
            }
        }
    }
    return out;
}

TEST(Wave, PcmFormatsLoadAsTheirSampleFormats) {
    TestMachine tm;
    struct Case {
        uint16_t channels, bits;
        uint8_t format;
        tBytes data;
        int16_t left, right;  // frame 1
    };
    // Eight-bit samples are unsigned around 128 and widen by 256: 0 becomes -32768, 255 becomes
    // 32512 and 129 becomes 256. A mono frame gives its value on both sides.
    const Case cases[] = {
        {2, 16, sfStereo16, {1, 0, 2, 0, 0x00, 0x80, 0xFF, 0x7F}, -32768, 32767},
        {1, 16, sfMono16, {0, 0, 0x34, 0x12}, 0x1234, 0x1234},
        {2, 8, sfStereo8, {128, 128, 0, 255}, -32768, 127 * 256},
        {1, 8, sfMono8, {128, 129}, 256, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        Fmt f;
        f.channels = c.channels, f.bits = c.bits, f.blockAlign = static_cast<uint16_t>(c.channels * c.bits / 8);
        auto s = Load(Wave(f, c.data));
        EXPECT_EQ(s->format, c.format);
        EXPECT_EQ(s->frames, 2u);
        int16_t l, r;
        s->GetFrame(1, l, r);
        EXPECT_EQ(l, c.left);
        EXPECT_EQ(r, c.right);
    }
}

TEST(Wave, ImaAdpcmDecodesMonoAndStereo) {
    TestMachine tm;
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const uint16_t blockAlign = channels == 1 ? 256 : 512;
        // At 505 samples a block this takes four blocks, the last holding only 485, so the fact
        // count has something to trim.
        const uint32_t frames = 2000;
        std::vector<int16_t> in(size_t(frames) * channels);
        // The channels get different frequencies, so swapped or mixed runs cannot pass.
        for (uint32_t i = 0; i < frames; i++)
            for (int c = 0; c < channels; c++)
                in[size_t(i) * channels + c] = static_cast<int16_t>(12000 * std::sin(i * (0.03 + 0.02 * c)));
        std::vector<int16_t> expect;
        tBytes data = EncodeIma(in, channels, blockAlign, expect);
        Fmt f;
        f.format = 0x11, f.channels = static_cast<uint16_t>(channels), f.bits = 4, f.blockAlign = blockAlign;
        f.extension = 2, f.samplesPerBlock = static_cast<uint16_t>(ImaSamplesPerBlock(blockAlign, channels));
        auto s = Load(Wave(f, data, frames));
        ASSERT_EQ(s->frames, frames);
        EXPECT_EQ(s->format, channels == 1 ? sfMono16 : sfStereo16);
        auto* p = reinterpret_cast<int16_t*>(s->data);
        EXPECT_EQ(std::vector<int16_t>(p, p + expect.size()), expect);
        // Without a fact chunk every sample of the blocks counts.
        auto whole = Load(Wave(f, data));
        // Four whole blocks of 505 are 2020 frames: the last 20 come from the zero codes.
        EXPECT_EQ(whole->frames, data.size() / blockAlign * f.samplesPerBlock);
    }
}

TEST(Wave, DamagedFilesGiveTheirErrors) {
    TestMachine tm;
    Fmt pcm;
    Fmt ima;
    // A valid mono block for the cases to break: 4 header bytes and 32 bytes of codes hold 1 + 64
    // = 65 samples.
    ima.format = 0x11, ima.channels = 1, ima.bits = 4, ima.blockAlign = 36, ima.extension = 2, ima.samplesPerBlock = 65;
    tBytes imaBlock(36, 0);
    struct Case {
        const char* want;
        std::function<tBytes()> make;
    };
    // Several cases sit right at a limit: a fact count of 66 for 65 samples, step index 89 as the
    // first past the table, and a stereo block of 36 bytes whose 28 after the headers do not
    // divide into pairs of four-byte runs.
    const Case cases[] = {
        {"Invalid WAVE RIFF tag", [&] { auto w = Wave(pcm, {0, 0, 0, 0}); w[0] = 'X'; return w; }},
        {"Invalid WAVE format tag", [&] { auto w = Wave(pcm, {0, 0, 0, 0}); w[8] = 'X'; return w; }},
        {"WAVE chunk extends past the end of the file", [&] { auto w = Wave(pcm, {0, 0, 0, 0}); w.erase(w.end() - 2, w.end()); return w; }},
        {"WAVE fmt chunk is too short", [&] { tBytes b = {'W', 'A', 'V', 'E'}; Chunk(b, "fmt ", tBytes(14, 0)); tBytes w = {'R', 'I', 'F', 'F', 0, 0, 0, 0}; w.insert(w.end(), b.begin(), b.end()); return w; }},
        {"IMA ADPCM fmt chunk has no samples-per-block field", [&] { Fmt f = ima; f.extension = -1; auto w = Wave(f, imaBlock); return w; }},
        {"IMA ADPCM fmt extension is too short", [&] { Fmt f = ima; f.extension = 0; return Wave(f, imaBlock); }},
        {"WAVE has no fmt chunk", [&] { tBytes b = {'W', 'A', 'V', 'E'}; Chunk(b, "data", {0, 0}); tBytes w = {'R', 'I', 'F', 'F', 0, 0, 0, 0}; w.insert(w.end(), b.begin(), b.end()); return w; }},
        {"WAVE has no data chunk", [&] { tBytes b = {'W', 'A', 'V', 'E'}; Chunk(b, "fmt ", FmtBody(pcm)); tBytes w = {'R', 'I', 'F', 'F', 0, 0, 0, 0}; w.insert(w.end(), b.begin(), b.end()); return w; }},
        {"frequency must be 44100 but was 22050", [&] { Fmt f = pcm; f.rate = 22050; return Wave(f, {0, 0, 0, 0}); }},
        {"Invalid PCM audio format 24-bit 2 channels.", [&] { Fmt f = pcm; f.bits = 24; return Wave(f, {0, 0, 0, 0, 0, 0}); }},
        {"WAVE PCM data ends inside a sample", [&] { return Wave(pcm, {0, 0, 0, 0, 0, 0}); }},
        {"WAVE format 3 is not supported", [&] { Fmt f = pcm; f.format = 3; return Wave(f, {0, 0, 0, 0}); }},
        {"IMA ADPCM needs 1 or 2 channels, not 3", [&] { Fmt f = ima; f.channels = 3; return Wave(f, imaBlock); }},
        {"IMA ADPCM needs 4 bits per sample, not 3", [&] { Fmt f = ima; f.bits = 3; return Wave(f, imaBlock); }},
        {"IMA ADPCM block is smaller than its channel headers", [&] { Fmt f = ima; f.blockAlign = 3; return Wave(f, tBytes(3, 0)); }},
        {"stereo IMA ADPCM payload is not grouped in four-byte runs", [&] { Fmt f = ima; f.channels = 2, f.blockAlign = 36; return Wave(f, imaBlock); }},
        {"IMA ADPCM block says 64 samples but holds 65", [&] { Fmt f = ima; f.samplesPerBlock = 64; return Wave(f, imaBlock); }},
        {"IMA ADPCM data ends inside a block", [&] { return Wave(ima, tBytes(40, 0)); }},
        {"IMA ADPCM fact count exceeds the block data", [&] { return Wave(ima, imaBlock, 66); }},
        {"IMA ADPCM step index 89 is out of range", [&] { tBytes b = imaBlock; b[2] = 89; return Wave(ima, b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        tBytes file = c.make();
        // Compares the whole text, so a file refused for another reason than the one meant fails
        // the case.
        EXPECT_EQ(ErrorOf([&] { Load(file); }), c.want);
    }
}

}  // namespace
