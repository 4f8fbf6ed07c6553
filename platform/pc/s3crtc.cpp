/*
 * Decides which CRTC writes land, works out the vertical timing of a mode and turns timing
 * registers back into a number of rows. CrtcOut masks each write by the lock registers, then
 * copies an extension register that took it into ext_ and tells the derived chip. ModeSet stores a
 * fresh timing, and VisibleRows later reads whatever the program has left in those registers. The
 * chip is attached to the card and the low window for its whole life, but claims addresses only
 * while windowOpen_ is set.
 */
#include "platform/pc/s3crtc.h"

#include <algorithm>

namespace pc {

namespace {

// Lines scanned for a mode: modes under 350 rows are scanned twice.
constexpr uint32_t kDoubleScanBelowRows = 350;
// Sync polarity (misc bits 6-7) by the lines it tells the monitor about.
constexpr uint8_t kMisc400 = 0x63, kMisc480 = 0xE3, kMiscOther = 0x23;

}  // namespace

uint8_t S3CrtcWriteMask(uint8_t index, uint8_t lock1, uint8_t lock2, uint8_t crtc11) {
    if (index >= kS3ChipIdHigh && index <= kS3Revision) return 0x00;
    // The lock registers lie inside 30h-3Fh, so they must be matched before that range; otherwise
    // a closed lock could not be opened again.
    if (index == kS3Lock1 || index == kS3Lock2) return 0xFF;
    if (index >= 0x30 && index <= 0x3F) return lock1 == kS3Unlock1 ? 0xFF : 0x00;
    if (index >= 0x40) return lock2 == kS3Unlock2 ? 0xFF : 0x00;
    if (index <= kCrtcOverflow && (crtc11 & kCrtcProtect))
        return index == kCrtcOverflow ? kOverflowLineCompare : 0x00;
    return 0xFF;
}

S3Timings BiosTimings(const VideoMode& mode) {
    // Text modes are 400 lines of 16-line characters; graphics modes under 350 rows are
    // doubled. The blanking and the retrace sit a fixed distance past the picture, as in the
    // 480-line VGA timing.
    const bool text = mode.bpp == 4;
    const bool doubled = !text && mode.height < kDoubleScanBelowRows;
    const uint32_t lines = text ? 400 : mode.height * (doubled ? 2u : 1u);
    // For 480 lines this gives total 523, retrace 490, end 479 and blank 487.
    const uint32_t total = lines + 43, retrace = lines + 10, end = lines - 1, blank = lines + 7;
    auto bit = [](uint32_t v, int from, int to) { return uint8_t(((v >> from) & 1u) << to); };
    S3Timings t{};
    t.verticalTotal = uint8_t(total);
    // Bits 8 and 9 of the four values don't fit their 8-bit registers and are gathered here. For
    // 480 lines, total gives 20h, end 02h, retrace 04h and blank 08h; with the line compare bit
    // the register is 3Eh.
    t.overflow = uint8_t(bit(total, 8, 0) | bit(end, 8, 1) | bit(retrace, 8, 2) | bit(blank, 8, 3) |
                         kOverflowLineCompare | bit(total, 9, 5) | bit(end, 9, 6) | bit(retrace, 9, 7));
    t.maxScanLine = uint8_t(0x40 | bit(blank, 9, 5) | (text ? 0x0F : doubled ? 0x01 : 0x00));
    t.retraceStart = uint8_t(retrace);
    // The protect bit is set, so after a mode set a program must clear it before it can change
    // 00h-07h.
    t.retraceEnd = uint8_t(kCrtcProtect | ((lines + 12) & 0x0F));
    t.displayEnd = uint8_t(end);
    t.blankStart = uint8_t(blank);
    t.blankEnd = uint8_t(total - 7);
    t.misc = lines == 400 ? kMisc400 : lines == 480 ? kMisc480 : kMiscOther;
    return t;
}

uint32_t ShownRows(uint8_t displayEnd, uint8_t overflow, uint8_t maxScanLine) {
    uint32_t lines = (displayEnd | ((overflow >> 1) & 1u) << 8 | ((overflow >> 6) & 1u) << 9) + 1u;
    uint32_t perRow = ((maxScanLine & 0x1Fu) + 1u) * ((maxScanLine & kCrtcScanDouble) ? 2u : 1u);
    // 480 lines with a maximum scan line of 41h have two lines to a row and give 240 rows. The
    // lower limit of 1 keeps a tiny display end from giving no rows.
    return std::max<uint32_t>(1, lines / perRow);
}

S3Chip::S3Chip(Machine& m, uint32_t windowBytes)
    : m_(m), chip_(m.profile().video.s3), windowBytes_(windowBytes) {
    m_.vga().AttachChip(this);
    m_.SetLowWindow(this);
}

S3Chip::~S3Chip() {
    m_.SetLowWindow(nullptr);
    m_.vga().AttachChip(nullptr);
}

uint8_t S3Chip::CrtcIn(uint8_t index, const uint8_t* crtc) {
    switch (index) {
        case kS3ChipIdHigh: return uint8_t(chip_.chipId >> 8);
        case kS3ChipIdLow: return uint8_t(chip_.chipId);
        case kS3Revision: return chip_.revision;
        default: return crtc[index];
    }
}

void S3Chip::CrtcOut(uint8_t index, uint8_t value, uint8_t* crtc) {
    const uint8_t mask = S3CrtcWriteMask(index, crtc[kS3Lock1], crtc[kS3Lock2], crtc[kCrtcRetraceEnd]);
    const uint8_t before = crtc[index];
    crtc[index] = uint8_t((before & ~mask) | (value & mask));
    // Standard registers and locked ones stop here, so the derived chip hears only of extension
    // writes that landed, even when the value is the same as before.
    if (index < 0x30 || mask == 0) return;
    ext_[index] = crtc[index];
    if (index == kS3MemoryControl) windowOpen_.store(crtc[index] & kMmioLowWindow);
    ExtensionWritten(index, before, crtc[index]);
}

void S3Chip::ModeSet(const VideoMode& mode, uint8_t* crtc, uint8_t& misc) {
    const S3Timings t = BiosTimings(mode);
    // Stored directly and not through CrtcOut, so a protect bit left in 11h can't hold back the
    // new timing.
    crtc[kCrtcVerticalTotal] = t.verticalTotal;
    crtc[kCrtcOverflow] = t.overflow;
    crtc[kCrtcMaxScanLine] = t.maxScanLine;
    crtc[kCrtcRetraceStart] = t.retraceStart;
    crtc[kCrtcRetraceEnd] = t.retraceEnd;
    crtc[kCrtcDisplayEnd] = t.displayEnd;
    crtc[kCrtcBlankStart] = t.blankStart;
    crtc[kCrtcBlankEnd] = t.blankEnd;
    misc = t.misc;
}

uint32_t S3Chip::VisibleRows(const VideoMode& mode, const uint8_t* crtc) const {
    if (mode.bpp == 4) return mode.height;
    return ShownRows(crtc[kCrtcDisplayEnd], crtc[kCrtcOverflow], crtc[kCrtcMaxScanLine]);
}

void S3Chip::Claimed(uint32_t& first, uint32_t& end) const {
    first = kVgaWindow;
    // With the window closed, first equals end and the range is empty.
    end = windowOpen_.load() ? kVgaWindow + windowBytes_ : kVgaWindow;
}

}  // namespace pc
