/*
 * Answers the guest's VBE calls in two stages. VbeCall works out new registers, a new VBE state
 * and, for the information calls, a block of bytes, without touching the machine; VbeInt10 gathers
 * its inputs from the card and guest memory and then applies the outcome. The information block
 * holds far pointers into the ROM image that InstallVideoRom lays out, so both must use the same
 * ROM offsets.
 */
#include "platform/pc/vbe.h"

#include <algorithm>
#include <cstring>

#include "platform/pc/byteorder.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/pc/vga.h"

namespace pc {

namespace {

constexpr uint8_t kTextBpp = 4;
constexpr uint8_t kVesaModeByte = 0x7F;  // BIOS data area mode byte while a VBE mode is set
const char* const kVendorText = "Quorvex";
const char* const kProductText = "QV37 Virtual VGA";
const char* const kRevisionText = "1.0";

void Put16(std::vector<uint8_t>& b, int at, uint32_t v) { StoreLE(&b[at], v, 2); }
void Put32(std::vector<uint8_t>& b, int at, uint32_t v) { StoreLE(&b[at], v, 4); }
// Stored little-endian, the offset comes first and the segment second, as a real-mode far pointer
// needs: C000:0100 becomes the bytes 00 01 00 C0.
uint32_t FarPtr(uint16_t segment, uint16_t offset) { return (uint32_t(segment) << 16) | offset; }

bool IsText(const VideoMode& m) { return m.bpp == kTextBpp; }
uint32_t BytesPerPixel(const VideoMode& m) { return (m.bpp + 7u) / 8u; }
uint32_t Alignment(const VideoProfile& c) { return std::max<uint32_t>(1, c.scanLineAlignBytes); }
uint32_t RoundUp(const VideoProfile& c, uint32_t bytes) {
    uint32_t a = Alignment(c);
    // Division instead of a bit mask lets the alignment be a number that is not a power of two.
    // With 64-byte alignment, 1602 becomes 1665 / 64 * 64 = 1664.
    return (bytes + a - 1) / a * a;
}

std::vector<uint8_t> ControllerInfo(const VideoProfile& c, bool vbe2) {
    // A caller that did not sign its block with "VBE2" may have set aside only 256 bytes, so the
    // long form needs both the signature and a card of version 2.0 or later.
    std::vector<uint8_t> b(vbe2 && c.vbeVersion >= 0x0200 ? 512 : 256, 0);
    std::memcpy(b.data(), "VESA", 4);
    Put16(b, kCiVersion, c.vbeVersion);
    Put32(b, kCiOem, FarPtr(kVideoRomSegment, kRomOemText));
    Put32(b, kCiCapabilities, 0);  // fixed 6-bit DAC, VGA compatible
    Put32(b, kCiModeList, FarPtr(kVideoRomSegment, kRomModeList));
    // Memory is counted in 64 KB units, so 4 MB is reported as 64.
    Put16(b, kCiMemory, c.ReportedBytes() / 65536);
    if (c.vbeVersion >= 0x0200) {
        Put16(b, kCiOemRevision, 0x0100);
        Put32(b, kCiVendor, FarPtr(kVideoRomSegment, kRomVendor));
        Put32(b, kCiProduct, FarPtr(kVideoRomSegment, kRomProduct));
        Put32(b, kCiRevision, FarPtr(kVideoRomSegment, kRomRevision));
    }
    return b;
}

std::vector<uint8_t> ModeInfo(const VideoProfile& c, const VideoMode& m) {
    std::vector<uint8_t> b(256, 0);
    bool text = IsText(m);
    uint16_t attr = kModeSupported | kModeOptionalInfo | kModeTty | kModeColour;
    if (!text) attr |= kModeGraphics;
    if (!text && c.vbeVersion >= 0x0200) attr |= kModeLinear;
    Put16(b, kMiAttributes, attr);
    b[kMiWinA] = 7;  // exists, readable, writable
    Put16(b, kMiGranularity, 64);
    Put16(b, kMiWinSize, 64);
    Put16(b, kMiWinASegment, text ? 0xB800 : 0xA000);
    uint32_t bpl = DefaultBytesPerLine(c, m);
    Put16(b, kMiBytesPerLine, bpl);
    Put16(b, kMiXRes, m.width);
    Put16(b, kMiYRes, m.height);
    b[kMiCharW] = 8;
    // Text modes of up to 30 rows have 16-line characters; taller text modes and graphics modes
    // report 8.
    b[kMiCharH] = text && m.height <= 30 ? 16 : 8;
    b[kMiPlanes] = 1;
    b[kMiBpp] = m.bpp;
    b[kMiBanks] = 1;
    b[kMiModel] = text ? 0 : (m.bpp == 8 ? 4 : 6);  // text, packed pixel, direct colour
    // The field holds the number of pages minus one. For 640x480 at 640 bytes a line, 2 MB holds
    // 2097152 / 307200 = 6 whole pages, stored as 5. The clamp keeps the result within a byte and
    // gives 0 when not even one page fits.
    uint64_t pages = bpl && m.height ? c.memoryBytes / (uint64_t(bpl) * m.height) : 1;
    b[kMiPages] = static_cast<uint8_t>(std::clamp<uint64_t>(pages, 1, 256) - 1);
    b[kMiReserved] = 1;
    // Mask size and field position of red, green, blue and the reserved bits.
    static const uint8_t k15[8] = {5, 10, 5, 5, 5, 0, 1, 15};
    static const uint8_t k16[8] = {5, 11, 6, 5, 5, 0, 0, 0};
    static const uint8_t k24[8] = {8, 16, 8, 8, 8, 0, 0, 0};
    static const uint8_t k32[8] = {8, 16, 8, 8, 8, 0, 8, 24};
    // Text and 8-bit modes have no colour fields, so their mask bytes stay zero.
    const uint8_t* masks = m.bpp == 15 ? k15 : m.bpp == 16 ? k16 : m.bpp == 24 ? k24 : m.bpp == 32 ? k32 : nullptr;
    if (masks) std::memcpy(&b[kMiRedSize], masks, 8);
    if (!text && c.vbeVersion >= 0x0200 && c.modeInfoHasPhysBase) Put32(b, kMiPhysBase, c.physBase);
    return b;
}

void ReportScanLine(const VideoProfile& c, const VideoMode& m, uint32_t bytes, Regs& r) {
    r.setBx(static_cast<uint16_t>(bytes));
    r.setCx(static_cast<uint16_t>(bytes / BytesPerPixel(m)));
    // DX is the number of whole lines that fit in video memory, capped to what the register can
    // hold; the division needs a line length above zero.
    r.setDx(static_cast<uint16_t>(std::min<uint32_t>(0xFFFF, c.memoryBytes / bytes)));
}

void ScanLine(const VideoProfile& c, const VideoMode& m, VbeOutcome& o) {
    Regs& r = o.regs;
    uint32_t bytes = o.state.bytesPerLine;
    switch (r.bl()) {
        case kScanSetPixels:
        case kScanSetBytes: {
            uint32_t want = r.bl() == kScanSetPixels ? r.cx() * BytesPerPixel(m) : r.cx();
            // The length is rounded up before it is checked, and the caller learns the real value
            // from the report. At 16 bits per pixel with 64-byte alignment, 801 pixels ask for
            // 1602 bytes and get 1664, reported as 832 pixels.
            bytes = RoundUp(c, want);
            // The length must fit BX and leave room for the mode's full height in video memory; on
            // refusal the old length stays in force.
            if (bytes == 0 || bytes > 0xFFFF || uint64_t(bytes) * m.height > c.memoryBytes) {
                r.setAx(kVbeNotInThisSetup);
                return;
            }
            o.state.bytesPerLine = bytes;
            break;
        }
        case kScanGet:
            break;
        case kScanGetMax: {
            // The longest line is the one at which the mode's height still fits in memory. It is
            // rounded down, since rounding up could pass that limit.
            uint32_t most = std::min<uint32_t>(0xFFFF, c.memoryBytes / std::max<uint32_t>(1, m.height));
            bytes = most / Alignment(c) * Alignment(c);
            break;
        }
        default:
            r.setAx(kVbeFailed);
            return;
    }
    ReportScanLine(c, m, bytes, r);
    r.setAx(kVbeOk);
}

void DisplayStart(const VideoProfile& c, const VideoMode& m, VbeOutcome& o) {
    Regs& r = o.regs;
    switch (r.bl()) {
        case kStartSet:
        case kStartSetInRetrace: {
            // Only the first displayed pixel has to lie inside video memory; the rest of the
            // picture may run past the end. The product is taken in 64 bits so that a large line
            // number cannot wrap.
            uint64_t offset = uint64_t(r.dx()) * o.state.bytesPerLine + uint64_t(r.cx()) * BytesPerPixel(m);
            if (offset >= c.memoryBytes) {
                r.setAx(kVbeFailed);
                return;
            }
            // The card latches a new start at the next retrace, which is when it scans out.
            o.state.startX = r.cx();
            o.state.startY = r.dx();
            break;
        }
        case kStartGet:
            r.setBh(0);
            r.setCx(o.state.startX);
            r.setDx(o.state.startY);
            break;
        default:
            r.setAx(kVbeFailed);
            return;
    }
    r.setAx(kVbeOk);
}

}  // namespace

const VideoMode* FindMode(const VideoProfile& card, uint16_t number) {
    for (const VideoMode& m : card.modes)
        if (m.number == number) return &m;
    return nullptr;
}

uint32_t DefaultBytesPerLine(const VideoProfile& card, const VideoMode& mode) {
    if (IsText(mode)) return mode.width * 2u;
    return RoundUp(card, mode.width * BytesPerPixel(mode));
}

VbeOutcome VbeCall(const VideoProfile& c, const VbeState& state, const Regs& in, bool asksVbe2) {
    VbeOutcome o;
    o.regs = in;
    o.state = state;
    // The outcome already holds the caller's registers and state, so returning here leaves both as
    // they were.
    if (c.vbeVersion == 0 || in.ah() != 0x4F) return o;
    Regs& r = o.regs;
    switch (in.al()) {
        case kVbeControllerInfo:
            o.block = ControllerInfo(c, asksVbe2);
            r.setAx(kVbeOk);
            break;
        case kVbeModeInfo: {
            // The two top bits are flags and not part of the mode number: 0x4101 looks up mode
            // 0x0101.
            const VideoMode* m = FindMode(c, in.cx() & 0x3FFF);
            if (!m) {
                r.setAx(kVbeFailed);
                break;
            }
            o.block = ModeInfo(c, *m);
            r.setAx(kVbeOk);
            break;
        }
        case kVbeSetMode: {
            const VideoMode* m = FindMode(c, in.bx() & 0x3FFF);
            bool linear = in.bx() & kVbeLinearBit;
            // Such a mode still appears in the mode list and answers the mode information call;
            // only setting it fails.
            bool unsettable = m && std::find(c.unsettableModes.begin(), c.unsettableModes.end(), m->number) !=
                                       c.unsettableModes.end();
            if (!m || unsettable || (linear && (c.vbeVersion < 0x0200 || c.refusesLfb || IsText(*m)))) {
                r.setAx(kVbeFailed);
                break;
            }
            // A mode set starts afresh: the line length returns to the mode's default and the
            // display start to 0, 0.
            o.state = VbeState{m->number, linear, DefaultBytesPerLine(c, *m), 0, 0};
            // This points into the profile's mode list, so the profile must outlive the outcome.
            o.modeSet = m;
            o.clearMemory = !(in.bx() & kVbeKeepMemoryBit);
            r.setAx(kVbeOk);
            break;
        }
        case kVbeScanLine:
        case kVbeDisplayStart: {
            // State mode 0 means that no VBE mode is active, and these two calls make sense only
            // in a VBE graphics mode.
            const VideoMode* m = state.mode ? FindMode(c, state.mode) : nullptr;
            if (!m || IsText(*m)) {
                r.setAx(kVbeNotInThisMode);
                break;
            }
            if (in.al() == kVbeScanLine) ScanLine(c, *m, o);
            else DisplayStart(c, *m, o);
            break;
        }
        default:
            break;  // a function this BIOS does not have: nothing changes
    }
    return o;
}

void InstallVideoRom(Machine& m, const VideoProfile& c) {
    uint8_t* rom = m.low() + Linear(kVideoRomSegment, 0);
    std::memset(rom, 0, kVideoRomBytes);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    // The option ROM header gives its size in 512-byte units: 0x8000 / 512 = 64.
    rom[2] = static_cast<uint8_t>(kVideoRomBytes / 512);
    if (c.vbeVersion == 0) return;
    auto text = [&](uint16_t at, const std::string& s, size_t room) {
        // At most room - 1 bytes are copied into the zeroed ROM, so a text that is too long is cut
        // and still ends in a zero.
        std::memcpy(rom + at, s.data(), std::min(s.size(), room - 1));
    };
    text(kRomOemText, c.oemText, kRomModeList - kRomOemText);
    size_t at = kRomModeList;
    for (const VideoMode& vm : c.modes) {
        // Space is kept for this entry and the two-byte end marker after it, so the 256-byte area
        // takes at most 127 modes and the marker cannot run into the vendor text.
        if (at + 4 > kRomVendor) break;
        StoreLE(rom + at, vm.number, 2);
        at += 2;
    }
    rom[at] = rom[at + 1] = 0xFF;
    text(kRomVendor, kVendorText, kRomProduct - kRomVendor);
    text(kRomProduct, kProductText, kRomRevision - kRomProduct);
    text(kRomRevision, kRevisionText, 0x40);
}

void VbeInt10(Machine& m, Regs& r) {
    VgaCard& card = m.vga();
    bool asksVbe2 = false;
    uint32_t block = Linear(r.es, static_cast<uint16_t>(r.edi));
    if (r.ax() == 0x4F00) {
        char sig[4];
        // The signature has to be read before the answer is written, because the answer puts
        // "VESA" over the same bytes.
        ReadLow(block, sig, 4);
        asksVbe2 = std::memcmp(sig, "VBE2", 4) == 0;
    }
    VbeOutcome o = VbeCall(card.profile(), card.Vbe(), r, asksVbe2);
    if (!o.block.empty()) WriteLow(block, o.block.data(), o.block.size());
    if (o.modeSet) {
        const VideoMode& vm = *o.modeSet;
        card.SetVbeMode(o.state, vm, o.clearMemory);
        if (IsText(vm)) {
            m.SetTextGeometry(kVesaModeByte, vm.width, vm.height);
            // SetVbeMode clears only the card's own memory, and only for graphics modes; text
            // cells live in low memory and are blanked here with spaces of attribute 7.
            if (o.clearMemory)
                for (uint32_t i = 0; i < uint32_t(vm.width) * vm.height && i * 2 + 1 < kTextMemoryBytes; i++) {
                    m.low()[kTextMemory + i * 2] = ' ';
                    m.low()[kTextMemory + i * 2 + 1] = 7;
                }
        } else {
            // Text output in a graphics mode assumes 8x8 characters, so 640x480 gives 80 columns
            // by 60 rows.
            m.SetTextGeometry(kVesaModeByte, vm.width / 8, vm.height / 8);
        }
        PokeW(kBdaCursorPos, 0);
    } else {
        // Calls that set no mode also store the state back, which is how a new line length or
        // display start reaches the card.
        card.SetVbe(o.state);
    }
    r = o.regs;
}

}  // namespace pc
