/*
 * Drives the 2D engines of S3 cards for fills, copies and uploads, the Trio through I/O ports and
 * the ViRGE through a memory-mapped register window. ModeChanged has to run after a mode set: it
 * takes over the screen's layout and decides through ready whether the engine can handle it, and
 * the drawing methods refuse while ready is false. An engine operation waits for room in the
 * command queue and then writes its parameters; the Trio's command goes last, while the ViRGE's
 * goes in before the rectangle. Such calls return without waiting for the drawing to end, so Sync
 * must come before anything that depends on the result. Waits are bounded, and one that runs out
 * logs the status and returns false.
 */
#include "engine/video/ves3engine.h"

#include <algorithm>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/veprobes.h"
#include "engine/core/vestream.h"
#include "engine/core/veutils.h"
#include "engine/video/ves3driver.h"
#include "engine/video/ves3strm.h"
#include "engine/video/vevesadriver.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/memory.h"
#include "platform/pc/ports.h"

namespace {

// Every wait on an engine gives up after this many looks at its status.
constexpr uint32_t kMaxPolls = 2000000;

// CRTC extension registers.
constexpr uint8_t kMemoryConfig = 0x31, kMisc1 = 0x3A, kSystemControl = 0x50, kMemoryControl = 0x53;
constexpr uint8_t kLinearControl = 0x58, kLinearHigh = 0x59, kLinearLow = 0x5A, kExtMisc1 = 0x66;
constexpr uint8_t kMmioLow = 0x10, kMmioPci = 0x08, kEngineResetBit = 0x02;

// The Trio's engine ports.
constexpr uint16_t kCurrentY = 0x82E8, kCurrentX = 0x86E8, kDestY = 0x8AE8, kDestX = 0x8EE8;
// Port 9AE8h takes commands when written and gives the status when read.
constexpr uint16_t kMajorAxis = 0x96E8, kCommand = 0x9AE8, kStatus = 0x9AE8, kForeColour = 0xA6E8;
constexpr uint16_t kWriteMask = 0xAAE8, kReadMask = 0xAEE8, kForeMix = 0xBAE8, kMultifunction = 0xBEE8;
constexpr uint16_t kPixelTransfer = 0xE2E8;
// The top four bits choose a register behind port BEE8h and the low twelve are its value, so the
// bottom and right scissors open to 4095.
constexpr uint16_t kMfMinorAxis = 0x0000, kMfScissorsTop = 0x1000, kMfScissorsLeft = 0x2000;
constexpr uint16_t kMfScissorsBottom = 0x3000 | 0x0FFF, kMfScissorsRight = 0x4000 | 0x0FFF;
constexpr uint16_t kPixelControlForeMix = 0xA000;
constexpr uint16_t kMixForeColour = 0x27, kMixHostData = 0x47, kMixScreen = 0x67;
constexpr uint16_t kCmdFill = 0x40F1, kCmdCopy = 0xC051, kCmdUpload = 0x45B1;
constexpr uint16_t kCmdLeftToRight = 0x20, kCmdTopToBottom = 0x80;
constexpr uint16_t kStatusBusy = 0x0200, kStatusQueueEmpty = 0x0400;
// 4096 double words make blocks of 16384 bytes.
constexpr uint32_t kTransferArea = 0xA0000, kTransferBlockDwords = 4096;

// The Trio's engine widths and their CRTC 50h codes.
struct tEngineWidth {
    // Counted in engine pixels, which can be smaller than screen pixels.
    uint32_t pixels;
    uint8_t code;
};
// The codes follow no order, so a width missing here cannot be worked out and leaves the engine
// off.
constexpr tEngineWidth kTrioWidths[] = {{640, 0x40}, {800, 0x80}, {1024, 0x00}, {1152, 0x01}, {1280, 0xC0}, {1600, 0x81}};

// The ViRGE's register window.
constexpr uint32_t kOldWindow = 0xA0000, kWindowBytes = 0x10000, kPciWindowOffset = 16u << 20;
constexpr uint32_t kTransferBytes = 0x8000, kUploadGroupDwords = 16;
constexpr uint32_t kFifoControl = 0x8200, kMemoryControlRegister = 0x8204, kStreamsTimeout = 0x8208;
constexpr uint32_t kMiscTimeout = 0x820C, kSubsystemStatus = 0x8504;
constexpr uint32_t kSourceBase = 0xA4D4, kDestBase = 0xA4D8, kClipLeftRight = 0xA4DC, kClipTopBottom = 0xA4E0;
constexpr uint32_t kStrides = 0xA4E4, kMonoPattern0 = 0xA4E8, kMonoPattern1 = 0xA4EC, kPatternFore = 0xA4F4;
constexpr uint32_t kVirgeCommand = 0xA500, kRectSize = 0xA504, kRectSource = 0xA508, kRectDest = 0xA50C;
constexpr uint32_t kVirgeFill = 0x17E00121, kVirgeCopy = 0x01980021, kVirgeUpload = 0x079808A1;
constexpr uint32_t kVirgeLeftToRight = 0x02000000, kVirgeTopToBottom = 0x04000000;
// Bits 8 to 12 count the free queue slots. The idle value is a count of 16 together with bit 13.
constexpr uint32_t kSlotsMask = 0x1F00, kIdleMask = 0x3F00, kIdleValue = 0x3000;
constexpr uint32_t kVirgeMaxStride = 4096, kVirgeMaxWidth = 2048;
// The CRTC registers a ViRGE engine changes, saved before its first change.
constexpr uint8_t kSavedCrtc[7] = {kMemoryConfig, kMisc1, kMemoryControl, kLinearControl, kLinearHigh, kLinearLow, kExtMisc1};

// The virtual DMA services: present when the BIOS data area says so.
constexpr uint32_t kBdaVdsFlags = 0x47B;
constexpr uint8_t kVdsPresent = 0x20;
constexpr uint16_t kVdsLock = 0x8103, kVdsUnlock = 0x8104;

// A selector over the first megabyte; 0 when none could be made.
uint16_t LowMemorySelector() {
    // The caller owns the selector and frees it.
    uint16_t sel = pc::dpmi::AllocDescriptor();
    if (sel && pc::dpmi::SetSegmentBase(sel, 0) && pc::dpmi::SetSegmentLimit(sel, 0xFFFFF)) return sel;
    if (sel) pc::dpmi::FreeDescriptor(sel);
    return 0;
}

// Locks or unlocks a region of the first megabyte through the virtual DMA services; false when
// they are not there or refuse.
bool VdsRegion(uint16_t function, uint16_t segment, uint32_t bytes) {
    if (!(pc::PeekB(kBdaVdsFlags) & kVdsPresent)) return false;
    pc::dpmi::DosBlock block;
    // The service is called in real mode, so its descriptor block has to lie in DOS memory.
    if (!pc::dpmi::AllocDosMemory(16, block)) return false;
    uint8_t dds[16] = {};
    // Size at 0, offset at 4 left zero, segment at 8. The same description serves locking and
    // unlocking, and what the service writes back is not read.
    StoreLE32(dds, bytes);
    StoreLE16(dds + 8, segment);
    pc::dpmi::WriteSel(block.selector, 0, dds, sizeof dds);
    pc::Regs r;
    r.setAx(function);
    r.setDx(0);
    r.es = block.segment;
    r.edi = 0;
    r.setCarry(true);  // stays set where no service answers
    pc::RealModeInt(0x4B, r);
    pc::dpmi::FreeDosMemory(block.selector);
    return !r.carry();
}

// Keeps x, w and the direction of a copy for the engine: the copy runs right to left when the
// destination lies right of the source (both start at the last column), and bottom to top when
// it lies below (both start at the last row), so that an overlapping copy reads before it writes.
struct tCopyPlan {
    // x and w are in engine pixels, y and h in rows.
    int32_t sx, sy, dx, dy, w, h;
    bool leftToRight, topToBottom;
};
tCopyPlan PlanCopy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t scale) {
    // With scale 2, 8 pixels from x 10 to x 14 become 16 engine pixels from 20 to 28. The
    // destination lies to the right, so the starts move to the last columns, 35 and 43. Equal
    // positions count as left to right and top to bottom.
    tCopyPlan p{sx * scale, sy, dx * scale, dy, w * scale, h, dx <= sx, dy <= sy};
    if (!p.leftToRight) {
        p.sx += p.w - 1;
        p.dx += p.w - 1;
    }
    if (!p.topToBottom) {
        p.sy += h - 1;
        p.dy += h - 1;
    }
    return p;
}

}  // namespace

// ---- the base ----

tS3Engine::tS3Engine(tVesaDriver& driver, uint8_t k, uint16_t id) : kind(k), chipId(id), driver_(driver) {}

void tS3Engine::ModeChanged() {
    screenWidth = driver_.Width();
    screenHeight = driver_.Height();
    bitsPerPixel = static_cast<uint8_t>(driver_.bpp);
    // The driver's own pitch is used while the logical width equals the screen's, because a BIOS
    // may pad its rows; otherwise the pitch follows from the logical width.
    stride = driver_.LogicalWidth() == driver_.Width()
                 ? driver_.BytesPerScanLine()
                 : static_cast<uint16_t>(driver_.LogicalWidth() * BytesPerPixel());
    enginePixelsPerScreenPixel = 1;
    // Provisional: the Trio and ViRGE versions decide again from the stride and depth.
    ready = true;
}

// Keeps the top bits of each channel. Red 255, green 128, blue 64 gives F1h in 8 bits (3-3-2) and
// FC08h in 16 bits (5-6-5).
uint32_t tS3Engine::ColourValue() const {
    const uint32_t r = colour.r, g = colour.g, b = colour.b;
    switch (bitsPerPixel) {
        case 8: return (r & 0xE0) | (g & 0xE0) >> 3 | b >> 6;
        case 15: return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
        case 16: return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
        case 24: return r << 16 | g << 8 | b;
        default: return uint32_t(colour.a) << 24 | r << 16 | g << 8 | b;
    }
}

bool tS3Engine::FillByProcessor(int32_t x, int32_t y, int32_t w, int32_t h) {
    const uint32_t bpp = BytesPerPixel(), value = ColourValue();
    // One row is built, low byte first, and written h times. The callers have already refused a w
    // or h of zero or less, so the sizes cannot go negative.
    std::vector<uint8_t> row(size_t(w) * bpp);
    for (int32_t i = 0; i < w; i++)
        for (uint32_t b = 0; b < bpp; b++) row[size_t(i) * bpp + b] = static_cast<uint8_t>(value >> (8 * b));
    for (int32_t j = 0; j < h; j++)
        pc::dpmi::WriteSel(driver_.VideoSelector(), uint32_t(y + j) * stride + uint32_t(x) * bpp, row.data(),
                           uint32_t(row.size()));
    return true;
}

// ---- the Trio ----

tTrioEngine::tTrioEngine(tVesaDriver& driver, uint16_t id) : tS3Engine(driver, s3kTrio, id) {
    Info("[init] S3 trio driver");
    tS3Locks locks = UnlockS3();
    WriteCrtc(kMemoryControl, ReadCrtc(kMemoryControl) | kMmioLow);
    RestoreS3(locks);
    engineOn = true;
    // May be 0, in which case UploadRect sends its pixels through the transfer port.
    lowSelector_ = LowMemorySelector();
}

tTrioEngine::~tTrioEngine() {
    tS3Locks locks = UnlockS3();
    WriteCrtc(kMemoryControl, ReadCrtc(kMemoryControl) & ~kMmioLow);
    RestoreS3(locks);
    if (lowSelector_) pc::dpmi::FreeDescriptor(lowSelector_);
}

void tTrioEngine::ModeChanged() {
    tS3Engine::ModeChanged();
    const uint32_t bpp = BytesPerPixel();
    // Stays false unless a stride and pixel size below match a known engine width.
    ready = false;
    // The largest engine pixel is tried first. A 32-bit stride of 2560 matches 640 pixels of 4
    // bytes; one of 1280 has no 320 in the table, so it matches 640 pixels of 2 bytes, two to each
    // screen pixel.
    for (uint32_t size : {4u, 2u, 1u}) {
        if (ready || stride % size != 0 || bpp % size != 0) continue;
        for (const tEngineWidth& width : kTrioWidths) {
            if (width.pixels != stride / size) continue;
            const uint8_t code = uint8_t(width.code | (size == 2 ? 0x10 : size == 4 ? 0x30 : 0x00));
            tS3Locks locks = UnlockS3();
            // Bits 1 to 3 are kept and the width and pixel size codes replace the others.
            WriteCrtc(kSystemControl, uint8_t((ReadCrtc(kSystemControl) & 0x0E) | code));
            WriteCrtc(kMemoryConfig, ReadCrtc(kMemoryConfig) & ~0x02);
            RestoreS3(locks);
            enginePixelsPerScreenPixel = uint8_t(bpp / size);
            ready = true;
            break;
        }
    }
    if (!ready)
        Warn(Format("trio engine: no layout for a %d-byte stride at %d bpp; engine copies are off",
                    {int32_t(stride), int32_t(bitsPerPixel)}));
    // The engine should have finished its old work before the scissors and masks change.
    Sync();
    if (!WaitQueue(8)) return;
    pc::OutW(kMultifunction, kMfScissorsTop);
    pc::OutW(kMultifunction, kMfScissorsLeft);
    pc::OutW(kMultifunction, kMfScissorsBottom);
    pc::OutW(kMultifunction, kMfScissorsRight);
    // Four scissors and two writes for each mask make the eight places waited for above.
    for (uint16_t mask : {kWriteMask, kWriteMask, kReadMask, kReadMask}) pc::OutW(mask, 0xFFFF);
}

bool tTrioEngine::WaitQueue(int n) {
    // Each status bit stands for a depth of the queue and is clear when there is room: n = 8 tests
    // bit 0 and n = 1 tests bit 7. n must lie between 1 and 8.
    const uint16_t bit = uint16_t(1u << (8 - n));
    uint16_t status = 0;
    for (uint32_t i = 0; i < kMaxPolls; i++) {
        status = pc::InW(kStatus);
        if (!(status & bit)) return true;
    }
    Warn("trio fifo wait timed out, status=" + HexStr(status, 4));
    return false;
}

bool tTrioEngine::Sync() {
    uint16_t status = 0;
    for (uint32_t i = 0; i < kMaxPolls; i++) {
        status = pc::InW(kStatus);
        // An empty queue is not enough, since the last command taken from it may still be running.
        if ((status & kStatusQueueEmpty) && !(status & kStatusBusy)) return true;
    }
    Warn("trio engine sync timed out, status=" + HexStr(status, 4));
    return false;
}

bool tTrioEngine::FillRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!ready || w <= 0 || h <= 0) return false;
    // The colour goes in as a single 16-bit write, which cannot hold a 32-bit colour, and one
    // engine pixel cannot hold a screen pixel split in two.
    if (enginePixelsPerScreenPixel > 1 || bitsPerPixel == 32) return FillByProcessor(x, y, w, h);
    if (!WaitQueue(8)) return false;
    pc::OutW(kForeMix, kMixForeColour);
    pc::OutW(kForeColour, static_cast<uint16_t>(ColourValue()));
    pc::OutW(kMultifunction, kPixelControlForeMix);
    pc::OutW(kCurrentX, static_cast<uint16_t>(x));
    pc::OutW(kCurrentY, static_cast<uint16_t>(y));
    // The engine takes sizes less one: 640 columns are sent as 639.
    pc::OutW(kMajorAxis, static_cast<uint16_t>(w - 1));
    pc::OutW(kMultifunction, static_cast<uint16_t>(kMfMinorAxis | (h - 1)));
    // The command needs a place of its own, and its write starts the fill, so it comes after all
    // parameters.
    if (!WaitQueue(1)) return false;
    pc::OutW(kCommand, kCmdFill);
    return true;
}

bool tTrioEngine::CopyRect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    if (!ready || w <= 0 || h <= 0) return false;
    const tCopyPlan p = PlanCopy(sx, sy, dx, dy, w, h, enginePixelsPerScreenPixel);
    if (!WaitQueue(8)) return false;
    pc::OutW(kForeMix, kMixScreen);
    pc::OutW(kMultifunction, kPixelControlForeMix);
    pc::OutW(kCurrentX, static_cast<uint16_t>(p.sx));
    pc::OutW(kCurrentY, static_cast<uint16_t>(p.sy));
    pc::OutW(kDestX, static_cast<uint16_t>(p.dx));
    pc::OutW(kDestY, static_cast<uint16_t>(p.dy));
    pc::OutW(kMajorAxis, static_cast<uint16_t>(p.w - 1));
    pc::OutW(kMultifunction, static_cast<uint16_t>(kMfMinorAxis | (p.h - 1)));
    // The eight parameters may have used up every place waited for.
    if (!WaitQueue(1)) return false;
    // The direction bits must agree with the start corner chosen by PlanCopy, or the copy would
    // run away from its rectangle.
    pc::OutW(kCommand, static_cast<uint16_t>(kCmdCopy | (p.leftToRight ? kCmdLeftToRight : 0) |
                                             (p.topToBottom ? kCmdTopToBottom : 0)));
    return true;
}

bool tTrioEngine::UploadRect(const uint8_t* pixels, int32_t x, int32_t y, int32_t w, int32_t h) {
    const uint32_t rowBytes = uint32_t(w) * BytesPerPixel();
    // Checked even when the engine is not ready. Four 16-bit pixels make 8 bytes and pass; three
    // make 6 and fail.
    Assert(rowBytes % 4 == 0, "trio engine: an upload's rows must be whole double words");
    if (!ready || w <= 0 || h <= 0) return false;
    const int32_t scale = enginePixelsPerScreenPixel;
    if (!WaitQueue(8)) return false;
    pc::OutW(kForeMix, kMixHostData);
    pc::OutW(kMultifunction, kPixelControlForeMix);
    pc::OutW(kCurrentX, static_cast<uint16_t>(x * scale));
    pc::OutW(kCurrentY, static_cast<uint16_t>(y));
    pc::OutW(kMajorAxis, static_cast<uint16_t>(w * scale - 1));
    pc::OutW(kMultifunction, static_cast<uint16_t>(kMfMinorAxis | (h - 1)));
    if (!WaitQueue(1)) return false;
    pc::OutW(kCommand, kCmdUpload);
    // The rows are read as one unbroken run, so the source may have no padding between them.
    const uint32_t total = rowBytes * uint32_t(h);
    if (engineOn && lowSelector_) {
        // In blocks through the transfer area, each from its start.
        for (uint32_t at = 0; at < total; at += kTransferBlockDwords * 4) {
            // A 640x480 upload in 8 bits is 307200 bytes: 18 full blocks and a last one of 12288.
            const uint32_t n = std::min(total - at, kTransferBlockDwords * 4);
            pc::dpmi::WriteSel(lowSelector_, kTransferArea, pixels + at, n);
        }
    } else {
        for (uint32_t at = 0; at < total; at += 4)
            pc::OutD(kPixelTransfer, LoadLE32(pixels + at));
    }
    return true;
}

// ---- the ViRGE ----

tVirgeEngine::tVirgeEngine(tVesaDriver& driver, uint16_t id, bool pciWindow)
    : tS3Engine(driver, s3kVirge, id), newWindow(pciWindow) {
    Info(pciWindow ? "[init] S3 virge driver (new mmio)" : "[init] S3 virge driver (old mmio)");
    tS3Locks locks = UnlockS3();
    // Saved before the first change; the destructor and the failure path below write them back.
    for (int i = 0; i < 7; i++) savedCrtc[i] = ReadCrtc(kSavedCrtc[i]);
    crtcSaved = true;
    if (!pciWindow) {
        // Clears bits 3 to 5, the PCI window's bit among them, before turning on the low window.
        WriteCrtc(kMemoryControl, uint8_t((ReadCrtc(kMemoryControl) & 0xC7) | kMmioLow));
        windowSelector = LowMemorySelector();
        windowBase = kOldWindow;
        // The lock is optional: the result is only kept so that the destructor knows whether to
        // unlock.
        vdsLocked_ = VdsRegion(kVdsLock, kOldWindow >> 4, kWindowBytes);
    } else {
        WriteCrtc(kMemoryControl, ReadCrtc(kMemoryControl) | kMmioPci);
        tPciDisplay pci;
        if (!FindPciDisplay(pci)) {
            Warn("no pci display device found");
        } else if (pci.bar0 == 0) {
            Warn("pci BAR0 is unset");
        } else {
            // The linear window registers take the upper 16 bits of the card's PCI address.
            WriteCrtc(kLinearHigh, static_cast<uint8_t>(pci.bar0 >> 24));
            WriteCrtc(kLinearLow, static_cast<uint8_t>(pci.bar0 >> 16));
            uint16_t sel = 0;
            // Each step runs only if the one before succeeded. A nonzero sel in the other branch
            // is therefore a descriptor that could not be set up and has to be freed.
            if (pc::dpmi::MapPhysical(pci.bar0 + kPciWindowOffset, kWindowBytes, mappedLinear_) &&
                (sel = pc::dpmi::AllocDescriptor()) != 0 && pc::dpmi::SetSegmentBase(sel, mappedLinear_) &&
                pc::dpmi::SetSegmentLimit(sel, kWindowBytes - 1)) {
                windowSelector = sel;
                windowBase = 0;
            } else {
                if (sel) pc::dpmi::FreeDescriptor(sel);
                Warn("could not map the new mmio window");
            }
        }
    }
    if (!windowSelector) {
        // Error is raised only after the card's registers and locks are as they were found.
        for (int i = 0; i < 7; i++) WriteCrtc(kSavedCrtc[i], savedCrtc[i]);
        RestoreS3(locks);
        if (mappedLinear_) pc::dpmi::UnmapPhysical(mappedLinear_);
        Error("virge mmio window could not be opened");
    }
    WriteCrtc(kExtMisc1, ReadCrtc(kExtMisc1) | 0x89);
    WriteCrtc(kMemoryConfig, ReadCrtc(kMemoryConfig) | 0x09);
    WriteCrtc(kMisc1, uint8_t((ReadCrtc(kMisc1) & 0x7F) | 0x15));
    RestoreS3(locks);
}

tVirgeEngine::~tVirgeEngine() {
    // Comes first, while the register window can still be used.
    S3StreamsEngineGone(*this);
    if (crtcSaved) {
        tS3Locks locks = UnlockS3();
        // Writing back the memory control register can close the window, so no engine register may
        // be touched after this loop.
        for (int i = 0; i < 7; i++) WriteCrtc(kSavedCrtc[i], savedCrtc[i]);
        RestoreS3(locks);
    }
    if (vdsLocked_) VdsRegion(kVdsUnlock, kOldWindow >> 4, kWindowBytes);
    if (windowSelector) pc::dpmi::FreeDescriptor(windowSelector);
    if (mappedLinear_) pc::dpmi::UnmapPhysical(mappedLinear_);
}

uint32_t tVirgeEngine::Reg(uint32_t offset) {
    uint8_t b[4];
    // The old window is reached through a selector over low memory with base A0000h, so register
    // 8504h is read at A8504h; the new window has its own selector and base 0.
    pc::dpmi::ReadSel(windowSelector, windowBase + offset, b, 4);
    return LoadLE32(b);
}

void tVirgeEngine::SetReg(uint32_t offset, uint32_t value) {
    uint8_t b[4];
    StoreLE32(b, value);
    pc::dpmi::WriteSel(windowSelector, windowBase + offset, b, 4);
}

void tVirgeEngine::CheckLayout() {
    // A 32-bit pixel is handled as two 16-bit engine pixels, which doubles x and widths but not
    // rows.
    enginePixelsPerScreenPixel = bitsPerPixel == 32 ? 2 : 1;
    // 800 pixels of 32 bits pass with a stride of 3200 and 1600 engine pixels; 1024 pixels fail
    // because a stride of 4096 is no longer below the limit.
    ready = stride % 8 == 0 && stride < kVirgeMaxStride && uint32_t(screenWidth) * enginePixelsPerScreenPixel <= kVirgeMaxWidth;
    if (!ready)
        Warn(Format("virge engine: a %d-byte stride at %dx%d bpp is beyond the S3d engine",
                    {int32_t(stride), int32_t(screenWidth), int32_t(bitsPerPixel)}));
}

void tVirgeEngine::ModeChanged() {
    tS3Engine::ModeChanged();
    CheckLayout();
    // Follows CheckLayout, which sets ready from the layout alone; an engine that does not come
    // out of reset is turned off here.
    if (!Reset()) {
        Warn("virge engine did not come up after mode set");
        ready = false;
    }
}

void tVirgeEngine::Refresh() {
    // Takes over a new stride without resetting the engine.
    tS3Engine::ModeChanged();
    CheckLayout();
    SetUp2D();
}

bool tVirgeEngine::WaitIdle(const char* what) {
    uint32_t status = 0;
    for (uint32_t i = 0; i < kMaxPolls; i++) {
        status = Reg(kSubsystemStatus);
        // Idle means bit 13 set and all 16 slots free at the same moment.
        if ((status & kIdleMask) == kIdleValue) return true;
    }
    Warn(std::string(what) + HexStr(status, 8));
    return false;
}

bool tVirgeEngine::Reset() {
    tS3Locks locks = UnlockS3();
    const uint8_t misc = ReadCrtc(kExtMisc1);
    // The reset bit is raised and dropped again, and the engine stays in reset until the second
    // write.
    WriteCrtc(kExtMisc1, misc | kEngineResetBit);
    WriteCrtc(kExtMisc1, misc & ~kEngineResetBit);
    RestoreS3(locks);
    // Multiplying by 65537 puts the stride into both halves of the register: 1280 becomes
    // 05000500h.
    SetReg(kStrides, uint32_t(stride) * 65537u);
    if (!WaitIdle("virge engine reset failed, status=")) return false;
    SetUp2D();
    return true;
}

void tVirgeEngine::SetUp2D() {
    SetReg(kStrides, uint32_t(stride) * 65537u);
    SetReg(kFifoControl, 0x10400);
    SetReg(kMemoryControlRegister, 0);
    SetReg(kStreamsTimeout, 0x808);
    SetReg(kMiscTimeout, 0x08080810);
    SetReg(kSourceBase, 0);
    SetReg(kDestBase, 0);
    SetReg(kClipLeftRight, screenWidth);
    SetReg(kClipTopBottom, screenHeight);
    // FillRect sets only the foreground colour and relies on this pattern of all ones for a solid
    // fill.
    SetReg(kMonoPattern0, 0xFFFFFFFFu);
    SetReg(kMonoPattern1, 0xFFFFFFFFu);
}

// 32-bit screens use the 16-bit format, in keeping with their two engine pixels per screen pixel.
uint32_t tVirgeEngine::CommandFormat() const { return bitsPerPixel == 8 ? 0 : bitsPerPixel == 24 ? 8 : 4; }

bool tVirgeEngine::WaitSlots(int n) {
    uint32_t status = 0;
    for (uint32_t i = 0; i < kMaxPolls; i++) {
        status = Reg(kSubsystemStatus);
        // A status of 3000h gives 10h, or 16 free slots, which is the most any caller here asks
        // for.
        if (int((status & kSlotsMask) >> 8) >= n) return true;
    }
    Warn(Format("virge slot wait timed out (want %d), status=%s", {int32_t(n), HexStr(status, 8)}));
    return false;
}

bool tVirgeEngine::Sync() { return WaitIdle("virge engine sync timed out, status="); }

bool tVirgeEngine::FillRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!ready || w <= 0 || h <= 0) return false;
    // Two 16-bit engine pixels cannot hold one 32-bit colour.
    if (enginePixelsPerScreenPixel > 1) return FillByProcessor(x, y, w, h);
    const uint32_t writes[][2] = {{kPatternFore, ColourValue()},
                                  {kVirgeCommand, kVirgeFill | CommandFormat()},
                                  {kRectSize, uint32_t(w - 1) << 16 | uint32_t(h)},
                                  {kRectDest, uint32_t(x) << 16 | uint32_t(y)}};
    for (const auto& wr : writes) {
        // Room is checked before each write, so a timeout stops before the destination, the last
        // entry, has been sent.
        if (!WaitSlots(2)) return false;
        SetReg(wr[0], wr[1]);
    }
    return true;
}

bool tVirgeEngine::CopyRect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    if (!ready || w <= 0 || h <= 0) return false;
    const tCopyPlan p = PlanCopy(sx, sy, dx, dy, w, h, enginePixelsPerScreenPixel);
    // Covers the seven register writes that follow.
    if (!WaitSlots(8)) return false;
    SetReg(kSourceBase, 0);
    SetReg(kDestBase, 0);
    SetReg(kStrides, uint32_t(stride) * 65537u);
    // The direction bits belong to the start corner that PlanCopy chose, so the two must change
    // together.
    SetReg(kVirgeCommand, kVirgeCopy | (p.leftToRight ? kVirgeLeftToRight : 0) |
                              (p.topToBottom ? kVirgeTopToBottom : 0) | CommandFormat());
    SetReg(kRectSize, uint32_t(p.w - 1) << 16 | uint32_t(p.h));
    SetReg(kRectSource, uint32_t(p.sx) << 16 | uint32_t(p.sy));
    SetReg(kRectDest, uint32_t(p.dx) << 16 | uint32_t(p.dy));
    return true;
}

bool tVirgeEngine::UploadRect(const uint8_t* pixels, int32_t x, int32_t y, int32_t w, int32_t h) {
    const uint32_t rowBytes = uint32_t(w) * BytesPerPixel();
    Assert(rowBytes % 4 == 0, "virge engine: an upload's rows must be whole double words");
    if (!ready || w <= 0 || h <= 0) return false;
    const int32_t scale = enginePixelsPerScreenPixel;
    const uint32_t writes[][2] = {{kVirgeCommand, kVirgeUpload | CommandFormat()},
                                  {kRectSize, uint32_t(w * scale - 1) << 16 | uint32_t(h)},
                                  {kRectDest, uint32_t(x * scale) << 16 | uint32_t(y)}};
    for (const auto& wr : writes) {
        if (!WaitSlots(2)) return false;
        SetReg(wr[0], wr[1]);
    }
    // Groups of 16 double words into the window's first 32 KB, wrapping.
    const uint32_t total = rowBytes * uint32_t(h);
    // Separate from sent, because the position in the window wraps while the source goes on.
    uint32_t at = 0;
    for (uint32_t sent = 0; sent < total; sent += kUploadGroupDwords * 4) {
        // A group of 16 double words can take up the whole queue, so all 16 slots must be free.
        if (!WaitSlots(int(kUploadGroupDwords))) return false;
        const uint32_t n = std::min(total - sent, kUploadGroupDwords * 4);
        pc::dpmi::WriteSel(windowSelector, windowBase + at, pixels + sent, n);
        // After 512 full groups of 64 bytes the position reaches 32768 and returns to 0, staying
        // below the registers that start at 8200h.
        at = (at + n) % kTransferBytes;
    }
    return true;
}
