// The VESA driver: VBE 1.2 and 2.0 modes with the linear frame buffer mapped through the DPMI
// host, the scan-line length and the display start.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/video/vevgadriver.h"

// The first 34 bytes of the VBE controller information block.
struct tVbeInfo {
    char signature[4] = {};
    uint16_t version = 0;  // BCD, major in the high byte
    uint16_t oemOffset = 0, oemSegment = 0;
    uint32_t capabilities = 0;
    uint16_t modeListOffset = 0, modeListSegment = 0;
    uint16_t totalMemory = 0;  // 64 KB blocks
    uint16_t oemSoftwareRev = 0;
    uint32_t vendorPtr = 0, productPtr = 0, revisionPtr = 0;
};

// The fields of a mode information block that the driver reads.
struct tVbeModeInfo {
    uint16_t attributes = 0;
    uint16_t bytesPerScanLine = 0;
    uint16_t xResolution = 0, yResolution = 0;
    uint8_t bitsPerPixel = 0;
    uint32_t physBasePtr = 0;
};

class tVesaDriver : public tVGADriver {
public:
    tVesaDriver();
    uint32_t VideoMemoryBytes() override;
    std::string Description() override;
    bool SetMode(int width, int height, int bpp) override;
    bool HasMode(int width, int height, int bpp) override;
    void SetLogicalSize(int width, int height) override;
    void SetDisplayStart(int x, int y, bool duringRetrace) override;

    // Rows in video memory lie this many bytes apart.
    uint16_t BytesPerScanLine() const { return bytesPerScanLine; }

    tVbeInfo info;
    std::string oemText;
    std::vector<uint16_t> modeList;
    uint16_t bytesPerScanLine = 0;

protected:
    bool SetVbeMode(uint16_t mode);
};

// Opens the S3 linear window at a VBE 1.2 card's PCI address, for the card's memory size; the
// driver choice sets it, and the mode set calls it on adapters of vendor 5333h.
using tS3LinearWindowHook = void (*)(uint32_t address, uint32_t memoryBytes);
void SetS3LinearWindowHook(tS3LinearWindowHook hook);

// Whether a VBE BIOS answers function 4F00h.
bool DetectVbe();
// The information block of one mode (4F01h); false when the BIOS refuses.
bool ReadVbeModeInfo(uint16_t mode, tVbeModeInfo& out);

// The one linear-frame-buffer mapping; all zero when nothing is mapped.
struct tLfbMapping {
    uint16_t selector = 0;
    uint32_t size = 0;
    uint32_t linear = 0;
    uint32_t physical = 0;
};
const tLfbMapping& LfbMapping();
// Frees the descriptor and the physical mapping (an exit procedure once something was mapped).
void ReleaseLfb();
