/*
 * Checks the LA37 sound reader against streams made by the project's encoder and against frames
 * written bit by bit. Generated signals are encoded, decoded and compared, either exactly or by
 * their signal-to-noise ratio. Hand-made payloads are wrapped as one-frame streams to pin down the
 * arithmetic of a single coding. Damaged copies of a good stream must give exact messages, some on
 * opening and some on reading a frame. A reader has to be opened before it can read or seek, and a
 * whole sound is decoded by beginning it, stepping until done and then taking it.
 */
#include "engine/sound/vea37.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/core/vebits.h"
#include "engine/core/vedebug.h"
#include "support/testmachine.h"
#include "tools/bitencoder.h"
#include "tools/la37encoder.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

// The left channel is a 440 Hz sine with a little noise, the right a clean 660 Hz sine at 0.6 of
// the amplitude. The noise reaches 2.5% of the amplitude, so 20000 peaks near 20500. An amplitude
// above about 31900 could overflow the 16-bit cast.
std::vector<int16_t> Tone(uint32_t frames, int channels, double amplitude, uint32_t seed = 7) {
    std::vector<int16_t> v(size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; i++) {
        // The product wraps at 32 bits, and the fixed seed gives the same noise on every run. The
        // upper 24 bits are used because the low bits of such a generator repeat quickly.
        seed = seed * 1664525u + 1013904223u;
        double noise = ((seed >> 8) / double(1 << 24) - 0.5) * amplitude * 0.05;
        double t = i / 44100.0;
        v[size_t(i) * channels] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * 440 * t) + noise));
        if (channels == 2)
            v[size_t(i) * channels + 1] = static_cast<int16_t>(std::lround(amplitude * 0.6 * std::sin(2 * M_PI * 660 * t)));
    }
    return v;
}

// What a decoded sound gave, copied out so that it outlives the reader and its stream. The samples
// are interleaved when there are two channels.
struct Decoded {
    std::vector<int16_t> samples;
    uint32_t frames = 0;
    uint8_t format = 0;
    uint64_t lpcChunks = 0;
};

// Decodes a whole file in small steps, so work split over several calls is tested as well. The
// stream uses the file's bytes in place, so they must stay alive until the reader is done; the
// cast is there only because the stream takes a non-const pointer.
Decoded Decode(const tBytes& file, int steps = 3) {
    tMemoryStream s(const_cast<uint8_t*>(file.data()), static_cast<uint32_t>(file.size()));
    tLA37Reader r;
    r.OpenBorrowed(s, "test");
    r.BeginSound("test");
    while (!r.DecodeSteps(steps)) {
    }
    Decoded d;
    d.lpcChunks = r.lpcChunkCount;
    auto sound = r.TakeSound();
    d.frames = sound->frames;
    d.format = sound->format;
    auto* p = reinterpret_cast<int16_t*>(sound->data);
    // The size in bytes halved is the count of 16-bit values over both channels, not the count of
    // frames. They are copied before the sound is freed on return.
    d.samples.assign(p, p + sound->SizeBytes() / 2);
    return d;
}

// Ten times the log of signal power over error power: 35 dB means the error has about 1/3200 of
// the power. The length comes from a, so b must be at least as long. The error is held at 1 or
// more, which keeps an exact match from dividing by zero.
double SignalToNoiseDb(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    double sig = 0, err = 0;
    for (size_t i = 0; i < a.size(); i++) {
        sig += double(a[i]) * a[i];
        err += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    return 10 * std::log10(sig / std::max(err, 1.0));
}

TEST(LA37, EncodedSoundsDecodeInEveryCoding) {
    TestMachine tm;
    struct Case {
        const char* name;
        int channels;
        tLA37EncodeOptions options;
        uint8_t format;
        double leastSnrDb;
    };
    // These codings lose detail at this amplitude, so each has a least ratio instead of an exact
    // match. Companded delta is allowed 10 dB more noise than the predictive cases.
    const Case cases[] = {
        {"predictive stereo", 2, {8, cmPredictive, true}, sfStereo16, 35},
        {"predictive mono", 1, {7, cmPredictive, true}, sfMono16, 35},
        {"predictive without filter", 2, {8, cmPredictive, false}, sfStereo16, 35},
        {"companded delta", 2, {6, cmCompandedDelta, true}, sfStereo16, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 5000 samples take four full frames of 1024 and a last one of 904, so the sound must be
        // cut to its true length.
        auto input = Tone(5000, c.channels, 20000);
        Decoded d = Decode(EncodeLA37(input.data(), 5000, c.channels, c.options));
        EXPECT_EQ(d.frames, 5000u);
        EXPECT_EQ(d.format, c.format);
        // Stops the test on a wrong length, because the ratio below would otherwise read past the
        // shorter vector.
        ASSERT_EQ(d.samples.size(), input.size());
        EXPECT_GT(SignalToNoiseDb(input, d.samples), c.leastSnrDb);
    }
}

TEST(LA37, SmallSignalsComeBackExactlyAndTheFilterIsUsed) {
    TestMachine tm;
    std::vector<int16_t> input(3000);
    // Peaks of 100 are small enough to come back without loss. The count of filtered chunks is
    // checked too, since matching samples alone would not show that the filter had taken part.
    for (size_t i = 0; i < input.size(); i++) input[i] = static_cast<int16_t>(std::lround(100 * std::sin(i * 0.9)));
    Decoded d = Decode(EncodeLA37(input.data(), 3000, 1));
    EXPECT_EQ(d.samples, input);
    EXPECT_GT(d.lpcChunks, 0u);
}

TEST(LA37, FrameBoundariesAndReadingPastTheEnd) {
    TestMachine tm;
    // 1024 samples just fill one frame, and one more needs a second frame that is nearly empty.
    for (uint32_t frames : {1024u, 1025u}) {
        SCOPED_TRACE(frames);
        std::vector<int16_t> input(frames, 64);
        tBytes file = EncodeLA37(input.data(), frames, 1);
        tMemoryStream s(file.data(), static_cast<uint32_t>(file.size()));
        tLA37Reader r;
        r.OpenBorrowed(s, "edge");
        EXPECT_EQ(r.FrameCount(), frames == 1024 ? 1u : 2u);
        // Filled with 1 so that a zero found later must have been written by the reader. It has
        // room for 1024 samples on two sides.
        std::vector<int16_t> out(2048, 1);
        r.ReadFrame(out.data(), true);
        EXPECT_EQ(out[1023], 64);
        if (frames == 1025) {
            r.ReadFrame(out.data(), true);
            EXPECT_EQ(out[0], 64);
            EXPECT_EQ(out[1], 0);  // the last frame holds one sample
        }
        // Reading past the end is not an error. The whole buffer, both sides of it, is cleared of
        // the samples left by earlier reads.
        r.ReadFrame(out.data(), false);  // past the last frame: silence
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }));
        // The reader is past its end here, and seeking to frame 0 has to make it usable again.
        r.SeekFrame(0);
        r.ReadFrameInto(out.data());
        EXPECT_EQ(out[0], 64);
        EXPECT_EQ(out[1], 64);  // one-slot mono on both sides
    }
}

// A one-frame stream around a hand-made payload.
tBytes OneFrame(uint8_t frameType, uint8_t mode, const tBitWriter& payload, uint8_t b6 = 0, uint8_t b7 = 0) {
    // Encoding one silent sample supplies a valid header and a directory of one 4-byte entry. The
    // encoder's own frame is cut off after these and replaced. The new frame header starts with
    // 321, low byte first (0x41, 0x01), followed by the payload size, the frame type and the
    // reserved bytes.
    std::vector<int16_t> one(2, 0);
    tLA37EncodeOptions o;
    o.mode = mode;
    tBytes file = EncodeLA37(one.data(), 1, frameType == ftOneSlotMono ? 1 : 2, o);
    file.resize(kLA37HeaderBytes + 4);
    file.insert(file.end(), {0x41, 0x01, 0, 0, frameType, 0, b6, b7});
    const tBytes& p = payload.Bytes();
    // The size counts the payload without the 8-byte frame header, low byte first, so a payload
    // must stay below 65536 bytes.
    file[kLA37HeaderBytes + 4 + 2] = static_cast<uint8_t>(p.size());
    file[kLA37HeaderBytes + 4 + 3] = static_cast<uint8_t>(p.size() >> 8);
    file.insert(file.end(), p.begin(), p.end());
    return file;
}

// Opens the stream and reads only its first frame. The mono flag has to suit the stream, as a mono
// read of a stereo stream is refused.
std::vector<int16_t> FirstFrame(const tBytes& file, bool mono) {
    tMemoryStream s(const_cast<uint8_t*>(file.data()), static_cast<uint32_t>(file.size()));
    tLA37Reader r;
    r.OpenBorrowed(s, "hand");
    std::vector<int16_t> out(2048);
    r.ReadFrame(out.data(), mono);
    return out;
}

void ZeroBlocks8(tBitWriter& w, int n) {
    uint8_t zeros[kLA37ChunkSize] = {};
    for (int i = 0; i < n; i++) EncodeBlock(w, zeros, kLA37ChunkSize, kAllBitModes, true);
}

TEST(LA37, CompandedDeltaWrapsBeforeExpanding) {
    TestMachine tm;
    tBitWriter w;
    w.Put(254, 8);  // a = 127
    w.Put(0, 8);    // b = 0
    uint16_t deltas[kLA37ChunkSize] = {1};
    uint16_t zeros[kLA37ChunkSize] = {};
    EncodeBlock16(w, deltas, kLA37ChunkSize, kAllBitModes, true);
    // One block with the delta and seven of zeros, 256 values each, make 2048: a full frame of
    // 1024 samples on two channels.
    for (int i = 0; i < 7; i++) EncodeBlock16(w, zeros, kLA37ChunkSize, kAllBitModes, true);
    auto out = FirstFrame(OneFrame(ftStereo, cmCompandedDelta, w), false);
    // The two ends of the expansion table. The sum has to wrap as an 8-bit value before the
    // lookup, which turns the largest positive output into the largest negative one. Adding after
    // the lookup would leave it positive.
    EXPECT_EQ(LA37Expand(127), 2047);
    EXPECT_EQ(LA37Expand(-128), -2080);
    EXPECT_EQ(out[0], -2080);  // 127 + 1 is -128
    EXPECT_EQ(out[1], -2080);
}

TEST(LA37, TwelveBitCoefficientsAreSigned) {
    TestMachine tm;
    tBitWriter w;
    w.Put(1, 3);      // order 2
    w.Put(11, 4);     // filter shift
    w.Put(0x800, 12); // -2048: minus one
    w.Put(0, 12);
    w.Put(0, 4);      // chunk shift
    w.Put(4, 3);      // the filter
    // The shift of 11 makes -2048 a factor of -1, so each sample is its residual minus the sample
    // before. A single residual of 10 then gives 10, -10, 10. Read as unsigned, the coefficient
    // would be +1 and the output would stay at 10.
    uint8_t first[kLA37ChunkSize] = {10};
    EncodeBlock(w, first, kLA37ChunkSize, kAllBitModes, true);
    // The other three chunks bring the frame to 4 x 256 = 1024 samples. They do not select the
    // filter, and they carry 8 more bits that the filtered chunk does not have.
    for (int c = 1; c < 4; c++) {
        w.Put(0, 4);
        w.Put(0, 3);
        w.Put(0, 8);
        ZeroBlocks8(w, 1);
    }
    tBytes file = OneFrame(ftOneSlotMono, cmPredictive, w);
    // The stream says one sample; make it 1024 for this check.
    file[14] = 0x00, file[15] = 0x04;
    // The count had to be raised first: with one sample in the stream, the second and third would
    // come back as silence.
    auto out = FirstFrame(file, true);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], -10);
    EXPECT_EQ(out[2], 10);
}

TEST(LA37, DamagedStreamsGiveTheirErrors) {
    TestMachine tm;
    std::vector<int16_t> two(4000, 100);
    // 2000 stereo samples take two frames, so the directory is 8 bytes and the first frame header
    // starts 8 bytes after the stream header. The damage offsets below depend on this.
    const tBytes good = EncodeLA37(two.data(), 2000, 2);
    auto set16 = [](tBytes& b, size_t at, uint32_t v) { StoreLE16(b.data() + at, v); };
    auto set32 = [](tBytes& b, size_t at, uint32_t v) { StoreLE32(b.data() + at, v); };
    struct Case {
        const char* want;
        std::function<void(tBytes&)> damage;
        // False when opening must refuse the stream. True when the damage is inside a frame, which
        // is looked at only when that frame is read.
        bool onRead;
    };
    // Damage must pass the earlier checks to reach the one it names. For the oversized directory,
    // the sample count is raised to 70000 x 1024 along with the frame count; otherwise the
    // mismatch of the two would be reported first.
    const Case cases[] = {
        {"A37 \"bad\": not an LA37 file, tag is \"LA38\"", [](tBytes& b) { b[3] = '8'; }, false},
        {"A37 \"bad\": version 1.8, this build reads up to 0.9", [&](tBytes& b) { set16(b, 6, 1); }, false},
        {"A37 \"bad\": version 0.10, this build reads up to 0.9", [&](tBytes& b) { set16(b, 4, 10); }, false},
        {"A37 \"bad\": version 0.5 is older than 0.6, which this build no longer reads", [&](tBytes& b) { set16(b, 4, 5); }, false},
        {"Frame type 3 not supported", [](tBytes& b) { b[8] = 3; }, false},
        {"LA37: one-slot mono is a predictive (cmPredictive) frame type", [](tBytes& b) { b[8] = 2, b[9] = 2; }, false},
        {"A37 \"bad\": unsupported version/mode pair v0.6/3", [&](tBytes& b) { set16(b, 4, 6); }, false},
        {"A37 \"bad\": A37 v3 (transform) is read only by a -dA37_V3 build", [&](tBytes& b) { set16(b, 4, 9), b[9] = 4; }, false},
        {"Framesize must be 1024", [&](tBytes& b) { set16(b, 18, 512); }, false},
        {"Chunk size must be 256", [&](tBytes& b) { set16(b, 20, 128); }, false},
        {"LA37: empty stream", [&](tBytes& b) { set32(b, 14, 0); }, false},
        {"LA37: 2 frames, but 5000 samples take 5", [&](tBytes& b) { set32(b, 14, 5000); }, false},
        {"LA37: frame directory extends past the stream", [&](tBytes& b) { set32(b, 10, 70000), set32(b, 14, 70000u * 1024); }, false},
        {"Frame pointer 99999 is outside the stream.", [&](tBytes& b) { set32(b, 132, 99999); }, false},
        {"Expecting magic word 321, but found 322", [&](tBytes& b) { set16(b, kLA37HeaderBytes + 8, 322); }, true},
        {"LA37 predictive: reserved frame header fields must be 0", [](tBytes& b) { b[kLA37HeaderBytes + 8 + 5] = 1; }, true},
        {"LA37 predictive: frame type 2 in a type 0 stream", [](tBytes& b) { b[kLA37HeaderBytes + 8 + 4] = 2; }, true},
        {"LA37 predictive: reserved lpcOrder 7", [](tBytes& b) { b[kLA37HeaderBytes + 16] |= 7; }, true},
        {"LA37: frame 0 runs past the end of the stream", [&](tBytes& b) { set16(b, kLA37HeaderBytes + 10, 60000); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        tBytes bad = good;
        c.damage(bad);
        tMemoryStream s(bad.data(), static_cast<uint32_t>(bad.size()));
        tLA37Reader r;
        // ErrorOf gives the message, or an empty string when nothing was thrown. A reader that
        // failed to open is not read from.
        std::string open = ErrorOf([&] { r.OpenBorrowed(s, "bad"); });
        if (!c.onRead) {
            EXPECT_EQ(open, c.want);
            continue;
        }
        ASSERT_EQ(open, "");
        std::vector<int16_t> out(2048);
        EXPECT_EQ(ErrorOf([&] { r.ReadFrame(out.data(), false); }), c.want);
    }
}

TEST(LA37, MisuseOfTheReader) {
    TestMachine tm;
    std::vector<int16_t> v(2048, 5);
    tBytes file = EncodeLA37(v.data(), 1024, 2);
    tLA37Reader r;
    std::vector<int16_t> out(2048);
    // Both calls come before the stream is opened, and each has its own message.
    EXPECT_EQ(ErrorOf([&] { r.ReadFrame(out.data(), false); }), "Please call open on reader, before performing a readFrame");
    EXPECT_EQ(ErrorOf([&] { r.SeekFrame(0); }), "Can not seek on file, as it is not loaded");
    tMemoryStream s(file.data(), static_cast<uint32_t>(file.size()));
    r.OpenBorrowed(s, "x");
    // 1024 stereo samples make one frame, so 0 is the only valid index.
    EXPECT_EQ(ErrorOf([&] { r.SeekFrame(1); }), "Tried to seek to frame 1/1");
    EXPECT_EQ(ErrorOf([&] { r.ReadFrame(out.data(), true); }), "LA37: readFrameMono on a stereo stream");
}

TEST(LA37, FilesLoadThroughTheLoaderTable) {
    TestMachine tm;
    // Registers the format, so that LoadSoundFile can find its reader for the file.
    InitA37();
    std::vector<int16_t> v(600, 40);
    tBytes file = EncodeLA37(v.data(), 600, 1);
    tm.folder.Write("blip.a37", std::string(file.begin(), file.end()));
    auto sound = LoadSoundFile("blip.a37");
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->frames, 600u);
    EXPECT_EQ(sound->format, sfMono16);
    int16_t l, r;
    // The last sample of the sound. The stream's only frame has 1024 places, but the sound must
    // report and hold just 600.
    sound->GetFrame(599, l, r);
    EXPECT_EQ(l, 40);
    EXPECT_EQ(ErrorOf([] { LoadSoundFile("missing.a37"); }), "Could not open \"missing.a37\" for reading");
}

}  // namespace
