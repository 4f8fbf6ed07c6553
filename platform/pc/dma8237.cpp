/*
 * Models the controller as a plain state value that DmaWrite, DmaRead and DmaAdvance take and
 * return changed, so the register rules need neither lock nor machine. DmaController2 holds the
 * one live state, passes port accesses to those functions under its mutex, and copies words from
 * low memory for a device. A program sets address, count, page and mode and unmasks the channel;
 * ReadWords then consumes the transfer until the request is met or the channel masks itself.
 */
#include "platform/pc/dma8237.h"

#include "platform/pc/byteorder.h"
#include "platform/pc/machine.h"

namespace pc {

namespace {

// Which channel and register a port of the address and count block names.
bool AddressPort(uint16_t port, int& ci, bool& count) {
    if (port < kDma2Address4 || port > kDma2Address4 + 0x0E || (port & 1)) return false;
    // Address and count registers alternate: port C6h gives k = 3, so index 1 (channel 5) and its
    // count.
    uint16_t k = (port - kDma2Address4) / 2;  // 0..7
    ci = k / 2;
    count = k & 1;
    return true;
}

int PageChannel(uint16_t port) {
    switch (port) {
        case kDmaPage4: return 0;
        case kDmaPage5: return 1;
        case kDmaPage6: return 2;
        case kDmaPage7: return 3;
        default: return -1;
    }
}

}  // namespace

Dma2State DmaWrite(Dma2State s, uint16_t port, uint8_t value) {
    int ci;
    bool count;
    if (AddressPort(port, ci, count)) {
        DmaChannelState& c = s.ch[ci];
        uint16_t& base = count ? c.baseCount : c.baseAddress;
        // Low byte first, then high: 34h and 12h make 1234h. The current register follows the base
        // at both bytes.
        base = s.flipFlop ? static_cast<uint16_t>((base & 0x00FF) | value << 8) : static_cast<uint16_t>((base & 0xFF00) | value);
        (count ? c.currentCount : c.currentAddress) = base;
        // One flip-flop serves all four channels and both directions, so a lone byte access shifts
        // the meaning of the next one on another channel too.
        s.flipFlop = !s.flipFlop;
        return s;
    }
    switch (port) {
        case kDma2SingleMask: s.ch[value & 3].masked = value & kDmaMaskSet; break;
        case kDma2Mode: s.ch[value & 3].mode = value; break;
        case kDma2ClearFlipFlop: s.flipFlop = false; break;
        case kDma2MasterClear:
            // Addresses, counts, modes and pages survive a master clear.
            for (DmaChannelState& c : s.ch) c.masked = true;
            s.flipFlop = false;
            s.status = 0;
            break;
        case kDma2ClearMasks:
            for (DmaChannelState& c : s.ch) c.masked = false;
            break;
        case kDma2AllMasks:
            for (int i = 0; i < 4; i++) s.ch[i].masked = (value >> i) & 1;
            break;
        default: break;
    }
    return s;
}

Dma2State DmaRead(Dma2State s, uint16_t port, uint8_t& value) {
    int ci;
    bool count;
    // The answer for ports that have no readable register here.
    value = 0xFF;
    if (AddressPort(port, ci, count)) {
        const DmaChannelState& c = s.ch[ci];
        uint16_t v = count ? c.currentCount : c.currentAddress;
        value = static_cast<uint8_t>(s.flipFlop ? v >> 8 : v);
        s.flipFlop = !s.flipFlop;
    } else if (port == kDma2Status) {
        value = s.status;
        s.status &= 0xF0;  // reading clears the terminal-count bits
    }
    return s;
}

Dma2State DmaAdvance(Dma2State s, int ci, uint32_t words, uint32_t& done) {
    DmaChannelState& c = s.ch[ci];
    done = 0;
    while (done < words && !c.masked) {
        // Up to the terminal count in one go.
        uint32_t toTerminal = uint32_t(c.currentCount) + 1;
        uint32_t n = words - done < toTerminal ? words - done : toTerminal;
        c.currentAddress = static_cast<uint16_t>(c.currentAddress + n);
        // Moving the last word takes the count from 0 to FFFFh. With auto-initialise and a base
        // count of 3, a request for 10 words runs as 4, 4 and 2 and leaves a count of 1.
        c.currentCount = static_cast<uint16_t>(c.currentCount - n);
        done += n;
        if (n == toTerminal) {
            s.status |= static_cast<uint8_t>(1u << ci);
            if (c.mode & kDmaModeAutoInit) {
                c.currentAddress = c.baseAddress;
                c.currentCount = c.baseCount;
            } else {
                c.masked = true;
            }
        }
    }
    return s;
}

uint32_t DmaPhysical(const DmaChannelState& c) {
    // The word address supplies bits 1 to 16, so bit 0 of the page is dropped: page 03h with
    // address 8000h is byte 30000h.
    return (uint32_t(c.page & 0xFE) << 16) | (uint32_t(c.currentAddress) << 1);
}

DmaController2::DmaController2(Machine& m)
    : m_(m),
      registers_(m.ports(), kDma2Address4, 0x20, *this),
      pages_(m.ports(), kDmaPage6, 3, *this),  // 89h, 8Ah, 8Bh
      page4_(m.ports(), kDmaPage4, 1, *this) {}

DmaController2::~DmaController2() = default;

Dma2State DmaController2::State() const {
    std::lock_guard<std::mutex> g(lock_);
    return s_;
}

uint32_t DmaController2::ReadWords(uint8_t channel, uint16_t* out, uint32_t count) {
    if (channel < 4 || channel > 7) return 0;
    std::lock_guard<std::mutex> g(lock_);
    const int ci = channel - 4;
    // A channel set for another direction yields nothing and its counters stay put.
    if ((s_.ch[ci].mode & kDmaModeTypeMask) != kDmaModeRead) return 0;
    uint32_t total = 0;
    while (total < count && !s_.ch[ci].masked) {
        // Word by word the address wraps inside its 128 KB page; copy up to the wrap or the
        // terminal count, whichever comes first.
        const DmaChannelState& c = s_.ch[ci];
        uint32_t toWrap = 0x10000u - c.currentAddress;
        uint32_t toTerminal = uint32_t(c.currentCount) + 1;
        uint32_t n = count - total;
        if (n > toWrap) n = toWrap;
        if (n > toTerminal) n = toTerminal;
        // Taken before DmaAdvance moves the address on.
        uint32_t at = DmaPhysical(c);
        const uint8_t* mem = m_.low();
        for (uint32_t i = 0; i < n; i++) {
            uint32_t a = at + 2 * i;
            // Words beyond low memory read as FFFFh, yet still count as transferred.
            out[total + i] = a + 1 < Machine::kLowBytes ? static_cast<uint16_t>(LoadLE(mem + a, 2)) : 0xFFFF;
        }
        uint32_t done;
        s_ = DmaAdvance(s_, ci, n, done);
        total += done;
        if (done < n) break;
    }
    return total;
}

uint32_t DmaController2::PortIn(uint16_t port, unsigned) {
    std::lock_guard<std::mutex> g(lock_);
    // Page registers come first, because DmaRead and DmaWrite do not know their ports.
    int ch = PageChannel(port);
    if (ch >= 0) return s_.ch[ch].page;
    uint8_t v;
    s_ = DmaRead(s_, port, v);
    return v;
}

void DmaController2::PortOut(uint16_t port, uint32_t value, unsigned) {
    std::lock_guard<std::mutex> g(lock_);
    int ch = PageChannel(port);
    if (ch >= 0) {
        s_.ch[ch].page = static_cast<uint8_t>(value);
        return;
    }
    s_ = DmaWrite(s_, port, static_cast<uint8_t>(value));
}

}  // namespace pc
