// The VESA BIOS Extensions of the virtual video BIOS, reached through INT 10h with AH = 4Fh:
// 4F00h controller information, 4F01h mode information, 4F02h set mode (bit 4000h linear
// frame buffer, bit 8000h keep memory), 4F06h scan-line length, 4F07h display start.
// The dispatch is a pure function of the card, its VBE state and the registers; VbeInt10 applies
// its outcome to the machine. Private to platform/pc.
// Leaves out: the other functions (4F03h-4F05h, 4F08h and up answer as absent), bank switching,
// refresh-rate control, and the wait of 4F07h BL = 80h (the card latches a new start at the next
// retrace, which is when it scans out, so the picture is the same).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/pc/interrupts.h"
#include "platform/pc/profile.h"

namespace pc {

class Machine;

// Results in AX.
inline constexpr uint16_t kVbeOk = 0x004F;
inline constexpr uint16_t kVbeFailed = 0x014F;
inline constexpr uint16_t kVbeNotInThisSetup = 0x024F;
inline constexpr uint16_t kVbeNotInThisMode = 0x034F;

// Functions (AL with AH = 4Fh).
inline constexpr uint8_t kVbeControllerInfo = 0x00;
inline constexpr uint8_t kVbeModeInfo = 0x01;
inline constexpr uint8_t kVbeSetMode = 0x02;
inline constexpr uint8_t kVbeScanLine = 0x06;
inline constexpr uint8_t kVbeDisplayStart = 0x07;

// 4F02h mode bits.
inline constexpr uint16_t kVbeLinearBit = 0x4000;
inline constexpr uint16_t kVbeKeepMemoryBit = 0x8000;

// 4F06h sub-functions (BL).
inline constexpr uint8_t kScanSetPixels = 0, kScanGet = 1, kScanSetBytes = 2, kScanGetMax = 3;
// 4F07h sub-functions (BL).
inline constexpr uint8_t kStartSet = 0x00, kStartGet = 0x01, kStartSetInRetrace = 0x80;

// Where the video BIOS keeps the texts and the mode list that the information block points at.
inline constexpr uint16_t kVideoRomSegment = 0xC000;
inline constexpr uint16_t kRomOemText = 0x0100, kRomModeList = 0x0200;
inline constexpr uint16_t kRomVendor = 0x0300, kRomProduct = 0x0340, kRomRevision = 0x0380;
inline constexpr uint32_t kVideoRomBytes = 0x8000;

// Layout of the mode information block (256 bytes).
inline constexpr int kMiAttributes = 0, kMiWinA = 2, kMiGranularity = 4, kMiWinSize = 6, kMiWinASegment = 8;
inline constexpr int kMiBytesPerLine = 16, kMiXRes = 18, kMiYRes = 20, kMiCharW = 22, kMiCharH = 23;
inline constexpr int kMiPlanes = 24, kMiBpp = 25, kMiBanks = 26, kMiModel = 27, kMiPages = 29;
inline constexpr int kMiReserved = 30, kMiRedSize = 31, kMiPhysBase = 40;
inline constexpr uint16_t kModeSupported = 0x01, kModeOptionalInfo = 0x02, kModeTty = 0x04;
inline constexpr uint16_t kModeColour = 0x08, kModeGraphics = 0x10, kModeLinear = 0x80;

// Layout of the controller information block (256 bytes, 512 when asked with "VBE2").
inline constexpr int kCiVersion = 4, kCiOem = 6, kCiCapabilities = 10, kCiModeList = 14, kCiMemory = 18;
inline constexpr int kCiOemRevision = 20, kCiVendor = 22, kCiProduct = 26, kCiRevision = 30;

struct VbeState {
    uint16_t mode = 0;          // the VBE mode set last; 0 while a VGA BIOS mode is set
    bool linear = false;        // set with the linear-frame-buffer bit
    uint32_t bytesPerLine = 0;  // scan-line length
    uint16_t startX = 0, startY = 0;
};

struct VbeOutcome {
    Regs regs;
    VbeState state;
    std::vector<uint8_t> block;  // bytes that go to ES:DI
    const VideoMode* modeSet = nullptr;  // 4F02h succeeded with this mode
    bool clearMemory = false;
};

// One VBE call. asksVbe2: the block at ES:DI begins with "VBE2" (4F00h).
VbeOutcome VbeCall(const VideoProfile& card, const VbeState& state, const Regs& in, bool asksVbe2);

const VideoMode* FindMode(const VideoProfile& card, uint16_t number);
// The scan-line length a mode starts with (the card's rounding applied).
uint32_t DefaultBytesPerLine(const VideoProfile& card, const VideoMode& mode);

// The option ROM at C000:0000 with the texts and the mode list.
void InstallVideoRom(Machine& m, const VideoProfile& card);
// INT 10h, AH = 4Fh. Without VBE the registers stay as they were.
void VbeInt10(Machine& m, Regs& r);

}  // namespace pc
