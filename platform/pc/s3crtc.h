// The CRTC side of an S3 chip, shared by the Trio and the ViRGE (s3trio.h, s3virge.h): the
// extension registers behind their two locks, the chip id and revision, the memory-mapped I/O
// and linear window controls, the timings the video BIOS loads at each mode set and the rows
// those timings show.
//
// Models: CRTC 38h = 48h opens registers 30h-3Fh and 39h = A5h opens 40h-FFh; a locked register
// keeps its value when written and reads it back (which is how a program tells an S3 from a
// plain VGA, whose CRTC 35h takes any value). 2Dh-2Fh read the chip id and revision and take no
// writes. Bit 7 of CRTC 11h protects 00h-07h (of 07h only bit 4 stays writable). At each mode
// set the BIOS loads the vertical timings of the mode's lines (modes under 350 rows are scanned
// twice through the maximum scan line) and the sync polarity; the picture then shows the rows
// that the vertical display end and the scan doubling give, so a program that loads 480-line
// timings over a 200-row mode sees 240 rows. 53h bit 4 opens the memory-mapped window in the VGA
// window; the chip claims that part of the first megabyte while it is open.
// Leaves out: horizontal timings and the dot clock (the refresh rate is the profile's whatever
// the timings say), the linear window's size and place (the frame buffer answers at the
// profile's address whatever 58h-5Ah hold), banking through 35h, and the other extension
// registers' effects (they keep what is written).
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/pc/machine.h"
#include "platform/pc/vga.h"

namespace pc {

// Standard CRTC registers of the vertical timing.
inline constexpr uint8_t kCrtcVerticalTotal = 0x06, kCrtcOverflow = 0x07, kCrtcMaxScanLine = 0x09;
inline constexpr uint8_t kCrtcRetraceStart = 0x10, kCrtcRetraceEnd = 0x11, kCrtcDisplayEnd = 0x12;
inline constexpr uint8_t kCrtcBlankStart = 0x15, kCrtcBlankEnd = 0x16;
inline constexpr uint8_t kCrtcProtect = 0x80;      // 11h: 00h-07h take no writes
inline constexpr uint8_t kCrtcScanDouble = 0x80;   // 09h: every line twice
inline constexpr uint8_t kOverflowLineCompare = 0x10;  // 07h: the bit protection leaves writable
// Extension registers.
inline constexpr uint8_t kS3ChipIdHigh = 0x2D, kS3ChipIdLow = 0x2E, kS3Revision = 0x2F;
inline constexpr uint8_t kS3MemoryConfig = 0x31, kS3Bank = 0x35, kS3Lock1 = 0x38, kS3Lock2 = 0x39;
inline constexpr uint8_t kS3Misc1 = 0x3A, kS3SystemControl = 0x50, kS3MemoryControl = 0x53;
inline constexpr uint8_t kS3LinearControl = 0x58, kS3LinearHigh = 0x59, kS3LinearLow = 0x5A;
inline constexpr uint8_t kS3ExtMisc1 = 0x66, kS3ExtMisc2 = 0x67;
inline constexpr uint8_t kS3Unlock1 = 0x48, kS3Unlock2 = 0xA5;
// Bits.
inline constexpr uint8_t kMmioLowWindow = 0x10;  // 53h: registers (and transfer area) at A0000h
inline constexpr uint8_t kMmioPciWindow = 0x08;  // 53h: the ViRGE's window beside the frame buffer
inline constexpr uint8_t kEngineReset = 0x02;    // 66h: held, the 2D engine is reset
inline constexpr uint8_t kStreamsOn = 0x0C;      // 67h bits 2-3: the streams processor shows

// The bits of a write to CRTC register index that land, by the lock registers and CRTC 11h.
uint8_t S3CrtcWriteMask(uint8_t index, uint8_t lock1, uint8_t lock2, uint8_t crtc11);

// The vertical timing the BIOS loads for a mode.
struct S3Timings {
    uint8_t verticalTotal, overflow, maxScanLine, retraceStart, retraceEnd, displayEnd, blankStart, blankEnd;
    uint8_t misc;  // miscellaneous output register
};
S3Timings BiosTimings(const VideoMode& mode);
// Rows shown: the vertical display end (12h with its overflow bits in 07h) plus one, divided by
// the scan doubling of 09h.
uint32_t ShownRows(uint8_t displayEnd, uint8_t overflow, uint8_t maxScanLine);

// An S3 chip on the machine's card: attaches itself to the card and to the VGA window when
// built, and takes itself off when destroyed.
class S3Chip : public VgaChip, public LowWindowDevice {
public:
    S3Chip(Machine& m, uint32_t windowBytes);
    ~S3Chip() override;
    S3Chip(const S3Chip&) = delete;
    S3Chip& operator=(const S3Chip&) = delete;

    uint8_t CrtcIn(uint8_t index, const uint8_t* crtc) override;
    void CrtcOut(uint8_t index, uint8_t value, uint8_t* crtc) override;
    void ModeSet(const VideoMode& mode, uint8_t* crtc, uint8_t& misc) override;
    uint32_t VisibleRows(const VideoMode& mode, const uint8_t* crtc) const override;
    void Compose(Picture&, const uint8_t*, size_t) override {}
    void Claimed(uint32_t& first, uint32_t& end) const override;

protected:
    // An extension register took a value (the card's lock held).
    virtual void ExtensionWritten(uint8_t index, uint8_t before, uint8_t after) = 0;
    // The value an extension register holds now (the card's lock held).
    uint8_t Extension(uint8_t index) const { return ext_[index]; }
    Machine& m_;
    const S3Profile& chip_;

private:
    uint32_t windowBytes_;
    uint8_t ext_[256] = {};
    std::atomic<bool> windowOpen_{false};
};

}  // namespace pc
