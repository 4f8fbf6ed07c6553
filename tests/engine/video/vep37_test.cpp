#include "engine/video/vep37.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/velz4.h"
#include "support/testmachine.h"
#include "tools/p37encoder.h"

using testing_support::TestMachine;
using testing_support::ErrorOf;

namespace {

// A picture with the regions a track map has: flat areas, gradients, fine and coarse noise,
// and alpha that changes.
std::unique_ptr<tPage> TrackLike(int w, int h, uint32_t seed) {
    auto p = tPage::CreateSize(w, h, false);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            seed = seed * 1664525u + 1013904223u;
            uint32_t n = seed >> 8;
            int region = (x / 7 + y / 5) % 4;
            RGBA c;
            if (region == 0)
                c = MakeRGBA(40, 120, 30, 255);
            else if (region == 1)
                c = MakeRGBA(x * 3, y * 2, (x + y) & 255, 255);
            else if (region == 2)
                c = MakeRGBA(100 + (n & 7), 90 + ((n >> 3) & 7), 80 + ((n >> 6) & 7), 255);
            else
                c = MakeRGBA(n & 255, (n >> 8) & 255, (n >> 16) & 255, (n >> 4) & 255);
            p->Row(y)[x] = RGBAToLongWord(c);
        }
    return p;
}

std::unique_ptr<tMemoryStream> StreamOf(const tBytes& b) {
    auto s = std::make_unique<tMemoryStream>();
    s->Write(b.data(), static_cast<uint32_t>(b.size()));
    s->Seek(0);
    return s;
}

struct tFlat {
    std::string tag = "LP37";
    uint32_t width = 4, height = 4, bpp = 32, minor = 7, major = 0, patches = 1, data = 0, colourSpace = 0;
    tBytes payload = {0};
};

tBytes FlatFile(const tFlat& f) {
    tBytes out(f.tag.begin(), f.tag.end());
    AppendLE(out, f.width, 2);
    AppendLE(out, f.height, 2);
    AppendLE(out, f.bpp, 2);
    out.push_back(static_cast<uint8_t>(f.minor));
    out.push_back(static_cast<uint8_t>(f.major));
    AppendLE(out, f.patches, 4);
    AppendLE(out, f.data, 4);
    AppendLE(out, static_cast<uint32_t>(f.payload.size()), 4);
    AppendLE(out, f.colourSpace, 2);
    AppendLE(out, 0, 6);
    out.insert(out.end(), f.payload.begin(), f.payload.end());
    return out;
}

struct tChunked {
    uint32_t major = 0, minor = 9, width = 8, height = 8, bpp = 32, patches = 4, data = 0;
    uint32_t headerBytes = 20;
    bool withD = true;
    bool cutShort = false;  // a last chunk that claims more bytes than the file has
};

tBytes ChunkFile(const tChunked& c) {
    tBytes out = {'L', 'P', '3', '7'};
    tBytes h;
    AppendLE(h, c.major, 2);
    AppendLE(h, c.minor, 2);
    AppendLE(h, c.width, 2);
    AppendLE(h, c.height, 2);
    AppendLE(h, c.bpp, 2);
    AppendLE(h, 0, 2);
    AppendLE(h, c.patches, 4);
    AppendLE(h, c.data, 4);
    h.resize(c.headerBytes);
    AppendLE(out, 'H' | c.headerBytes << 8, 4);
    out.insert(out.end(), h.begin(), h.end());
    while (out.size() % 4) out.push_back(0);
    AppendLE(out, 'M' | 4 << 8, 4);
    AppendLE(out, 0x0A623D61, 4);  // "a=b\n"
    if (c.withD) {
        AppendLE(out, 'D' | 1 << 8, 4);
        AppendLE(out, 0, 4);
    }
    if (c.cutShort) AppendLE(out, 'X' | 100 << 8, 4);
    return out;
}

// The pixels a 32-bit page should hold after decoding what was encoded from it.
uint32_t Expected(uint32_t v, int bpp) { return bpp == 24 ? v | 0xFF000000u : v; }

// Encoder then decoder give back the exact pixels, for every profile and for sizes that are and
// are not whole patches.
TEST(P37, EveryProfileRoundTrips) {
    TestMachine tm;
    struct Case {
        uint8_t minor;
        uint16_t bpp;
        uint8_t colourSpace;
    };
    const Case cases[] = {{7, 8, 0},  {7, 24, 0}, {7, 32, 0}, {8, 8, 0},  {9, 8, 0},
                          {9, 16, 0}, {9, 24, 0}, {9, 32, 0}, {9, 32, 1}, {7, 32, 2}};
    const int sizes[][2] = {{10, 10}, {16, 8}, {1, 1}, {37, 5}, {0, 0}, {0, 9}, {7, 0}, {64, 33}};
    int file = 0;
    for (const Case& c : cases)
        for (const auto& sz : sizes) {
            SCOPED_TRACE(testing::Message() << "0." << int(c.minor) << " " << c.bpp << " bpp, space "
                                            << int(c.colourSpace) << ", " << sz[0] << "x" << sz[1]);
            int w = sz[0], h = sz[1];
            auto picture = TrackLike(w, h, 17u + w * 31u + h);
            tP37EncodeOptions o;
            o.minorVersion = c.minor;
            o.colourSpace = c.colourSpace;
            tBytes bytes;
            std::vector<uint16_t> words(size_t(w) * h);
            auto bytePage = tPage8::Create(w, h);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) bytePage->Row(y)[x] = static_cast<uint8_t>(picture->Row(y)[x] >> 8);
            if (c.bpp == 8) {
                bytes = EncodeP37(*bytePage, o);
            } else if (c.bpp == 16) {
                for (int i = 0; i < w * h; i++) words[i] = static_cast<uint16_t>(picture->pixels[i] * 2654435761u >> 13);
                auto p16 = tPage16::CreateBorrow(w, h, words.data());
                bytes = EncodeP37(*p16, o);
            } else {
                bytes = EncodeP37(*picture, c.bpp, o);
            }
            auto sp = StreamOf(bytes); tMemoryStream& s = *sp;
            tP37Header info = ReadP37Info(s);
            EXPECT_EQ(s.Position(), 0u);
            EXPECT_EQ(info.width, w);
            EXPECT_EQ(info.bitsPerPixel, c.bpp);
            EXPECT_EQ(info.minorVersion, c.minor);

            if (c.bpp == 16) {
                auto out = DecodeP37Page16(s);
                ASSERT_EQ(out->width, w);
                ASSERT_EQ(out->height, h);
                for (int y = 0; y < h && w > 0; y++)
                    ASSERT_EQ(std::memcmp(out->Row(y), words.data() + y * w, size_t(w) * 2), 0) << "row " << y;
                continue;
            }
            std::string name = "pic" + std::to_string(file++) + ".p37";
            tm.folder.Write(name, std::string(bytes.begin(), bytes.end()));
            auto page = LoadP37File(name);
            ASSERT_EQ(page->width, w);
            ASSERT_EQ(page->height, h);
            EXPECT_EQ(page->colourSpace, 0);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    uint32_t want = c.bpp == 8 ? 0xFF000000u | bytePage->Row(y)[x] * 0x010101u
                                               : Expected(picture->Row(y)[x], c.bpp);
                    ASSERT_EQ(page->Row(y)[x], want) << x << "," << y;
                }
            // The byte decoder: the file's bytes, or a chosen channel of a deeper file.
            auto layer = LoadP37Page8File(name, c.bpp == 8 ? -1 : 2);
            ASSERT_EQ(layer->width, w);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    uint8_t want = c.bpp == 8 ? bytePage->Row(y)[x] : static_cast<uint8_t>(picture->Row(y)[x] >> 16);
                    ASSERT_EQ(layer->Row(y)[x], want) << x << "," << y;
                }
        }
}

// 10 x 10 at 0.7 is coded as 3 x 3 patches of 4 x 4 (12 x 12) and cropped back.
TEST(P37, PaddedPatchesAreCropped) {
    TestMachine tm;
    auto picture = TrackLike(10, 10, 5);
    tP37EncodeOptions o;
    o.minorVersion = 7;
    tBytes bytes = EncodeP37(*picture, 32, o);
    auto sp = StreamOf(bytes); tMemoryStream& s = *sp;
    tP37Header h = ReadP37Info(s);
    EXPECT_EQ(h.patchSize, 4);
    EXPECT_EQ(h.paddedWidth, 12);
    EXPECT_EQ(h.paddedHeight, 12);
    EXPECT_EQ(h.patchTableSize, 9u);
    EXPECT_EQ(h.compressedSize, bytes.size() - 32);
    auto page = DecodeP37Page(s);
    ASSERT_EQ(page->width, 10);
    ASSERT_EQ(page->height, 10);
    EXPECT_EQ(std::memcmp(page->pixels, picture->pixels, 10 * 10 * 4), 0);
}

// Step decoding with a budget of one row of patches a step gives the same page as one decode.
TEST(P37, StepDecodingMatchesWholeDecode) {
    TestMachine tm;
    auto picture = TrackLike(45, 70, 9);
    tP37EncodeOptions o;
    for (uint8_t minor : {7, 9}) {
        o.minorVersion = minor;
        tBytes bytes = EncodeP37(*picture, 32, o);
        auto wholep = StreamOf(bytes); tMemoryStream& whole = *wholep;
        auto once = DecodeP37Page(whole);

        auto sp = StreamOf(bytes); tMemoryStream& s = *sp;
        tP37PageDecoder d(s);
        EXPECT_EQ(ErrorOf([&] { d.CheckFinished(); }), "Image decode is not finished");
        EXPECT_FLOAT_EQ(d.Progress(), 0);
        int steps = 0;
        float last = -1;
        while (!d.Step(0)) {
            steps++;
            EXPECT_GT(d.Progress(), last);
            EXPECT_LT(d.Progress(), 1);
            last = d.Progress();
        }
        EXPECT_EQ(steps + 1, 72 / 4);  // one row of 4 x 4 patches a step
        EXPECT_TRUE(d.IsFinished());
        EXPECT_FLOAT_EQ(d.Progress(), 1);
        auto stepped = d.CheckFinished();
        ASSERT_TRUE(stepped);
        ASSERT_EQ(stepped->width, 45);
        EXPECT_EQ(std::memcmp(stepped->pixels, once->pixels, 45 * 70 * 4), 0);
    }
    // The byte decoder steps the 8x8 byte patches the same way.
    auto layer = tPage8::Create(45, 70);
    for (int y = 0; y < 70; y++)
        for (int x = 0; x < 45; x++) layer->Row(y)[x] = static_cast<uint8_t>(picture->Row(y)[x]);
    o.minorVersion = 8;
    tBytes bytes = EncodeP37(*layer, o);
    auto sp = StreamOf(bytes); tMemoryStream& s = *sp;
    tP37Page8Decoder d8(s);
    int steps = 1;
    while (!d8.Step(0)) steps++;
    EXPECT_EQ(steps, 72 / 8);
    auto out = d8.CheckFinished();
    for (int y = 0; y < 70; y++) ASSERT_EQ(std::memcmp(out->Row(y), layer->Row(y), 45), 0);
}

// Each refusal gives its message.
TEST(P37, RefusalsTable) {
    TestMachine tm;
    auto small = TrackLike(8, 8, 1);
    tP37EncodeOptions o9;
    auto p16 = tPage16::Create(8, 8);
    tBytes file16 = EncodeP37(*p16, o9);
    tBytes file32 = EncodeP37(*small, 32, o9);
    tFlat v06;
    v06.minor = 6;
    tFlat v17;
    v17.major = 1;
    tFlat v05;
    v05.minor = 5;
    tFlat badTag;
    badTag.tag = "LP38";
    tFlat depth12;
    depth12.bpp = 12;
    tFlat v08deep;
    v08deep.minor = 8;
    tFlat v07wide;
    v07wide.bpp = 16;
    tFlat wide;
    wide.width = 16385;
    tFlat tall;
    tall.height = 16385;
    tFlat patches;
    patches.patches = 262145;
    tFlat data;
    data.data = 16777217;
    tFlat cutPayload;
    cutPayload.payload = {1, 2, 3};
    tBytes truncated = FlatFile(cutPayload);
    truncated.resize(truncated.size() - 2);
    tChunked noD;
    noD.withD = false;
    tChunked noDCut = noD;
    noDCut.cutShort = true;
    tChunked v19;
    v19.major = 1;
    tChunked shortH;
    shortH.headerBytes = 12;
    tChunked huge;
    huge.width = 16000;
    huge.height = 16000;

    auto page32 = [](const tBytes& b) { return [b] { auto sp = StreamOf(b); tMemoryStream& s = *sp; DecodeP37Page(s); }; };
    struct Case {
        const char* what;
        std::function<void()> run;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"0.6", page32(FlatFile(v06)), "P37 version 0.6 is deprecated, and read only by a -dP37_LEGACY build"},
        {"1.7", page32(FlatFile(v17)), "P37 version 1.7, this build reads 0.6 to 0.9"},
        {"0.5", page32(FlatFile(v05)), "P37 version 0.5, this build reads 0.6 to 0.9"},
        {"chunked 1.9", page32(ChunkFile(v19)), "P37 version 1.9, this build reads 0.9"},
        {"bad tag", page32(FlatFile(badTag)), "Not a p37 file."},
        {"too short", page32(tBytes{'L', 'P'}), "Not a p37 file."},
        {"bad depth", page32(FlatFile(depth12)), "Invalid BitPerPixel 12"},
        {"0.8 at 32 bpp", page32(FlatFile(v08deep)), "P37 version 0.8 is 8 bpp only, this file is 32 bpp"},
        {"0.7 at 16 bpp", page32(FlatFile(v07wide)), "P37 version 0.7 does not carry 16 bpp"},
        {"width", page32(FlatFile(wide)), "Image width too large (16388 > 16k)"},
        {"height", page32(FlatFile(tall)), "Image height too large (16388 > 16k)"},
        {"patches", page32(FlatFile(patches)), "Image patches too large (262145 > 256k)"},
        {"data", page32(FlatFile(data)), "Image size too large (16777217 > 16MB)"},
        {"payload cut short", page32(truncated), "P37 data is cut short: 1 of 3 bytes"},
        {"no D, complete", page32(ChunkFile(noD)), "File has no D chunk"},
        {"no D, cut short", page32(ChunkFile(noDCut)), "File is cut short before its D chunk"},
        {"short H chunk", page32(ChunkFile(shortH)), "P37 header chunk is 12 bytes, not 20"},
        {"16 bpp as a 32-bit page", page32(file16), "P37 is 16 bpp; use the 16-bit decoder"},
        {"16 bpp through the step decoder",
         [&] {
             auto sp = StreamOf(file16); tMemoryStream& s = *sp;
             tP37PageDecoder d(s);
             d.Step(100);
         },
         "P37 is 16 bpp, which decodeP37_16 reads"},
        {"32 bpp through the 16-bit decoder", [&] { auto sp = StreamOf(file32); tMemoryStream& s = *sp; DecodeP37Page16(s); },
         "P37 is 32 bpp, decodeP37_16 reads 16 bpp only"},
        {"16 bpp as bytes", [&] { auto sp = StreamOf(file16); tMemoryStream& s = *sp; DecodeP37Page8(s, 1); },
         "P37 is 16 bpp, decodeP37_8 reads 8 bpp only"},
        {"32 bpp as bytes, no channel", [&] { auto sp = StreamOf(file32); tMemoryStream& s = *sp; DecodeP37Page8(s); },
         "P37 byte decode requires 8 bpp or an explicit colour channel"},
        {"channel 4", [&] { auto sp = StreamOf(file32); tMemoryStream& s = *sp; DecodeP37Page8(s, 4); },
         "P37 colour channel must be 0..3"},
        // Refused before anything is allocated (the free count is what the heap has then).
        {"a page too big for memory", page32(ChunkFile(huge)),
         "A 16000x16000 P37 picture needs 2048000016 bytes to decode and "},
    };
    for (const Case& c : cases) {
        std::string got = ErrorOf(c.run);
        if (c.message.back() == ' ') got = got.substr(0, c.message.size());
        EXPECT_EQ(got, c.message) << c.what;
    }
}

TEST(P37, TargetsAndMeta) {
    TestMachine tm;
    auto picture = TrackLike(10, 6, 3);
    tMeta meta;
    meta.Set("track", "dunes");
    tP37EncodeOptions o;
    o.meta = &meta;
    tBytes bytes = EncodeP37(*picture, 32, o);

    // A reference large enough gets the picture at its top left; the rest stays.
    std::vector<uint32_t> memory(12 * 8, 0x12345678u);
    auto ref = tPage::CreateBorrow(12, 8, memory.data());
    auto sp = StreamOf(bytes); tMemoryStream& s = *sp;
    tMeta got;
    DecodeP37Page(s, *ref, &got);
    EXPECT_EQ(got.Get("track"), "dunes");
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 12; x++)
            EXPECT_EQ(memory[y * 12 + x], x < 10 && y < 6 ? picture->Row(y)[x] : 0x12345678u) << x << "," << y;

    auto tooSmall = tPage::CreateBorrow(8, 8, memory.data());
    auto s2p = StreamOf(bytes); tMemoryStream& s2 = *s2p;
    EXPECT_EQ(ErrorOf([&] { DecodeP37Page(s2, *tooSmall); }), "A 10x6 picture does not fit a 8x8 reference");
    auto owned = tPage::CreateCleared(10, 6);
    auto s3p = StreamOf(bytes); tMemoryStream& s3 = *s3p;
    EXPECT_EQ(ErrorOf([&] { DecodeP37Page(s3, *owned); }), "Image decoder target must be empty, or a reference");
    auto bytesPage = tPage8::Create(2, 2);
    auto s4p = StreamOf(bytes); tMemoryStream& s4 = *s4p;
    EXPECT_EQ(ErrorOf([&] { DecodeP37Page8(s4, *bytesPage, 0); }), "Image decoder target must be empty");

    // A caller's empty page is filled in place; the decoder keeps nothing to hand over.
    tPage empty;
    auto s5p = StreamOf(bytes); tMemoryStream& s5 = *s5p;
    tP37PageDecoder d(s5, &empty);
    while (!d.Step(2147483647)) {
    }
    EXPECT_EQ(d.CheckFinished(), nullptr);
    EXPECT_EQ(std::memcmp(empty.pixels, picture->pixels, 10 * 6 * 4), 0);

    tm.folder.Write("head.p37", std::string(bytes.begin(), bytes.end()));
    tP37Header h = LoadP37Header("head.p37");
    EXPECT_EQ(h.width, 10);
    EXPECT_EQ(h.paddedWidth, 16);
    EXPECT_EQ(h.patchTableSize, 4u * 2u);
}

// Damaged files raise an error and never read outside their data: cut at every length and with
// bytes changed at random, in both kinds of file (the sanitizer build watches the reads).
TEST(P37, DamagedFilesRaise) {
    TestMachine tm;
    auto picture = TrackLike(96, 40, 11);  // data past the fast path's margin
    for (uint8_t minor : {7, 9}) {
        tP37EncodeOptions o;
        o.minorVersion = minor;
        const tBytes good = EncodeP37(*picture, 32, o);
        for (size_t cut = 0; cut < good.size(); cut += 13) {
            tBytes b(good.begin(), good.begin() + cut);
            EXPECT_THROW({ auto sp = StreamOf(b); tMemoryStream& s = *sp; DecodeP37Page(s); }, Exception) << cut;
        }
        uint32_t seed = 77;
        int raised = 0;
        for (int round = 0; round < 400; round++) {
            tBytes b = good;
            for (int k = 0; k < 3; k++) {
                seed = seed * 1664525u + 1013904223u;
                size_t at = 8 + (seed >> 8) % (b.size() - 8);
                b[at] = static_cast<uint8_t>(b[at] ^ (1u << (seed >> 29)));
            }
            try {
                auto sp = StreamOf(b); tMemoryStream& s = *sp;
                auto page = DecodeP37Page(s);
                EXPECT_LE(size_t(page->width) * page->height, 96u * 40u * 4u);
            } catch (const Exception&) {
                raised++;
            }
        }
        EXPECT_GT(raised, 0);
    }
    // The bit stream itself short of its patches: a valid block of fewer bytes than the header says.
    tBytes stream(40, 0xFF);
    tBytes packed;
    LZ4CompressBlock(stream, LZ4DefaultConfig(), packed);
    tFlat f;
    f.data = 40;
    f.width = 16;
    f.height = 16;
    f.patches = 16;
    f.payload = packed;
    tBytes bad = FlatFile(f);
    EXPECT_THROW({ auto sp = StreamOf(bad); tMemoryStream& s = *sp; DecodeP37Page(s); }, Exception);
}

}  // namespace
