// The S3 Trio: the CRTC extension registers of s3crtc.h and the Trio's 2D engine, reached
// through its I/O ports, with the image transfer area at A0000h.
//
// Models: the engine's registers as the program writes them (words; the colour and mask
// registers take two words, low first, while the engine pixels are 4 bytes), the multifunction
// register's minor axis count, scissors and pixel control, and three commands that run at
// once when written: a rectangle fill in the foreground colour, a rectangle fill from the host
// (pixel data through the transfer port E2E8h or, while CRTC 53h bit 4 opens it, the transfer
// area at A0000h-A7FFFh, whatever the address) and a screen-to-screen copy, each in the
// direction its bits give. The engine's pitch and pixel size come from CRTC 50h. The graphics
// processor status (9AE8h) reports a queue with room and an idle engine, or, on a card whose
// engine hangs, a full queue and a busy engine that take no command.
// Leaves out: lines, short strokes, the background mix, mix functions other than "new", colour
// compare, the read and write masks' effect (they are kept), byte writes to the engine's
// registers, reads of the transfer area and the memory-mapped copies of the registers at
// A8000h.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pc/portbus.h"
#include "platform/pc/s3crtc.h"
#include "platform/pc/s3draw.h"

namespace pc {

// The engine's ports (words; E2E8h also double words).
inline constexpr uint16_t kTrioCurrentY = 0x82E8, kTrioCurrentX = 0x86E8;
inline constexpr uint16_t kTrioDestY = 0x8AE8, kTrioDestX = 0x8EE8;
inline constexpr uint16_t kTrioErrorTerm = 0x92E8, kTrioMajorAxis = 0x96E8;
inline constexpr uint16_t kTrioCommand = 0x9AE8, kTrioStatus = 0x9AE8;  // written: command; read: status
inline constexpr uint16_t kTrioShortStroke = 0x9EE8;
inline constexpr uint16_t kTrioBackColour = 0xA2E8, kTrioForeColour = 0xA6E8;
inline constexpr uint16_t kTrioWriteMask = 0xAAE8, kTrioReadMask = 0xAEE8, kTrioColourCompare = 0xB2E8;
inline constexpr uint16_t kTrioBackMix = 0xB6E8, kTrioForeMix = 0xBAE8, kTrioMultifunction = 0xBEE8;
inline constexpr uint16_t kTrioPixelTransfer = 0xE2E8;
// Multifunction register indexes (bits 12-15).
inline constexpr uint8_t kMfMinorAxis = 0x0, kMfScissorsTop = 0x1, kMfScissorsLeft = 0x2;
inline constexpr uint8_t kMfScissorsBottom = 0x3, kMfScissorsRight = 0x4, kMfPixelControl = 0xA;
// Command word: the command in bits 13-15, then its flags.
inline constexpr uint8_t kTrioCmdFill = 2, kTrioCmdCopy = 6;
inline constexpr uint16_t kTrioFromHost = 0x0100, kTrioTopToBottom = 0x0080, kTrioLeftToRight = 0x0020;
inline constexpr uint16_t kTrioDraw = 0x0010, kTrioWrite = 0x0001;
// Mix registers: the colour source in bits 5-6, the mix function in bits 0-3.
inline constexpr uint8_t kMixBackColour = 0, kMixForeColour = 1, kMixHostData = 2, kMixScreen = 3;
// Status bits: bit i set while more than i of the 8 queue entries are taken; busy; queue empty.
inline constexpr uint16_t kTrioBusy = 0x0200, kTrioQueueEmpty = 0x0400;
inline constexpr uint32_t kTrioQueueEntries = 8;
inline constexpr uint32_t kTrioTransferBytes = 0x8000;

// The status word of an engine with `queued` queue entries taken.
uint16_t TrioStatus(bool busy, uint32_t queued);
// CRTC 50h: the engine's width in pixels and its pixel size in bytes.
uint32_t TrioEngineWidth(uint8_t systemControl);
uint32_t TrioPixelBytes(uint8_t systemControl);

class S3Trio : public S3Chip, public PortDevice {
public:
    explicit S3Trio(Machine& m);
    ~S3Trio() override;
    uint32_t PortIn(uint16_t port, unsigned bytes) override;
    void PortOut(uint16_t port, uint32_t value, unsigned bytes) override;
    void LowRead(uint32_t linear, uint8_t* dst, size_t n) override;
    void LowWrite(uint32_t linear, const uint8_t* src, size_t n) override;

protected:
    void ExtensionWritten(uint8_t index, uint8_t before, uint8_t after) override;

private:
    // A register of 32 bits that takes two words while the engine pixels are 4 bytes.
    struct WideRegister {
        uint32_t value = 0;
        bool high = false;
    };
    void Write(uint16_t port, uint16_t value);
    void WriteWide(WideRegister& r, uint16_t value);
    void Run(uint16_t command);
    EngineSurface Surface();
    void Feed(const uint8_t* data, size_t n);

    uint8_t systemControl_ = 0;  // CRTC 50h
    int32_t currentX_ = 0, currentY_ = 0, destX_ = 0, destY_ = 0;
    uint16_t majorAxis_ = 0, minorAxis_ = 0;
    uint16_t scissorsTop_ = 0, scissorsLeft_ = 0, scissorsBottom_ = 0x0FFF, scissorsRight_ = 0x0FFF;
    uint16_t pixelControl_ = 0;
    uint8_t foreMix_ = 0, backMix_ = 0;
    WideRegister foreColour_, backColour_, writeMask_, readMask_;
    HostTransfer transfer_;
    std::vector<std::unique_ptr<PortHook>> ports_;
};

}  // namespace pc
