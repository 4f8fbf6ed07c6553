/*
 * Talks to the VESA BIOS through real-mode interrupt 10h to list modes, set one and make the
 * card's linear frame buffer reachable through a selector. The tVesaDriver constructor reads the
 * controller block and the mode list, and the later mode searches and memory checks rest on them.
 * SetMode looks for a matching mode and hands its number to SetVbeMode, which sets it, finds the
 * buffer's physical address and has it mapped. The mapping lives in gLfb rather than in a driver,
 * so it is reused from one mode set to the next until its address changes or ReleaseLfb runs.
 */
#include "engine/video/vevesadriver.h"

#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/veprobes.h"
#include "engine/core/vestream.h"
#include "engine/core/veutils.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/memory.h"
#include "platform/pc/runtime.h"

namespace {

// VBE functions (AX) and their answer.
constexpr uint16_t kVbeControllerInfo = 0x4F00, kVbeModeInfo = 0x4F01, kVbeSetMode = 0x4F02;
constexpr uint16_t kVbeScanLine = 0x4F06, kVbeDisplayStart = 0x4F07;
constexpr uint16_t kVbeOk = 0x004F;
// Added to a mode number, this asks the BIOS for the linear frame buffer instead of the banked
// window: mode 101h is requested as 4101h.
constexpr uint16_t kLinearBit = 0x4000;
constexpr uint8_t kScanSetPixels = 0, kScanGet = 1;
constexpr uint8_t kStartSet = 0x00, kStartSetInRetrace = 0x80;
// The BIOS may fill 512 bytes when asked for the VBE 2.0 answer, so the whole block is allocated
// although only its first 34 bytes are read.
constexpr uint32_t kInfoBytes = 34, kInfoBlockBytes = 512, kModeInfoBytes = 256;
constexpr size_t kOemTextMax = 32;
constexpr size_t kOemSearchFrom = 5;
// Bounds the read of the mode list, so a list without an end mark stops after 65 entries.
constexpr int kModeListWords = 65;
constexpr uint16_t kModeListEnd = 0xFFFF;
constexpr uint32_t kOneMB = 1u << 20;
constexpr uint16_t kS3Vendor = 0x5333;

tLfbMapping gLfb;
bool gReleaseRegistered = false;
tS3LinearWindowHook gS3LinearWindow = nullptr;

// A block of conventional memory for one real-mode call, freed when it goes.
class tDosBuffer {
public:
    // The BIOS reaches the block by its real-mode segment and this program by its selector. Check
    // ok() before using either; copying is disabled because two owners would free the same block
    // twice.
    explicit tDosBuffer(uint32_t bytes) { ok_ = pc::dpmi::AllocDosMemory(bytes, block_); }
    ~tDosBuffer() {
        if (ok_) pc::dpmi::FreeDosMemory(block_.selector);
    }
    tDosBuffer(const tDosBuffer&) = delete;
    tDosBuffer& operator=(const tDosBuffer&) = delete;
    bool ok() const { return ok_; }
    uint16_t segment() const { return block_.segment; }
    uint16_t selector() const { return block_.selector; }

private:
    pc::dpmi::DosBlock block_;
    bool ok_ = false;
};


// 4F00h into a block that asks for the VBE 2.0 answer; false without a VBE BIOS.
bool ReadVbeInfo(tVbeInfo& info) {
    tDosBuffer buf(kInfoBlockBytes);
    if (!buf.ok()) return false;
    uint8_t b[kInfoBytes] = {'V', 'B', 'E', '2'};
    pc::dpmi::WriteSel(buf.selector(), 0, b, kInfoBytes);
    pc::Regs r;
    r.setAx(kVbeControllerInfo);
    r.es = buf.segment();
    r.edi = 0;
    pc::RealModeInt(0x10, r);
    pc::dpmi::ReadSel(buf.selector(), 0, b, kInfoBytes);
    std::memcpy(info.signature, b, 4);
    info.version = LoadLE16(b + 4);
    info.oemOffset = LoadLE16(b + 6);
    info.oemSegment = LoadLE16(b + 8);
    info.capabilities = LoadLE32(b + 10);
    info.modeListOffset = LoadLE16(b + 14);
    info.modeListSegment = LoadLE16(b + 16);
    info.totalMemory = LoadLE16(b + 18);
    info.oemSoftwareRev = LoadLE16(b + 20);
    info.vendorPtr = LoadLE32(b + 22);
    info.productPtr = LoadLE32(b + 26);
    info.revisionPtr = LoadLE32(b + 30);
    // The block went in marked "VBE2", so finding "VESA" shows that the BIOS really wrote it; AX
    // alone is not enough.
    return r.ax() == kVbeOk && std::memcmp(info.signature, "VESA", 4) == 0;
}

// The OEM text: the bytes at the OEM pointer up to the first zero found from the sixth byte on
// (the first five are always taken), at most 32 of them.
std::string ReadOemText(const tVbeInfo& info) {
    uint8_t b[kOemTextMax];
    pc::ReadLow(pc::Linear(info.oemSegment, info.oemOffset), b, kOemTextMax);
    size_t n = kOemSearchFrom;
    while (n < kOemTextMax && b[n] != 0) n++;
    return std::string(reinterpret_cast<const char*>(b), n);
}

std::vector<uint16_t> ReadModeList(const tVbeInfo& info) {
    uint8_t b[kModeListWords * 2];
    pc::ReadLow(pc::Linear(info.modeListSegment, info.modeListOffset), b, sizeof b);
    std::vector<uint16_t> list;
    for (int i = 0; i < kModeListWords; i++) {
        uint16_t m = LoadLE16(b + i * 2);
        if (m == kModeListEnd) break;
        list.push_back(m);
    }
    return list;
}

void MapFrameBuffer(uint32_t physical, uint32_t size) {
    // There is room for one mapping only, so the old one goes first. From here until the end gLfb
    // is empty, and a failing step has only its own descriptor and mapping to give back.
    ReleaseLfb();
    uint32_t linear = 0;
    if (!pc::dpmi::MapPhysical(physical, size, linear)) Error("Error mapping LFB physical address.");
    uint16_t sel = pc::dpmi::AllocDescriptor();
    auto undo = [&] {
        if (sel) pc::dpmi::FreeDescriptor(sel);
        pc::dpmi::UnmapPhysical(linear);
    };
    if (!pc::dpmi::SetSegmentBase(sel, linear)) {
        undo();
        Error("Error setting LFB segment base address.");
    }
    // A segment limit is the last valid offset, not the size: 4 MB gives 3FFFFFh.
    if (!pc::dpmi::SetSegmentLimit(sel, size - 1)) {
        undo();
        Error("Error setting LFB segment limit.");
    }
    Debug("Mapped LFB to segment $" + HexStr(sel, 4));
    // Recorded only once every step has succeeded, so gLfb never describes a half-made mapping.
    gLfb = tLfbMapping{sel, size, linear, physical};
    if (!gReleaseRegistered) {
        gReleaseRegistered = true;
        pc::AddExitProc(ReleaseLfb);
    }
}

}  // namespace

const tLfbMapping& LfbMapping() { return gLfb; }

void ReleaseLfb() {
    // Makes the call harmless with nothing mapped, which MapFrameBuffer relies on the first time
    // and the exit procedure after an earlier release.
    if (!gLfb.selector && !gLfb.linear) return;
    InfoF("Releasing LFB at $%s", {HexStr(gLfb.selector, 4)});
    if (gLfb.selector) pc::dpmi::FreeDescriptor(gLfb.selector);
    if (gLfb.linear) pc::dpmi::UnmapPhysical(gLfb.linear);
    gLfb = tLfbMapping{};
}

void SetS3LinearWindowHook(tS3LinearWindowHook hook) { gS3LinearWindow = hook; }

bool DetectVbe() {
    tVbeInfo info;
    return ReadVbeInfo(info);
}

bool ReadVbeModeInfo(uint16_t mode, tVbeModeInfo& out) {
    tDosBuffer buf(kModeInfoBytes);
    if (!buf.ok()) return false;
    pc::Regs r;
    r.setAx(kVbeModeInfo);
    r.setCx(mode);
    r.es = buf.segment();
    r.edi = 0;
    pc::RealModeInt(0x10, r);
    // On refusal out keeps the values it had, so callers must look at the result before using it.
    if (r.ax() != kVbeOk) return false;
    uint8_t b[kModeInfoBytes];
    pc::dpmi::ReadSel(buf.selector(), 0, b, kModeInfoBytes);
    out.attributes = LoadLE16(b + 0);
    out.bytesPerScanLine = LoadLE16(b + 16);
    out.xResolution = LoadLE16(b + 18);
    out.yResolution = LoadLE16(b + 20);
    out.bitsPerPixel = b[25];
    out.physBasePtr = LoadLE32(b + 40);
    return true;
}

tVesaDriver::tVesaDriver() {
    // Has to come first: the text and the mode list are found through the real-mode pointers in
    // this block.
    ReadVbeInfo(info);
    oemText = ReadOemText(info);
    modeList = ReadModeList(info);
}

uint32_t tVesaDriver::VideoMemoryBytes() {
    // A BIOS that reports no memory is taken at 1 MB, as its mode set warns.
    return info.totalMemory ? uint32_t(info.totalMemory) * 65536u : kOneMB;
}

std::string tVesaDriver::Description() {
    // The minor digits are moved behind the decimal point: 0102h gives 2, then 0.2, and so 1.2. A
    // minor of 0 skips the loop.
    double minor = info.version & 0xFF;
    while (minor >= 1) minor /= 10;
    double version = (info.version >> 8) + minor;
    return Format("VESA %.1f, %dKB, \"%s\"", {version, int32_t(VideoMemoryBytes() / 1024), oemText});
}

bool tVesaDriver::HasMode(int w, int h, int depth) {
    // Bytes per pixel are rounded up, so 15 bits count as 2 bytes. With 1 MB, 640x480x24 needs
    // 921600 bytes and goes on to the search, while 800x600x24 needs 1440000 and is turned down
    // without asking the BIOS.
    if (uint64_t(w) * uint64_t(h) * ((depth + 7u) / 8u) > VideoMemoryBytes()) return false;
    for (uint16_t mode : modeList) {
        tVbeModeInfo mi;
        if (ReadVbeModeInfo(mode, mi) && mi.xResolution == w && mi.yResolution == h && mi.bitsPerPixel == depth)
            return true;
    }
    return false;
}

bool tVesaDriver::SetMode(int w, int h, int depth) {
    if (uint64_t(w) * uint64_t(h) * uint64_t(depth) / 8 > VideoMemoryBytes()) return false;
    for (uint16_t mode : modeList) {
        tVbeModeInfo mi;
        if (!ReadVbeModeInfo(mode, mi)) continue;
        if (mi.xResolution != w || mi.yResolution != h || mi.bitsPerPixel != depth) continue;
        InfoF("Setting mode %dx%dx%d", {int32_t(w), int32_t(h), int32_t(depth)});
        // A refused mode does not end the search; a later list entry of the same size and depth
        // still gets its turn.
        if (SetVbeMode(mode)) return true;
    }
    return false;
}

bool tVesaDriver::SetVbeMode(uint16_t mode) {
    pc::Regs r;
    r.setAx(kVbeSetMode);
    r.setBx(mode | kLinearBit);
    pc::RealModeInt(0x10, r);
    if (r.ax() != kVbeOk) {
        InfoF("VBE set mode $%s refused (ax=%s); retrying without the LFB bit",
              {HexStr(mode | kLinearBit, 4), HexStr(r.ax(), 4)});
        // A fresh register set, because the failed call has left its answer in the first one.
        pc::Regs plain;
        plain.setAx(kVbeSetMode);
        plain.setBx(mode);
        pc::RealModeInt(0x10, plain);
        if (plain.ax() != kVbeOk) {
            InfoF("VBE set mode $%s refused (ax=%s)", {HexStr(mode, 4), HexStr(plain.ax(), 4)});
            return false;
        }
    }
    if (blankOnModeSet) ScreenOff();

    tVbeModeInfo mi;
    ReadVbeModeInfo(mode, mi);
    uint32_t physical = mi.physBasePtr;
    if (physical == 0) {
        // VBE 1.2 BIOSes give no address: the display adapter's PCI base address register has it.
        tPciDisplay pci;
        if (FindPciDisplay(pci) && pci.bar0 != 0) {
            physical = pci.bar0;
            InfoF("VBE 1.2: LFB from pci BAR0 at $%s", {HexStr(physical, 8)});
            // The window is opened before the address is mapped below, and only when the address
            // came from PCI.
            if (pci.vendor == kS3Vendor && gS3LinearWindow) gS3LinearWindow(physical, VideoMemoryBytes());
        }
    }
    // The card is already in a graphics mode here, so text mode is restored before the error is
    // raised.
    if (physical == 0) {
        SetTextMode();
        Error("Could not find LFB address.");
    }
    Debug("Physical address found at $" + HexStr(physical, 8));

    uint32_t size = VideoMemoryBytes();
    if (info.totalMemory == 0) {
        Warn("Could not detect video memory size, assuming 1MB");
        size = kOneMB;
    }
    // A mapping made by an earlier mode set still serves while the physical address is the same.
    // Only a moved address replaces it, and then the selector may differ, which is why
    // videoSelector is loaded again each time.
    if (!gLfb.selector) {
        MapFrameBuffer(physical, size);
    } else if (gLfb.physical != physical) {
        Warn(Format("Physical address moved, was at $%s and is now at $%s $",
                    {HexStr(gLfb.physical, 8), HexStr(physical, 8)}));
        MapFrameBuffer(physical, size);
    }
    videoSelector = gLfb.selector;

    // The logical size starts equal to the visible one; SetLogicalSize may enlarge it afterwards.
    width = logicalWidth = mi.xResolution;
    height = logicalHeight = mi.yResolution;
    bytesPerScanLine = mi.bytesPerScanLine;
    bpp = mi.bitsPerPixel;
    return true;
}

void tVesaDriver::SetLogicalSize(int w, int h) {
    // Judged with the current bpp, so the mode must be set before the logical size.
    if (!FitsVideoMemory(w, h))
        ErrorF("Logical size (%dx%dx%d) too large for video memory (%dKB)",
               {int32_t(w), int32_t(h), int32_t(bpp), int32_t(VideoMemoryBytes() / 1024)});
    LogF(llGood, "Setting logical size: %dx%d", {int32_t(w), int32_t(h)});
    pc::Regs r;
    r.setAx(kVbeScanLine);
    r.setBl(kScanSetPixels);
    r.setCx(static_cast<uint16_t>(w));
    pc::RealModeInt(0x10, r);
    logicalWidth = static_cast<uint16_t>(w);
    logicalHeight = static_cast<uint16_t>(h);

    // The BIOS may settle on another width than the one asked for, so it is read back and anything
    // but an exact match is an error. BX brings the new distance between rows, which replaces the
    // one from the mode information; the height is only noted here, not sent to the BIOS.
    pc::Regs back;
    back.setAx(kVbeScanLine);
    back.setBl(kScanGet);
    pc::RealModeInt(0x10, back);
    if (back.cx() != w) ErrorF("Could not set logical size %d, instead got %d", {int32_t(w), int32_t(back.cx())});
    bytesPerScanLine = back.bx();
}

void tVesaDriver::SetDisplayStart(int x, int y, bool duringRetrace) {
    pc::Regs r;
    r.setAx(kVbeDisplayStart);
    // Both values set the start; the second has the BIOS make the change during vertical retrace,
    // which avoids a visible tear.
    r.setBx(duringRetrace ? kStartSetInRetrace : kStartSet);
    r.setCx(static_cast<uint16_t>(x));
    r.setDx(static_cast<uint16_t>(y));
    pc::RealModeInt(0x10, r);
}
