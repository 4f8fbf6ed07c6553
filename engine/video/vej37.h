// J37, the engine's lossy format for large pictures (track pictures, baked props, vignettes).
// The game only reads it; the writer lives with the asset builder (tools/j37encoder.h).
//
// A picture is three planes of signed 16-bit samples from the reversible YCoCg-R transform:
// luma Y at full size, Co and Cg at half width ((width + 1) / 2) and full height. Each plane is
// coded in 4 x 4 blocks: an integer inverse transform of dequantised coefficients, the DC
// coefficient predicted from the block to the left or above (one choice per 8 x 8 luma area),
// and the coefficients coded as tokens through tANS tables, one table per coefficient position.
// Optional 8-bit alpha values, lossless, and an optional split into 128 x 128 tiles.
//
// File (little-endian): a 64-byte header ("JJ37", minor 2, major 0, width, height, flags, luma
// and chroma quantisers, a byte 1, the lengths of the three plane sections, the hash of the
// decoded pixels, the alpha length, 28 reserved bytes); when flag bit 7 is set a thumbnail block
// (a u32 length L, at least 4, counting the bytes after that field, then L skipped bytes); the
// DC mode bits; the Y, Co and Cg plane sections (a 20-byte plane header, 16 tables of 16 u16
// symbol counts, and for an untiled picture the plane's bitstream); for a tiled picture the tile
// index (three u32 lengths per tile) and each tile's Y, Co and Cg bitstreams; then the alpha
// values (untiled: directly after the Cg section) or, for a tiled picture, 0x60 bytes not
// interpreted and the alpha area, which ends the file.
//
// Rules of this build that the layout alone does not settle, shared with the encoder:
// - A bitstream is its state byte and then its bits; a plane header's bit count counts every bit
//   of its bitstreams, state bytes included, and a tile's bitstream ends in its last byte.
// - DC prediction starts afresh (0) at the left edge of every tile and at the top of every tile
//   row, so that a tile decodes on its own.
// - An escape token's zero run is at most 14 bits; 15 or more is refused, and so is a run that
//   would reach past its bitstream's end (a count never runs into the padding).
// - Chroma upsampling: left = (3 c[i] + c[i-1] + 2) / 4, right = (3 c[i] + c[i+1] + 2) / 4,
//   rounded half away from zero on the magnitude (a negative sum s gives -((-s + 2) / 4)), the
//   edge sample standing in for a missing neighbour at the picture's left and right edges.
// - The hash is FNV-1a over the decoded 32-bit pixels (alpha byte included), row by row.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/verect.h"
#include "engine/core/vestream.h"
#include "engine/video/vedecoder.h"
#include "engine/video/vegraph32.h"

inline constexpr int32_t kJ37Tile = 128;        // tile side in luma pixels
inline constexpr int32_t kJ37MaxSide = 16384;
inline constexpr uint32_t kJ37MaxBlocks = 1048576;
inline constexpr uint32_t kJ37HeaderBytes = 64;
inline constexpr uint32_t kJ37PlaneHeaderBytes = 20;
inline constexpr uint32_t kJ37TableBytes = 512;
inline constexpr uint32_t kJ37AlphaGap = 0x60;  // the bytes between a tiled picture's tiles and its alpha area
inline constexpr uint32_t kJ37HashStart = 0x811C9DC5u;
inline constexpr uint32_t kJ37HashPrime = 0x01000193u;
inline constexpr int32_t kJ37Contexts = 16;
inline constexpr int32_t kJ37Symbols = 16;
inline constexpr int32_t kJ37StateCount = 256;
inline constexpr int32_t kJ37SpreadStep = 163;
inline constexpr int32_t kJ37MaxEscapeZeros = 14;

// Flag bits of the header.
enum : uint8_t {
    j37fRequired = 0x01,
    j37fMatrixMask = 0x06,
    j37fHalveDc = 0x08,
    j37fAlpha = 0x10,
    j37fReserved = 0x20,
    j37fTiled = 0x40,
    j37fThumbnail = 0x80,
};

// Token symbols: 0 ends a block, 1 is a zero coefficient, 2..14 the magnitudes 1..13 and 15 an
// escape to a longer magnitude.
enum : uint8_t { j37End = 0, j37Zero = 1, j37Escape = 15 };

struct tJ37Header {
    uint16_t minorVersion = 0;
    uint16_t majorVersion = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t flags = 0;
    uint8_t lumaQuantiser = 0;
    uint8_t chromaQuantiser = 0;
    uint32_t sectionLength[3] = {};  // Y, Co, Cg
    uint32_t hash = 0;
    uint32_t alphaLength = 0;

    bool Tiled() const { return flags & j37fTiled; }
    bool HasAlpha() const { return flags & j37fAlpha; }
    bool HalvesDc() const { return flags & j37fHalveDc; }
    int32_t MatrixKind() const { return (flags & j37fMatrixMask) >> 1; }
    int32_t ChromaWidth() const { return (width + 1) / 2; }
    int32_t TilesAcross() const { return Tiled() ? (width + kJ37Tile - 1) / kJ37Tile : 1; }
    int32_t TilesDown() const { return Tiled() ? (height + kJ37Tile - 1) / kJ37Tile : 1; }
    int32_t TileCount() const { return TilesAcross() * TilesDown(); }
};

// The header of the file at the stream's position, checked; the stream is rewound to where it was.
tJ37Header ReadJ37Info(tStream& stream);
tJ37Header LoadJ37Header(const std::string& fileName);

// Whole pictures into a new 32-bit page, alpha included. With verify the decoded pixels must
// hash to the stored hash ("J37 decoded hash mismatch").
std::unique_ptr<tPage> DecodeJ37(tStream& stream, bool verify = false);
std::unique_ptr<tPage> DecodeJ37File(const std::string& fileName, bool verify = false);
// A picture as its parts: one page per tile in row-major order (an untiled picture is one part),
// each with the alpha of its tile. An untiled picture with alpha is refused.
std::vector<std::unique_ptr<tPage>> DecodeJ37Parts(tStream& stream, bool verify = false);

class tJ37Core;
struct tJ37AlphaRows;

// Decodes in steps into the caller's empty page, a borrowed page large enough, or a page of its
// own. The budget of a step is in milliseconds, turned into blocks and rows by a cost model of
// the machine the game asks for; StepUnits takes blocks and rows directly. A tiled picture with
// alpha is refused: it decodes through tJ37Source or DecodeJ37.
class tJ37Decoder : public tPageDecoder {
public:
    tJ37Decoder(tStream& stream, tPage* target = nullptr, bool verify = false);
    ~tJ37Decoder() override;
    bool Step(int32_t budgetMs) override;
    bool IsFinished() const override;
    // One step of at least one block or pixel row; true once finished.
    bool StepUnits(int32_t budget);
    // 0 reading the plane sections, 1..3 (untiled) or 4..6 (tiled) decoding, 7 finished.
    int32_t Phase() const { return phase_; }

private:
    bool RunPhase(int32_t& budget);
    std::unique_ptr<tJ37Core> core_;
    std::unique_ptr<tJ37AlphaRows> alpha_;
    tStream& stream_;
    bool verify_;
    int32_t phase_ = 0;
    int32_t plane_ = 0;      // the plane of phases 1, 2, 4 and 5
    int32_t blockRow_ = 0;   // the block row under way (picture-wide)
    int32_t blocksDone_ = 0; // of the current plane's block row (phases 1, 2, 4, 5)
    int32_t rowsDone_ = 0;   // pixel rows converted of the current block row
    uint32_t hash_ = kJ37HashStart;
};

// The alpha area of a tiled picture: its kind, fill and start values and every tile's data.
struct tJ37Alpha {
    uint32_t areaBytes = 0;
    uint8_t kind = 0;
    uint8_t fill = 0;
    uint8_t start = 0;
    std::vector<uint32_t> offsets;  // of each tile's data, from the area's start
    std::vector<uint32_t> lengths;
};

// A tiled picture decoded one tile row at a time from a stream that may still be arriving: the
// source holds the tables and the tile index, and fetches a tile row's bytes when it is asked
// for. A file stream must hold a whole tile row (or alpha tile) in its read-ahead ring.
class tJ37Source {
public:
    tJ37Source();
    ~tJ37Source();
    tJ37Source(const tJ37Source&) = delete;
    tJ37Source& operator=(const tJ37Source&) = delete;

    // Reads the header, DC modes, plane headers, tables and tile index (and the alpha area's
    // record); only tiled pictures.
    void Open(tStream& stream);
    int32_t Width() const;
    int32_t Height() const;
    bool HasAlpha() const;
    const tJ37Header& Header() const;
    const tJ37Alpha& Alpha() const { return alpha_; }

    // Picture rows y0 .. y1 - 1 of one tile row, columns x0 .. x1 - 1, into rows of pitch pixels
    // at out (alpha 255); only the tiles those columns need are decoded.
    void DecodeRows(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t* out, int32_t pitch);
    // The alpha of one tile into the alpha tile buffer (128 x 128, rows flagged as written);
    // AlphaRow reads a row of it (the fill value where not written), ReleaseAlpha resets it.
    void DecodeAlphaTile(int32_t tile);
    const uint8_t* AlphaRow(int32_t row) const;
    void ReleaseAlpha();

private:
    std::unique_ptr<tJ37Core> core_;
    tStream* stream_ = nullptr;
    tJ37Alpha alpha_;
    uint32_t alphaAt_ = 0;           // stream position of the alpha area
    std::vector<uint8_t> alphaData_;  // one tile's alpha data and its zero padding
    std::vector<uint8_t> alphaTile_;  // 128 x 128
    std::vector<uint8_t> alphaRowSet_;
    std::vector<uint8_t> fillRow_;
    int32_t progressRow_ = -1;  // the next block row to decode of the loaded tile row, -1: none
};

// The rectangle of a streamed picture into a page of exactly its size (an empty page is given
// that size), tile row by tile row, with the alpha of the alpha area when the picture has one.
void DecodeJ37Region(tJ37Source& source, const tRect& rect, tPage& page);

// ---- the pieces the encoder shares ----

// Quantisation steps by row-major position for a plane quantiser q, a matrix kind and DC halving.
void J37QuantSteps(int32_t q, int32_t matrixKind, bool halveDc, uint16_t steps[16]);
// Dequantisation factors by row-major position: step x 8, 10 or 13, truncated to 16 bits.
void J37DequantFactors(const uint16_t steps[16], int16_t factors[16]);
// Coefficient position k of a block's visiting order (row k mod 4, column k div 4) in row-major order.
inline constexpr int32_t J37RowMajor(int32_t k) { return (k & 3) * 4 + (k >> 2); }

// The inverse transform of one block of row-major coefficients into row-major samples, in 16-bit
// saturating arithmetic: the portable form and the SSE2 form, which give the same samples.
void J37InverseTransformRef(const int16_t coefficients[16], const int16_t factors[16], int16_t samples[16]);
void J37InverseTransformFast(const int16_t coefficients[16], const int16_t factors[16], int16_t samples[16]);

// One chroma sample's two upsampled values from its neighbours.
int32_t J37Upsample(int32_t centre, int32_t neighbour);
// One pixel row from its plane rows (chroma at half width), alpha from alpha or 255: the
// portable form and the SSE2 form, which give the same pixels. Samples must lie in -512..511,
// which every decoded sample does.
void J37ConvertRowRef(const int16_t* y, const int16_t* co, const int16_t* cg, const uint8_t* alpha, int32_t width,
                      uint32_t* out);
void J37ConvertRowFast(const int16_t* y, const int16_t* co, const int16_t* cg, const uint8_t* alpha, int32_t width,
                       uint32_t* out);

// The spread of a table's 16 counts over the 256 states ("Invalid J37 tANS table", "Invalid J37
// tANS spread"), and each state's number in its symbol's sequence.
void J37Spread(const uint16_t counts[16], uint8_t symbols[256], uint16_t numbers[256]);
// floor(log2 x) for 1 <= x <= 511.
int32_t J37Log2(uint32_t x);

uint32_t J37HashPixels(uint32_t hash, const uint32_t* pixels, size_t count);

// Unit start of veJ37: the code tables, and the "j37" picture loader.
void InitJ37();

// Decoding time summed over the run, by phase, for the load timeline.
enum tJ37Phase : uint8_t { j37Sections, j37Tokens, j37Blocks, j37Rows, j37AlphaValues, j37PhaseCount };
double J37PhaseSeconds(tJ37Phase phase);
