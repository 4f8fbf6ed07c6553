/*
 * Splits each access to the window at A0000h into pixel data and double-word registers, and runs
 * the 2D engine from the registers it has stored. LowWrite merges the written bytes into a whole
 * register and hands it to RegisterWrite, which calls Run once the destination is stored. A copy
 * from the host is only set up in Run; later writes below offset 8000h feed it through transfer_
 * and transferTo_. Both window methods hold the VGA's lock, so Run works under it too.
 */
#include "platform/pc/s3virge.h"

#include <algorithm>
#include <mutex>

namespace pc {

uint32_t VirgeStatus(bool idle, uint32_t freeSlots) {
    // The count is held to five bits; 16 free slots and an idle engine give 3000h.
    return (std::min<uint32_t>(freeSlots, 0x1F) << 8) | (idle ? kVirgeIdle : 0);
}

uint32_t VirgePixelBytes(uint32_t command) {
    switch ((command >> kVirgeFormatShift) & 7) {
        case 0: return 1;
        case 2: return 3;
        default: return 2;
    }
}

S3Virge::S3Virge(Machine& m) : S3Chip(m, kVirgeWindowBytes) {}

void S3Virge::ExtensionWritten(uint8_t index, uint8_t before, uint8_t after) {
    // Letting go of the reset bit leaves the engine idle with nothing under way.
    if (index == kS3ExtMisc1 && (before & kEngineReset) && !(after & kEngineReset)) transfer_.active = false;
}

uint32_t S3Virge::RegisterRead(uint32_t offset) const {
    if (offset == kVirgeStatus) return chip_.engineHangs ? VirgeStatus(false, 0) : VirgeStatus(true, kVirgeSlots);
    if (offset >= kStreamsFirst && offset < kStreamsEnd) return streams_.Read(offset);
    return regs_[offset / 4];
}

void S3Virge::LowRead(uint32_t linear, uint8_t* dst, size_t n) {
    std::lock_guard<std::mutex> g(m_.vga().lock());
    for (size_t i = 0; i < n; i++) {
        const uint32_t offset = linear + uint32_t(i) - kVgaWindow;
        // The byte at 8505h is the double word at 8504h shifted right by 8, so an idle engine
        // reads 30h there.
        dst[i] = offset < kVirgeTransferEnd ? 0xFF : uint8_t(RegisterRead(offset & ~3u) >> (8 * (offset & 3)));
    }
}

void S3Virge::LowWrite(uint32_t linear, const uint8_t* src, size_t n) {
    const uint32_t first = linear - kVgaWindow, end = first + uint32_t(n);
    // A change of the streams shows from the next retrace: the ones that passed go out first.
    if (first < kStreamsEnd && end > kStreamsFirst) m_.vga().Sync(m_.clock().PeekNs());
    IoTrace* trace = m_.ports().Trace();
    std::lock_guard<std::mutex> g(m_.vga().lock());
    uint32_t offset = first;
    if (offset < kVirgeTransferEnd) {
        // A write may straddle the border: 4 bytes at offset 7FFEh give 2 to the transfer and 2 to
        // the register at 8000h. With no transfer active the pixel bytes are dropped.
        const size_t data = std::min<size_t>(n, kVirgeTransferEnd - offset);
        if (transfer_.active) FeedTransfer(transfer_, &transferTo_, src, data);
        offset += uint32_t(data);
    }
    // Registers: each double word touched takes the written bytes over what it holds.
    while (offset < end) {
        const uint32_t at = offset & ~3u;
        uint32_t value = RegisterRead(at);
        // Two bytes written at A50Eh start at b = 2, so they replace x in the upper half and keep
        // y in the lower.
        for (uint32_t b = offset - at; b < 4 && offset < end; b++, offset++) {
            value &= ~(0xFFu << (8 * b));
            value |= uint32_t(src[offset - first]) << (8 * b);
        }
        if (trace) trace->Register(kVgaWindow + at, value);
        RegisterWrite(at, value);
    }
}

void S3Virge::RegisterWrite(uint32_t offset, uint32_t value) {
    if (offset >= kStreamsFirst && offset < kStreamsEnd) {
        streams_.Write(offset, value);
        return;
    }
    if (offset == kVirgeStatus) return;
    const bool engine = offset >= kVirgeSourceBase && offset <= kVirgeDest;
    // Dropping the write here also keeps a hung engine from ever reaching Run.
    if (engine && chip_.engineHangs) return;
    // Stored before Run, which reads the destination back from regs_. Any write touching A50Ch
    // starts the command, so the other registers must be set first.
    regs_[offset / 4] = value;
    if (offset == kVirgeDest) Run();
}

EngineSurface S3Virge::Surface(uint32_t base, uint32_t stride, uint32_t pixelBytes) const {
    EngineSurface s;
    s.memory = m_.vga().memory();
    s.bytes = m_.vga().profile().memoryBytes;
    s.base = base;
    s.stride = stride;
    s.pixelBytes = pixelBytes;
    return s;
}

void S3Virge::Run() {
    // A new command abandons an unfinished host transfer, even when its draw bit is clear.
    transfer_.active = false;
    const uint32_t command = regs_[kVirgeCommand / 4];
    if (!(command & kVirgeDraw)) return;
    const uint32_t pixelBytes = VirgePixelBytes(command);
    const uint32_t strides = regs_[kVirgeStrides / 4];
    const uint32_t size = regs_[kVirgeSize / 4], source = regs_[kVirgeSource / 4], dest = regs_[kVirgeDest / 4];
    // Only the width is stored less one: 027F01E0h is 640 by 480.
    const int32_t w = int32_t((size >> 16) & 0x7FF) + 1, h = int32_t(size & 0x7FF);
    const int32_t sx = int32_t((source >> 16) & 0x7FF), sy = int32_t(source & 0x7FF);
    const int32_t dx = int32_t((dest >> 16) & 0x7FF), dy = int32_t(dest & 0x7FF);
    const bool leftToRight = command & kVirgeLeftToRight, topToBottom = command & kVirgeTopToBottom;
    const uint8_t rop = uint8_t(command >> kVirgeRopShift);
    EngineSurface to = Surface(regs_[kVirgeDestBase / 4], (strides >> 16) & 0xFFF, pixelBytes);
    if (command & kVirgeHardwareClip) {
        const uint32_t lr = regs_[kVirgeClipLeftRight / 4], tb = regs_[kVirgeClipTopBottom / 4];
        to.clipLeft = int32_t((lr >> 16) & 0x7FF);
        to.clipRight = int32_t(lr & 0x7FF);
        to.clipTop = int32_t((tb >> 16) & 0x7FF);
        to.clipBottom = int32_t(tb & 0x7FF);
    }
    switch ((command >> kVirgeCommandShift) & 0xF) {
        case kVirgeCmdFill:
            if (rop == kRopPattern)
                EngineFill(to, dx, dy, w, h, leftToRight, topToBottom, regs_[kVirgePatternFore / 4]);
            break;
        case kVirgeCmdBlit:
            if (rop != kRopSource) break;
            if (command & kVirgeHostData) {
                // Going right to left, dx is the rightmost column, so the left edge is dx - w + 1:
                // 99 with a width of 100 gives 0. The rows work the same way from the bottom.
                transfer_ = StartTransfer(leftToRight ? dx : dx - w + 1, topToBottom ? dy : dy - h + 1, w, h, pixelBytes);
                // Kept as a copy, so register writes made while the data arrives do not move the
                // destination.
                transferTo_ = to;
            } else {
                const EngineSurface from = Surface(regs_[kVirgeSourceBase / 4], strides & 0xFFF, pixelBytes);
                EngineCopy(from, to, sx, sy, dx, dy, w, h, leftToRight, topToBottom);
            }
            break;
        default:
            break;  // lines, polygons and the 3D engine are left out
    }
}

void S3Virge::Compose(Picture& picture, const uint8_t* memory, size_t memoryBytes) {
    if ((Extension(kS3ExtMisc2) & kStreamsOn) == kStreamsOn) streams_.Compose(picture, memory, memoryBytes);
}

}  // namespace pc
