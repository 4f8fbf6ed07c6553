/*
 * Runs the Trio's 2D engine from port writes and from data written to the low window. Write stores
 * coordinates, colours, mixes and scissors until a command arrives, and Run then fills or copies
 * at once, or opens a transfer that Feed fills as data comes in. The public entry points take the
 * card's lock, and the private steps below them rely on it being held. Surface width and pixel
 * size come from systemControl_, which follows the extension register through ExtensionWritten.
 */
#include "platform/pc/s3trio.h"

#include <cstring>
#include <mutex>

#include "platform/pc/byteorder.h"

namespace pc {

namespace {

// The word registers of the engine, each hooked on its two ports.
constexpr uint16_t kWordRegisters[] = {
    kTrioCurrentY, kTrioCurrentX,   kTrioDestY,    kTrioDestX,         kTrioErrorTerm, kTrioMajorAxis,
    kTrioCommand,  kTrioShortStroke, kTrioBackColour, kTrioForeColour,  kTrioWriteMask, kTrioReadMask,
    kTrioColourCompare, kTrioBackMix, kTrioForeMix, kTrioMultifunction,
};
// Also cuts the selector, the top four bits, off a multifunction value.
constexpr uint16_t kCoordinateMask = 0x0FFF;

}  // namespace

uint16_t TrioStatus(bool busy, uint32_t queued) {
    uint16_t s = 0;
    for (uint32_t i = 0; i < kTrioQueueEntries; i++)
        if (queued > i) s |= uint16_t(1u << i);
    if (busy) s |= kTrioBusy;
    if (queued == 0) s |= kTrioQueueEmpty;
    return s;
}

uint32_t TrioEngineWidth(uint8_t systemControl) {
    // The width is spread over bits 6-7 and bit 0; 00h and 41h fall to the default of 1024.
    switch (systemControl & 0xC1) {
        case 0x40: return 640;
        case 0x80: return 800;
        case 0x01: return 1152;
        case 0xC0: return 1280;
        case 0x81: return 1600;
        default: return 1024;
    }
}

uint32_t TrioPixelBytes(uint8_t systemControl) {
    switch ((systemControl >> 4) & 3) {
        case 0: return 1;
        case 3: return 4;
        default: return 2;
    }
}

S3Trio::S3Trio(Machine& m) : S3Chip(m, kTrioTransferBytes) {
    for (uint16_t port : kWordRegisters)
        ports_.push_back(std::make_unique<PortHook>(m.ports(), port, 2, *this, kPortWord));
    ports_.push_back(std::make_unique<PortHook>(m.ports(), kTrioPixelTransfer, 4, *this, kPortWord | kPortDword));
}

S3Trio::~S3Trio() = default;

uint32_t S3Trio::PortIn(uint16_t port, unsigned bytes) {
    std::lock_guard<std::mutex> g(m_.vga().lock());
    if (port == kTrioStatus || port == kTrioStatus + 1) {
        // Commands finish within the write that starts them, so the engine reads as idle with an
        // empty queue. A profile with engineHangs reads as busy with a full queue each time.
        uint16_t s = chip_.engineHangs ? TrioStatus(true, kTrioQueueEntries) : TrioStatus(false, 0);
        if (bytes == 1) return port == kTrioStatus ? s & 0xFF : s >> 8;
        return s;
    }
    return bytes == 4 ? 0xFFFFFFFFu : bytes == 2 ? 0xFFFFu : 0xFFu;
}

void S3Trio::PortOut(uint16_t port, uint32_t value, unsigned bytes) {
    if (bytes == 1) return;
    std::lock_guard<std::mutex> g(m_.vga().lock());
    if (chip_.engineHangs) return;
    if (port == kTrioPixelTransfer) {
        uint8_t data[4];
        StoreLE(data, value, 4);
        // Only the first bytes of the four are fed: a word write passes on two.
        Feed(data, bytes);
        return;
    }
    Write(port, static_cast<uint16_t>(value));
}

void S3Trio::LowRead(uint32_t, uint8_t* dst, size_t n) { std::memset(dst, 0xFF, n); }

// The offset is ignored: data is taken in the order it is written, wherever in the window it
// lands.
void S3Trio::LowWrite(uint32_t, const uint8_t* src, size_t n) {
    std::lock_guard<std::mutex> g(m_.vga().lock());
    if (!chip_.engineHangs) Feed(src, n);
}

void S3Trio::ExtensionWritten(uint8_t index, uint8_t, uint8_t after) {
    if (index == kS3SystemControl) systemControl_ = after;
}

void S3Trio::WriteWide(WideRegister& r, uint16_t value) {
    // With 4-byte pixels a colour or mask takes two word writes, low half first: 5678h and then
    // 1234h give 12345678h. The high flag says which half is next. At other sizes one write
    // replaces the whole value and clears the flag.
    if (TrioPixelBytes(systemControl_) != 4) {
        r.value = value;
        r.high = false;
    } else if (!r.high) {
        r.value = (r.value & 0xFFFF0000u) | value;
        r.high = true;
    } else {
        r.value = (r.value & 0xFFFFu) | uint32_t(value) << 16;
        r.high = false;
    }
}

// The caller holds the card's lock. It is a std::mutex, which a thread can't take twice, so
// neither this nor Run or Feed may lock it again.
void S3Trio::Write(uint16_t port, uint16_t value) {
    switch (port) {
        case kTrioCurrentY: currentY_ = value & kCoordinateMask; break;
        case kTrioCurrentX: currentX_ = value & kCoordinateMask; break;
        case kTrioDestY: destY_ = value & kCoordinateMask; break;
        case kTrioDestX: destX_ = value & kCoordinateMask; break;
        case kTrioMajorAxis: majorAxis_ = value & kCoordinateMask; break;
        case kTrioCommand: Run(value); break;
        case kTrioBackColour: WriteWide(backColour_, value); break;
        case kTrioForeColour: WriteWide(foreColour_, value); break;
        case kTrioWriteMask: WriteWide(writeMask_, value); break;
        case kTrioReadMask: WriteWide(readMask_, value); break;
        case kTrioBackMix: backMix_ = static_cast<uint8_t>(value); break;
        case kTrioForeMix: foreMix_ = static_cast<uint8_t>(value); break;
        case kTrioMultifunction: {
            const uint16_t data = value & kCoordinateMask;
            // A value of 3123h selects index 3 with data 123h; an index without a case is dropped.
            switch (value >> 12) {
                case kMfMinorAxis: minorAxis_ = data; break;
                case kMfScissorsTop: scissorsTop_ = data; break;
                case kMfScissorsLeft: scissorsLeft_ = data; break;
                case kMfScissorsBottom: scissorsBottom_ = data; break;
                case kMfScissorsRight: scissorsRight_ = data; break;
                case kMfPixelControl: pixelControl_ = data; break;
                default: break;
            }
            break;
        }
        default: break;  // error term, short strokes, colour compare: kept by nobody
    }
}

EngineSurface S3Trio::Surface() {
    // The base stays 0, so pixel (0, 0) is the first byte of video memory whatever part of it is
    // shown.
    EngineSurface s;
    s.memory = m_.vga().memory();
    s.bytes = m_.vga().profile().memoryBytes;
    s.pixelBytes = TrioPixelBytes(systemControl_);
    s.stride = TrioEngineWidth(systemControl_) * s.pixelBytes;
    s.clipLeft = scissorsLeft_;
    s.clipTop = scissorsTop_;
    s.clipRight = scissorsRight_;
    s.clipBottom = scissorsBottom_;
    return s;
}

void S3Trio::Run(uint16_t command) {
    // A new command ends one that still waited for data, and starts both halves of the wide
    // registers afresh.
    transfer_.active = false;
    foreColour_.high = backColour_.high = writeMask_.high = readMask_.high = false;
    // A command without the draw bit still has the effects above: it ends a transfer and resets
    // the halves.
    if (!(command & kTrioDraw)) return;
    const bool leftToRight = command & kTrioLeftToRight, topToBottom = command & kTrioTopToBottom;
    // The axis registers hold the size less one, so 0 means one pixel and the largest value, 4095,
    // means 4096.
    const int32_t w = majorAxis_ + 1, h = minorAxis_ + 1;
    const EngineSurface s = Surface();
    switch (command >> 13) {
        case kTrioCmdFill: {
            const uint8_t source = (foreMix_ >> 5) & 3;
            if ((command & kTrioFromHost) || source == kMixHostData) {
                // FeedTransfer goes only right and down, so the top left corner is needed here: x
                // 100 and w 8 going left start at 93.
                const int32_t left = leftToRight ? currentX_ : currentX_ - w + 1;
                const int32_t top = topToBottom ? currentY_ : currentY_ - h + 1;
                transfer_ = StartTransfer(left, top, w, h, s.pixelBytes);
                break;
            }
            // Any source other than the background colour, host data having been dealt with above,
            // draws in the foreground colour.
            const uint32_t colour = source == kMixBackColour ? backColour_.value : foreColour_.value;
            EngineFill(s, currentX_, currentY_, w, h, leftToRight, topToBottom, colour);
            break;
        }
        case kTrioCmdCopy:
            // Source and destination are the same surface, so an overlapping copy comes out whole
            // only when the program picks directions that read each pixel before it is
            // overwritten.
            EngineCopy(s, s, currentX_, currentY_, destX_, destY_, w, h, leftToRight, topToBottom);
            break;
        default:
            break;  // lines and the rest are left out
    }
}

void S3Trio::Feed(const uint8_t* data, size_t n) {
    // Data that comes with no transfer open, or after its last row, is dropped.
    if (!transfer_.active) return;
    // Built anew for each piece of data, so scissors changed during a transfer clip the rest of
    // it.
    const EngineSurface s = Surface();
    FeedTransfer(transfer_, &s, data, n);
}

}  // namespace pc
