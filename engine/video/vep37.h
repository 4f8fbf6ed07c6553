// P37, the engine's lossless picture format (fonts' glyph pages, sprites, icons, track maps, UI
// art). A file is a flat 32-byte header (versions 0.7 and 0.8) or a chunk file with H, M and D
// chunks (0.9), then one LZ4 block holding a bit stream of residual patches. It decodes into a
// 32-bit page, an 8-bit page (one byte channel) or a 16-bit page, at once or in budgeted steps.
// The game only reads P37; the writer lives with the asset builder (tools/p37encoder.h).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/vechunk.h"
#include "engine/core/vestream.h"
#include "engine/video/vedecoder.h"
#include "engine/video/vegraph16.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vegraph8.h"

struct tP37Header {
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t paddedWidth = 0;
    uint16_t paddedHeight = 0;
    uint16_t bitsPerPixel = 0;
    uint8_t minorVersion = 0;
    uint8_t majorVersion = 0;
    uint16_t patchSize = 0;
    uint32_t patchTableSize = 0;
    uint32_t dataSize = 0;        // bytes of the bit stream after decompression
    uint32_t compressedSize = 0;  // bytes of the LZ4 block
    uint8_t colourSpace = 0;      // the tPage colour space of the stored pixels
};

inline constexpr uint32_t kP37MaxSide = 16384;
inline constexpr uint32_t kP37MaxPatchTable = 262144;
inline constexpr uint32_t kP37MaxData = 16777216;

// The header of the file at the stream's position; the stream is rewound to where it was.
tP37Header ReadP37Info(tStream& stream);
tP37Header LoadP37Header(const std::string& fileName);

std::unique_ptr<tPage> LoadP37File(const std::string& fileName);
// channel -1: an 8 bpp file; 0..3: that byte channel (blue, green, red, alpha) of any depth.
std::unique_ptr<tPage8> LoadP37Page8File(const std::string& fileName, int32_t channel = -1);

// 8, 24 or 32 bpp into a 32-bit page (8 bpp becomes opaque grey); the M chunk's text goes into
// meta when one is given.
std::unique_ptr<tPage> DecodeP37Page(tStream& stream, tMeta* meta = nullptr);
// Into the caller's empty page or a borrowed page large enough.
void DecodeP37Page(tStream& stream, tPage& target, tMeta* meta = nullptr);
std::unique_ptr<tPage16> DecodeP37Page16(tStream& stream, tMeta* meta = nullptr);
std::unique_ptr<tPage8> DecodeP37Page8(tStream& stream, int32_t channel = -1, tMeta* meta = nullptr);
void DecodeP37Page8(tStream& stream, tPage8& target, int32_t channel = -1, tMeta* meta = nullptr);

class tP37Core;

// Decodes in steps: make the target; load and decompress the data; rows of patches as the
// budget allows (at least one a step); finish (colour space, crop).
class tP37PageDecoder : public tPageDecoder {
public:
    explicit tP37PageDecoder(tStream& stream, tPage* target = nullptr, tMeta* meta = nullptr);
    ~tP37PageDecoder() override;
    bool Step(int32_t budgetMs) override;
    bool IsFinished() const override;

private:
    std::unique_ptr<tP37Core> core_;
};

class tP37Page8Decoder : public tPage8Decoder {
public:
    explicit tP37Page8Decoder(tStream& stream, tPage8* target = nullptr, int32_t channel = -1,
                              tMeta* meta = nullptr);
    ~tP37Page8Decoder() override;
    bool Step(int32_t budgetMs) override;
    bool IsFinished() const override;

private:
    std::unique_ptr<tP37Core> core_;
};

// Unit start of veP37: the lane masks of the patch reconstruction.
void InitP37();

// Decoding time summed over the run, by phase, for the load timeline.
enum tP37Phase : uint8_t { p37Header, p37Decompress, p37Patches, p37Finish, p37PhaseCount };
double P37PhaseSeconds(tP37Phase phase);
