// The S3 ViRGE: the CRTC extension registers of s3crtc.h, its memory-mapped window at
// A0000h-AFFFFh (open while CRTC 53h bit 4 is set) with the 2D engine and the streams
// processor (s3streams.h), and the engine reset through CRTC 66h bit 1.
//
// Models: the window's first 32 KB take the pixel data of a transfer from the host, whatever
// the address; the registers are double words (a smaller write changes its bytes of the
// register). The 2D engine keeps its source and destination bases and strides, clip rectangle,
// mono pattern and colours, and runs a command when its destination (A50Ch) is written: a
// rectangle fill in the pattern's foreground colour (ROP F0h), a screen-to-screen copy (ROP CCh)
// or a copy from the host (ROP CCh with the host-data bit), in the colour format and the
// directions of its command word. The subsystem status (8504h) reports the free command slots
// in bits 8-12 and the idle engine in bit 13: all 16 free and idle, or, on a card whose engine
// hangs, none and busy, with every 2D register write dropped. A streams register write shows
// from the next retrace (the card scans out the retraces that passed before it).
// Leaves out: the window beside the frame buffer (53h bit 3), the 3D engine, lines and
// polygons, ROPs other than F0h and CCh, mono sources and patterns (a pattern is taken as
// solid), colour keys, the command FIFO's timing (a command runs when written), the
// FIFO and memory controls (8200h-820Ch are kept) and reads of the transfer area.
#pragma once
#include <array>
#include <cstdint>

#include "platform/pc/s3crtc.h"
#include "platform/pc/s3draw.h"
#include "platform/pc/s3streams.h"

namespace pc {

// The window and its parts (offsets from A0000h).
inline constexpr uint32_t kVirgeWindowBytes = 0x10000, kVirgeTransferEnd = 0x8000;
inline constexpr uint32_t kVirgeFifoControl = 0x8200, kVirgeMemoryControl = 0x8204;
inline constexpr uint32_t kVirgeStreamsTimeout = 0x8208, kVirgeMiscTimeout = 0x820C;
inline constexpr uint32_t kVirgeStatus = 0x8504;
// The 2D engine.
inline constexpr uint32_t kVirgeSourceBase = 0xA4D4, kVirgeDestBase = 0xA4D8;
inline constexpr uint32_t kVirgeClipLeftRight = 0xA4DC, kVirgeClipTopBottom = 0xA4E0;
inline constexpr uint32_t kVirgeStrides = 0xA4E4;  // source in bits 0-11, destination in 16-27
inline constexpr uint32_t kVirgeMonoPattern0 = 0xA4E8, kVirgeMonoPattern1 = 0xA4EC;
inline constexpr uint32_t kVirgePatternBack = 0xA4F0, kVirgePatternFore = 0xA4F4;
inline constexpr uint32_t kVirgeCommand = 0xA500, kVirgeSize = 0xA504;  // width - 1 in 16-26, height in 0-10
inline constexpr uint32_t kVirgeSource = 0xA508, kVirgeDest = 0xA50C;   // x in 16-26, y in 0-10
// Command word.
inline constexpr uint32_t kVirgeAutoExecute = 0x01, kVirgeHardwareClip = 0x02, kVirgeDraw = 0x20;
inline constexpr uint32_t kVirgeHostData = 0x80, kVirgeMonoPatternBit = 0x100;
inline constexpr uint32_t kVirgeLeftToRight = 1u << 25, kVirgeTopToBottom = 1u << 26;
inline constexpr uint8_t kVirgeFormatShift = 2, kVirgeRopShift = 17, kVirgeCommandShift = 27;
inline constexpr uint8_t kVirgeCmdBlit = 0, kVirgeCmdFill = 2;
inline constexpr uint8_t kRopPattern = 0xF0, kRopSource = 0xCC;
// Subsystem status.
inline constexpr uint32_t kVirgeIdle = 0x2000, kVirgeSlots = 16;

// The status of an engine with `freeSlots` free command slots.
uint32_t VirgeStatus(bool idle, uint32_t freeSlots);
// The bytes of an engine pixel of a command's colour format.
uint32_t VirgePixelBytes(uint32_t command);

class S3Virge : public S3Chip {
public:
    explicit S3Virge(Machine& m);
    void LowRead(uint32_t linear, uint8_t* dst, size_t n) override;
    void LowWrite(uint32_t linear, const uint8_t* src, size_t n) override;
    void Compose(Picture& picture, const uint8_t* memory, size_t memoryBytes) override;

protected:
    void ExtensionWritten(uint8_t index, uint8_t before, uint8_t after) override;

private:
    uint32_t RegisterRead(uint32_t offset) const;
    void RegisterWrite(uint32_t offset, uint32_t value);
    void Run();
    EngineSurface Surface(uint32_t base, uint32_t stride, uint32_t pixelBytes) const;

    std::array<uint32_t, kVirgeWindowBytes / 4> regs_{};
    S3Streams streams_;
    HostTransfer transfer_;
    EngineSurface transferTo_;
};

}  // namespace pc
