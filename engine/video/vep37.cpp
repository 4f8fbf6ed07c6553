#include "engine/video/vep37.h"

#include <emmintrin.h>

#include <cstring>
#include <vector>

#include "engine/core/vebits.h"
#include "engine/core/vedebug.h"
#include "engine/core/velz4.h"
#include "engine/core/veutils.h"
#include "platform/pc/runtime.h"

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;
// Zero bytes after the bit stream: a damaged patch runs into them, never past the buffer, and
// the check after each patch then refuses it.
constexpr uint32_t kSlack = 16;
// The cost model of the step decoder: pixels decoded per millisecond on the machine the game
// asks for.
constexpr double kPixelsPerMs = 10000.0;

double gPhaseSeconds[p37PhaseCount] = {};

struct tPhaseClock {
    tP37Phase phase;
    double start = GetSec();
    ~tPhaseClock() { gPhaseSeconds[phase] += GetSec() - start; }
};

// Byte-wise sum of two pixels, each byte modulo 256.
inline uint32_t AddBytes(uint32_t a, uint32_t b) {
    return (((a & 0x00FF00FFu) + (b & 0x00FF00FFu)) & 0x00FF00FFu) |
           (((a & 0xFF00FF00u) + (b & 0xFF00FF00u)) & 0xFF00FF00u);
}

// Where a file's header and payload are.
struct tP37Layout {
    tP37Header header;
    uint32_t payload = 0;  // stream position of the LZ4 block
};

// Checks 3 to 7 of the header, shared by both kinds of file.
void CheckHeader(tP37Header& h) {
    if (h.minorVersion == 6)
        RaiseValueErrorF("P37 version %d.%d is deprecated, and read only by a -dP37_LEGACY build",
                         {int32_t(h.majorVersion), int32_t(h.minorVersion)});
    uint16_t bpp = h.bitsPerPixel;
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) RaiseValueError("Invalid BitPerPixel " + IntToStr(bpp));
    if (h.minorVersion == 8 && bpp != 8)
        RaiseValueErrorF("P37 version %d.%d is 8 bpp only, this file is %d bpp",
                         {int32_t(h.majorVersion), int32_t(h.minorVersion), int32_t(bpp)});
    if (bpp == 16 && h.minorVersion != 9)
        RaiseValueErrorF("P37 version %d.%d does not carry 16 bpp", {int32_t(h.majorVersion), int32_t(h.minorVersion)});
    h.patchSize = h.minorVersion == 7 ? 4 : 8;
    uint32_t pw = (uint32_t(h.width) + h.patchSize - 1) / h.patchSize * h.patchSize;
    uint32_t ph = (uint32_t(h.height) + h.patchSize - 1) / h.patchSize * h.patchSize;
    if (pw > kP37MaxSide) RaiseValueErrorF("Image width too large (%d > 16k)", {pw});
    if (ph > kP37MaxSide) RaiseValueErrorF("Image height too large (%d > 16k)", {ph});
    if (h.patchTableSize > kP37MaxPatchTable) RaiseValueErrorF("Image patches too large (%d > 256k)", {h.patchTableSize});
    if (h.dataSize > kP37MaxData) RaiseValueErrorF("Image size too large (%d > 16MB)", {h.dataSize});
    h.paddedWidth = static_cast<uint16_t>(pw);
    h.paddedHeight = static_cast<uint16_t>(ph);
}

// Reads and checks the header at the stream's position; with findData, also walks a chunked
// file to its D chunk (reading M into meta on the way) and checks that the payload is there.
tP37Layout ReadLayout(tStream& s, bool findData, tMeta* meta) {
    tP37Layout out;
    tP37Header& h = out.header;
    uint32_t start = s.Position();
    uint32_t avail = s.Size() >= start ? s.Size() - start : 0;
    if (avail < 4) RaiseValueError("Not a p37 file.");
    char tag[4];
    s.Read(tag, 4);
    std::string t(tag, 4);
    if (t != "LP37" && t != "LC37") RaiseValueError("Not a p37 file.");
    if (avail < 11) RaiseValueError("P37 header is cut short");
    s.Seek(start + 10);
    if (s.ReadByte() == 9) {
        s.Seek(start);
        tChunkReader reader(s, 0, "LP37");
        reader.Find('H');
        if (reader.Length() < 20) RaiseValueErrorF("P37 header chunk is %d bytes, not %d", {reader.Length(), 20});
        uint8_t b[20];
        reader.Read(b, 20);
        uint16_t major = LoadLE16(b), minor = LoadLE16(b + 2);
        if (major != 0 || minor != 9)
            RaiseValueErrorF("P37 version %d.%d, this build reads %d.%d", {major, minor, 0, 9});
        h.majorVersion = 0;
        h.minorVersion = 9;
        h.width = LoadLE16(b + 4);
        h.height = LoadLE16(b + 6);
        h.bitsPerPixel = LoadLE16(b + 8);
        h.colourSpace = static_cast<uint8_t>(LoadLE16(b + 10));
        h.patchTableSize = LoadLE32(b + 12);
        h.dataSize = LoadLE32(b + 16);
        CheckHeader(h);
        if (findData) {
            bool found = false;
            while (reader.Next()) {
                if (reader.Id() == 'M' && meta) meta->ReadFromChunk(reader);
                if (reader.Id() == 'D') {
                    found = true;
                    break;
                }
            }
            if (!found) RaiseValueError(reader.CutShort() ? "File is cut short before its D chunk" : "File has no D chunk");
            h.compressedSize = reader.Length();
            out.payload = reader.DataStart();
        }
        return out;
    }
    if (avail < 32) RaiseValueError("P37 header is cut short");
    s.Seek(start + 4);  // past the tag
    h.width = s.ReadWord();
    h.height = s.ReadWord();
    h.bitsPerPixel = s.ReadWord();
    h.minorVersion = s.ReadByte();
    h.majorVersion = s.ReadByte();
    // The version decides what the rest of the header means.
    if (h.majorVersion != 0 || h.minorVersion < 6 || h.minorVersion > 9)
        RaiseValueErrorF("P37 version %d.%d, this build reads %d.%d to %d.%d",
                         {int32_t(h.majorVersion), int32_t(h.minorVersion), 0, 6, 0, 9});
    h.patchTableSize = s.ReadDWord();
    h.dataSize = s.ReadDWord();
    h.compressedSize = s.ReadDWord();
    h.colourSpace = s.ReadByte();
    CheckHeader(h);
    out.payload = start + 32;
    if (findData && h.compressedSize > avail - 32)
        RaiseValueErrorF("P37 data is cut short: %d of %d bytes", {avail - 32, h.compressedSize});
    return out;
}

enum tProfile : uint8_t { pfRGB, pfBytes, pfWords };

// The lanes of a row of four pixels for ReconstructRows, by the row's four mask bits (the
// first pixel in the top bit): above = the pixels that predict from above; seed = lane 0 when
// the first pixel predicts from the left; step1 = the pixels that add the one before them;
// step2 = those whose two before them both did.
struct tRowMasks {
    __m128i above, seed, step1, step2;
};
tRowMasks gRowMasks[16];
bool gTablesBuilt = false;

void BuildTables() {
    for (int n = 0; n < 16; n++) {
        int32_t above[4], step1[4], step2[4];
        for (int dx = 0; dx < 4; dx++) {
            bool fromAbove = (n >> (3 - dx)) & 1;
            above[dx] = fromAbove ? -1 : 0;
            step1[dx] = dx > 0 && !fromAbove ? -1 : 0;
        }
        for (int dx = 0; dx < 4; dx++) step2[dx] = dx > 1 && step1[dx] && step1[dx - 1] ? -1 : 0;
        tRowMasks& m = gRowMasks[n];
        m.above = _mm_setr_epi32(above[0], above[1], above[2], above[3]);
        m.seed = _mm_setr_epi32(above[0] ? 0 : -1, 0, 0, 0);
        m.step1 = _mm_setr_epi32(step1[0], step1[1], step1[2], step1[3]);
        m.step2 = _mm_setr_epi32(step2[0], step2[1], step2[2], step2[3]);
    }
    gTablesBuilt = true;
}

}  // namespace

void InitP37() {
    BuildTables();
    RegisterPictureLoader("p37", LoadP37File);
}

// The decoding machinery shared by every entry point: header, payload, the rows of patches and
// the work buffers they go into.
class tP37Core {
public:
    enum tOutput : uint8_t { outPage, outPage8, outPage16 };

    tP37Core(tStream& s, tMeta* m, tOutput o, int32_t ch) : stream(s), meta(m), output(o), channel(ch) {}

    // Header, the refusals of the caller's kind, the memory check; nothing is allocated before.
    void Begin(bool refuse16AsDecoder) {
        tPhaseClock clock{p37Header};
        if (!gTablesBuilt) BuildTables();
        if (output == outPage8 && (channel < -1 || channel > 3)) RaiseValueError("P37 colour channel must be 0..3");
        layout = ReadLayout(stream, true, meta);
        const tP37Header& h = layout.header;
        if (output == outPage && h.bitsPerPixel == 16)
            RaiseValueError(refuse16AsDecoder ? "P37 is 16 bpp, which decodeP37_16 reads"
                                              : "P37 is 16 bpp; use the 16-bit decoder");
        if (output == outPage16 && h.bitsPerPixel != 16)
            RaiseValueErrorF("P37 is %d bpp, decodeP37_16 reads 16 bpp only", {int32_t(h.bitsPerPixel)});
        if (output == outPage8) {
            if (h.bitsPerPixel == 16) RaiseValueErrorF("P37 is %d bpp, decodeP37_8 reads 8 bpp only", {int32_t(16)});
            if (channel < 0 && h.bitsPerPixel != 8)
                RaiseValueError("P37 byte decode requires 8 bpp or an explicit colour channel");
        }
        // The profile: 0.7 and the deep pictures of 0.9 in 4 x 4 patches of pixels; 0.8 and the
        // 8 bpp pictures of 0.9 in 8 x 8 bytes; 16 bpp in 8 x 8 words. A 0.9 picture is padded to
        // its 8-pixel patch size whatever its profile.
        if (h.bitsPerPixel == 16)
            profile = pfWords;
        else if (h.minorVersion == 8 || (h.minorVersion == 9 && h.bitsPerPixel == 8))
            profile = pfBytes;
        else
            profile = pfRGB;
        tile = profile == pfRGB ? 4 : 8;
        if (profile == pfRGB && h.bitsPerPixel >= 24 && h.colourSpace > 2) RaiseValueError("Invalid color space conversion");
        bytesPerPixel = h.bitsPerPixel / 8;
        rowsTotal = h.paddedHeight / tile;
        uint64_t padded = uint64_t(h.paddedWidth) * h.paddedHeight, size = uint64_t(h.width) * h.height;
        uint64_t need = uint64_t(h.dataSize) + kSlack;
        if (profile == pfRGB) need += padded * 4 + size * 4;  // the padded page, then its crop
        if (profile == pfBytes) need += padded + size * 4;
        if (profile == pfWords) need += padded * 2 + size * 2;
        uint64_t free = pc::HeapFreeBytes();
        if (need > free)
            RaiseValueErrorF("A %dx%d P37 picture needs %d bytes to decode and %d are free",
                             {int32_t(h.width), int32_t(h.height), need, free});
    }

    // The payload in one read, decompressed in one call, and the bit reader primed.
    void Load() {
        tPhaseClock clock{p37Decompress};
        const tP37Header& h = layout.header;
        data.reset(new uint8_t[h.dataSize + kSlack]);
        stream.Seek(layout.payload);
        const uint8_t* src = nullptr;
        std::unique_ptr<uint8_t[]> copy;
        if (stream.Memory() && stream.Size() - layout.payload >= h.compressedSize) {
            src = stream.Memory();
        } else {
            copy.reset(new uint8_t[h.compressedSize > 0 ? h.compressedSize : 1]);
            stream.Read(copy.get(), h.compressedSize);
            src = copy.get();
        }
        LZ4DecodeBlock(src, h.compressedSize, data.get(), h.dataSize, true);
        std::memset(data.get() + h.dataSize, 0, kSlack);
        bits = std::make_unique<tMemoryStream>(data.get(), h.dataSize + kSlack);
        reader.Init(*bits);
        // Every sample is written by its patch before anything reads it: no clearing.
        const size_t samples = size_t(h.paddedWidth) * h.paddedHeight;
        if (profile == pfBytes) bytes.reset(new uint8_t[samples > 0 ? samples : 1]);
        if (profile == pfWords) words.reset(new uint16_t[samples > 0 ? samples : 1]);
    }

    void DecodeRows(int32_t n) {
        tPhaseClock clock{p37Patches};
        const tP37Header& h = layout.header;
        for (int32_t r = 0; r < n && rowsDone < rowsTotal; r++, rowsDone++) {
            ConvertRows(rowsDone - 1);
            int32_t y0 = rowsDone * tile;
            for (int32_t x0 = 0; x0 < h.paddedWidth; x0 += tile) {
                if (profile == pfRGB)
                    RgbPatch(x0, y0);
                else if (profile == pfBytes)
                    BytePatch(x0, y0);
                else
                    WordPatch(x0, y0);
            }
        }
    }

    // Stored colour spaces become plain RGB a row of patches behind the decoding (the next row
    // still predicts from the last pixel row of the one before), while the rows are in cache.
    void ConvertRows(int32_t upTo) {
        const tP37Header& h = layout.header;
        if (profile != pfRGB || h.colourSpace == 0 || h.bitsPerPixel < 24) return;
        for (; rowsConverted < upTo; rowsConverted++)
            ConvertPixelsColourSpace(rgb->Row(rowsConverted * tile), size_t(rgb->width) * tile, h.colourSpace, 0);
    }

    // Rows of patches a budget allows, at least one.
    int32_t RowsFor(int32_t budgetMs) const {
        double cost = double(layout.header.paddedWidth) * tile / kPixelsPerMs;
        double rows = cost > 0 ? budgetMs / cost : rowsTotal;
        int32_t left = rowsTotal - rowsDone;
        if (rows >= left) return left;
        return rows < 1 ? 1 : static_cast<int32_t>(rows);
    }

    // The whole state machine: make the target, load, rows of patches, finish.
    bool Step(int32_t budgetMs, bool refuse16AsDecoder) {
        if (state == csDone) return true;
        if (state == csMake) {
            Begin(refuse16AsDecoder);
            Make();
            Load();
            state = csRows;
        }
        DecodeRows(RowsFor(budgetMs));
        if (rowsDone < rowsTotal) return false;
        Finish();
        state = csDone;
        return true;
    }

    enum tState : uint8_t { csMake, csRows, csDone };
    tState state = csMake;
    tPage* out32 = nullptr;
    tPage8* out8 = nullptr;
    std::unique_ptr<tPage16> out16;

    tStream& stream;
    tMeta* meta;
    tOutput output;
    int32_t channel;
    tP37Layout layout;
    tProfile profile = pfRGB;
    int32_t tile = 4;
    int32_t bytesPerPixel = 4;
    int32_t rowsTotal = 0;
    int32_t rowsDone = 0;
    int32_t rowsConverted = 0;
    // Where the RGB profile writes: a page of the padded size.
    tPage* rgb = nullptr;
    std::unique_ptr<uint8_t[]> bytes;
    std::unique_ptr<uint16_t[]> words;

private:
    void Make();
    void Finish();

    std::unique_ptr<tPage> work;

    // One block of 8-bit values at the cursor. While a whole block's worth of data lies ahead
    // the aligned fast path reads it; near the end the block reader does, which stops at the
    // data's end. Either way the next patch starts on the following byte boundary (the bits
    // left of a partly used byte are dropped), and a patch that ran past the data is refused.
    void Block(uint8_t* v, int32_t count) {
        const uint32_t dataSize = layout.header.dataSize;
        if (cursor > dataSize) RaiseValueError("P37 data ends inside a patch");
        if (dataSize - cursor >= kAlignedBlockMargin) {
            int64_t used = DecodeAlignedBlock(data.get() + cursor, v, count, true);
            cursor += static_cast<uint32_t>((used + 7) >> 3);
        } else {
            StartReader();
            reader.DecodeBlock(v, count, kAllBitModes, true);
            EndReader();
        }
        if (cursor > dataSize) RaiseValueError("P37 data ends inside a patch");
    }

    void StartReader() {
        bits->Seek(cursor);
        reader.bitsHeld = 0;
        reader.bitBuffer = 0;
    }

    void EndReader() { cursor = bits->Position() - static_cast<uint32_t>(reader.bitsHeld >> 3); }

    // 4 x 4 pixels: a predictor mask (top bit first: set = the pixel above, clear = the pixel to
    // the left, opaque black off the picture's first row or column), then residuals red, green,
    // blue, alpha per pixel, each byte added modulo 256.
    template <int C>
    static uint32_t Residual(const uint8_t* v, int k) {
        if constexpr (C == 4) {
            uint32_t w = LoadLE32(v + 4 * k);  // red, green, blue, alpha
            return (w & 0xFF00FF00u) | (w & 0xFFu) << 16 | ((w >> 16) & 0xFFu);
        } else if constexpr (C == 3) {
            return uint32_t(v[3 * k + 2]) | uint32_t(v[3 * k + 1]) << 8 | uint32_t(v[3 * k]) << 16;
        } else {
            return uint32_t(v[k]) * 0x010101u;
        }
    }

    // The neighbours stay in registers: the row above in up[], the pixel to the left in left.
    template <int C, bool Edge>
    void Reconstruct(uint32_t* base, int32_t pitch, uint32_t mask, const uint8_t* v, bool top, bool leftEdge) {
        uint32_t up[4];
        for (int dx = 0; dx < 4; dx++) up[dx] = Edge && top ? kOpaqueBlack : base[dx - pitch];
        for (int dy = 0; dy < 4; dy++) {
            uint32_t* row = base + dy * pitch;
            uint32_t left = Edge && leftEdge ? kOpaqueBlack : row[-1];
            for (int dx = 0; dx < 4; dx++) {
                int k = dy * 4 + dx;
                uint32_t pick = 0u - ((mask >> (15 - k)) & 1);
                uint32_t px = AddBytes((up[dx] & pick) | (left & ~pick), Residual<C>(v, k));
                row[dx] = px;
                up[dx] = px;
                left = px;
            }
        }
    }

    template <int C>
    void RgbPatchOf(uint32_t* base, int32_t pitch, uint32_t mask, const uint8_t* v, bool top, bool left) {
        if (top || left) {
            Reconstruct<C, true>(base, pitch, mask, v, top, left);
        } else if constexpr (C == 4) {
            ReconstructRows(base, pitch, mask, v);
        } else if constexpr (C == 3) {
            // Red, green and blue residuals with an alpha residual of 0, as the rows take them.
            uint8_t wide[64];
            for (int k = 0; k < 16; k++) {
                uint32_t w = uint32_t(v[3 * k]) | uint32_t(v[3 * k + 1]) << 8 | uint32_t(v[3 * k + 2]) << 16;
                std::memcpy(wide + 4 * k, &w, 4);
            }
            ReconstructRows(base, pitch, mask, wide);
        } else {
            Reconstruct<C, false>(base, pitch, mask, v, false, false);
        }
    }

    // The same sums for a 32 bpp patch inside the picture, a row of four pixels at a time: the
    // pixels that predict from above start a run, each pixel that predicts from the left adds to
    // the one before it, so a row is a segmented running sum of bytes, two doubling steps.
    static void ReconstructRows(uint32_t* base, int32_t pitch, uint32_t mask, const uint8_t* v) {
        __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base - pitch));
        const __m128i keep = _mm_set1_epi32(static_cast<int32_t>(0xFF00FF00u));
        const __m128i low = _mm_set1_epi32(0xFF);
        for (int dy = 0; dy < 4; dy++) {
            uint32_t* row = base + dy * pitch;
            const tRowMasks& m = gRowMasks[(mask >> (12 - 4 * dy)) & 15];
            // Residuals red, green, blue, alpha to pixels blue, green, red, alpha.
            __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 16 * dy));
            __m128i res = _mm_or_si128(_mm_and_si128(w, keep),
                                       _mm_or_si128(_mm_slli_epi32(_mm_and_si128(w, low), 16),
                                                    _mm_and_si128(_mm_srli_epi32(w, 16), low)));
            __m128i seed = _mm_and_si128(_mm_cvtsi32_si128(static_cast<int32_t>(row[-1])), m.seed);
            __m128i sum = _mm_add_epi8(_mm_add_epi8(res, _mm_and_si128(up, m.above)), seed);
            sum = _mm_add_epi8(sum, _mm_and_si128(_mm_slli_si128(sum, 4), m.step1));
            sum = _mm_add_epi8(sum, _mm_and_si128(_mm_slli_si128(sum, 8), m.step2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row), sum);
            up = sum;
        }
    }

    void RgbPatch(int32_t x0, int32_t y0) {
        if (cursor + 2 > layout.header.dataSize) RaiseValueError("P37 data ends inside a patch");
        uint32_t mask = LoadLE16(data.get() + cursor);
        cursor += 2;
        uint8_t v[64];
        Block(v, 16 * bytesPerPixel);
        const int32_t pitch = rgb->width;
        uint32_t* base = rgb->pixels + size_t(y0) * pitch + x0;
        if (bytesPerPixel == 4)
            RgbPatchOf<4>(base, pitch, mask, v, y0 == 0, x0 == 0);
        else if (bytesPerPixel == 3)
            RgbPatchOf<3>(base, pitch, mask, v, y0 == 0, x0 == 0);
        else
            RgbPatchOf<1>(base, pitch, mask, v, y0 == 0, x0 == 0);
    }

    // 8 x 8 bytes, each row a running sum from the byte left of the patch; a first byte whose
    // low bits are 01 (an all-zero block) is the whole patch.
    void BytePatch(int32_t x0, int32_t y0) {
        const int32_t pitch = layout.header.paddedWidth;
        uint8_t* base = bytes.get() + size_t(y0) * pitch + x0;
        if (cursor < layout.header.dataSize && (data[cursor] & 3) == 1) {
            for (int r = 0; r < 8; r++) std::memset(base + r * pitch, x0 ? base[r * pitch - 1] : 0, 8);
            cursor++;
            return;
        }
        alignas(16) uint8_t v[64];
        Block(v, 64);
        // Two rows at a time, one in each half: the running sum of each half in three doubling
        // steps, then the byte to the left of its row added to all of it.
        for (int r = 0; r < 8; r += 2) {
            uint8_t* row = base + r * pitch;
            __m128i sum = _mm_load_si128(reinterpret_cast<const __m128i*>(v + 8 * r));
            sum = _mm_add_epi8(sum, _mm_slli_epi64(sum, 8));
            sum = _mm_add_epi8(sum, _mm_slli_epi64(sum, 16));
            sum = _mm_add_epi8(sum, _mm_slli_epi64(sum, 32));
            if (x0) sum = _mm_add_epi8(sum, _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(row[-1])),
                                                               _mm_set1_epi8(static_cast<char>(row[pitch - 1]))));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row), sum);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + pitch), _mm_unpackhi_epi64(sum, sum));
        }
    }

    // 8 x 8 words in one patch block, each row a running sum from the word left of the patch.
    void WordPatch(int32_t x0, int32_t y0) {
        const int32_t pitch = layout.header.paddedWidth;
        uint16_t* base = words.get() + size_t(y0) * pitch + x0;
        uint16_t v[64];
        uint8_t scratch[128];
        if (cursor > layout.header.dataSize) RaiseValueError("P37 data ends inside a patch");
        StartReader();
        reader.ReadPatchBlock(v, scratch, true, 64);
        EndReader();
        if (cursor > layout.header.dataSize) RaiseValueError("P37 data ends inside a patch");
        // A row in one register: its running sum in three doubling steps, then the word to the
        // left of the row added to all of it.
        for (int r = 0; r < 8; r++) {
            uint16_t* row = base + r * pitch;
            __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 8 * r));
            sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 2));
            sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 4));
            sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 8));
            if (x0) sum = _mm_add_epi16(sum, _mm_set1_epi16(static_cast<int16_t>(row[-1])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row), sum);
        }
    }

    uint32_t cursor = 0;  // the byte where the next patch starts
    std::unique_ptr<uint8_t[]> data;
    std::unique_ptr<tMemoryStream> bits;
    tBitReader reader;
};

namespace {

}  // namespace

void tP37Core::Make() {
    const tP37Header& h = layout.header;
    if (out32) {
        bool empty = CheckDecoderTarget(*out32, h.width, h.height);
        if (profile == pfRGB && empty) {
            out32->Resize(h.paddedWidth, h.paddedHeight);
            out32->colourSpace = 0;
            rgb = out32;
        } else if (profile == pfRGB && out32->width == h.width && h.paddedWidth == h.width &&
                   h.paddedHeight == h.height) {
            rgb = out32;  // a reference as wide as a picture of whole patches takes its pixels directly
        } else if (empty) {
            out32->Resize(h.width, h.height);
        }
    } else if (out8) {
        CheckDecoderTarget8(*out8);
    }
    if (profile == pfRGB && !rgb) {
        work = tPage::CreateCleared(h.paddedWidth, h.paddedHeight);
        rgb = work.get();
    }
}

void tP37Core::Finish() {
    tPhaseClock clock{p37Finish};
    const tP37Header& h = layout.header;
    const int32_t w = h.width, ht = h.height;
    // The rows to copy: none when the picture has no columns, whose work buffers hold nothing.
    const int32_t rows = w > 0 ? ht : 0;
    ConvertRows(rowsTotal);
    if (out32) {
        if (profile == pfRGB && rgb == out32) {
            if (h.paddedWidth != w || h.paddedHeight != ht) out32->Resize(w, ht);  // the crop
        } else if (profile == pfRGB) {
            for (int32_t y = 0; y < rows; y++) std::memcpy(out32->Row(y), rgb->Row(y), size_t(w) * 4);
        } else {
            // 8 bpp bytes become opaque grey.
            for (int32_t y = 0; y < rows; y++) {
                const uint8_t* src = bytes.get() + size_t(y) * h.paddedWidth;
                uint32_t* dst = out32->Row(y);
                for (int32_t x = 0; x < w; x++) dst[x] = kOpaqueBlack | src[x] * 0x010101u;
            }
        }
    } else if (out8) {
        out8->Resize(w, ht);
        if (profile == pfRGB) {
            int sh = (channel < 0 ? 0 : channel) * 8;
            for (int32_t y = 0; y < rows; y++) {
                const uint32_t* src = rgb->Row(y);
                uint8_t* dst = out8->Row(y);
                for (int32_t x = 0; x < w; x++) dst[x] = static_cast<uint8_t>(src[x] >> sh);
            }
        } else {
            // The bytes of an 8 bpp picture are its grey: every colour channel, alpha opaque.
            for (int32_t y = 0; y < rows; y++) {
                if (channel == 3)
                    std::memset(out8->Row(y), 255, size_t(w));
                else
                    std::memcpy(out8->Row(y), bytes.get() + size_t(y) * h.paddedWidth, size_t(w));
            }
        }
    } else {
        out16 = tPage16::Create(w, ht);
        for (int32_t y = 0; y < rows; y++)
            std::memcpy(out16->Row(y), words.get() + size_t(y) * h.paddedWidth, size_t(w) * 2);
    }
    work.reset();
    rgb = nullptr;
    bytes.reset();
    words.reset();
    data.reset();
    bits.reset();
}

// ---- decoders ----

tP37PageDecoder::tP37PageDecoder(tStream& stream, tPage* t, tMeta* meta)
    : tPageDecoder(t), core_(std::make_unique<tP37Core>(stream, meta, tP37Core::outPage, -1)) {
    core_->out32 = target;
}

tP37PageDecoder::~tP37PageDecoder() = default;

bool tP37PageDecoder::IsFinished() const { return core_->state == tP37Core::csDone; }

bool tP37PageDecoder::Step(int32_t budgetMs) {
    spanStart = unitsDone;
    bool done = core_->Step(budgetMs, true);
    unitsTotal = core_->rowsTotal;
    unitsDone = core_->rowsDone;
    doneInSpan = unitsDone - spanStart;
    return done;
}

tP37Page8Decoder::tP37Page8Decoder(tStream& stream, tPage8* t, int32_t channel, tMeta* meta)
    : tPage8Decoder(t), core_(std::make_unique<tP37Core>(stream, meta, tP37Core::outPage8, channel)) {
    core_->out8 = target;
}

tP37Page8Decoder::~tP37Page8Decoder() = default;

bool tP37Page8Decoder::IsFinished() const { return core_->state == tP37Core::csDone; }

bool tP37Page8Decoder::Step(int32_t budgetMs) {
    spanStart = unitsDone;
    bool done = core_->Step(budgetMs, false);
    unitsTotal = core_->rowsTotal;
    unitsDone = core_->rowsDone;
    doneInSpan = unitsDone - spanStart;
    return done;
}

// ---- whole decodes ----

namespace {
constexpr int32_t kNoLimit = 2147483647;
}

tP37Header ReadP37Info(tStream& stream) {
    uint32_t start = stream.Position();
    struct tRewind {
        tStream& s;
        uint32_t at;
        ~tRewind() { s.Seek(at); }
    } rewind{stream, start};
    return ReadLayout(stream, false, nullptr).header;
}

tP37Header LoadP37Header(const std::string& fileName) {
    tFileStream f(fileName, fmRead);
    return ReadP37Info(f);
}

std::unique_ptr<tPage> DecodeP37Page(tStream& stream, tMeta* meta) {
    auto page = tPage::Create();
    DecodeP37Page(stream, *page, meta);
    return page;
}

void DecodeP37Page(tStream& stream, tPage& target, tMeta* meta) {
    tP37Core core(stream, meta, tP37Core::outPage, -1);
    core.out32 = &target;
    core.Step(kNoLimit, false);
}

std::unique_ptr<tPage16> DecodeP37Page16(tStream& stream, tMeta* meta) {
    tP37Core core(stream, meta, tP37Core::outPage16, -1);
    core.Step(kNoLimit, false);
    return std::move(core.out16);
}

std::unique_ptr<tPage8> DecodeP37Page8(tStream& stream, int32_t channel, tMeta* meta) {
    auto page = std::make_unique<tPage8>();
    DecodeP37Page8(stream, *page, channel, meta);
    return page;
}

void DecodeP37Page8(tStream& stream, tPage8& target, int32_t channel, tMeta* meta) {
    tP37Core core(stream, meta, tP37Core::outPage8, channel);
    core.out8 = &target;
    core.Step(kNoLimit, false);
}

std::unique_ptr<tPage> LoadP37File(const std::string& fileName) {
    auto s = LoadFileToMemoryStream(fileName);
    return DecodeP37Page(*s);
}

std::unique_ptr<tPage8> LoadP37Page8File(const std::string& fileName, int32_t channel) {
    auto s = LoadFileToMemoryStream(fileName);
    return DecodeP37Page8(*s, channel);
}

double P37PhaseSeconds(tP37Phase phase) { return phase < p37PhaseCount ? gPhaseSeconds[phase] : 0; }
