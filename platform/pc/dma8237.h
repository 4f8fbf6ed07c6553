// The second 8237A DMA controller of a PC/AT: channels 4-7, which move 16-bit words (channel 4
// is the cascade from the first controller), with their page registers. A device asks it for
// words (ReadWords) as it consumes them; the address counts up, the count down, and at the
// terminal count an auto-initialised channel reloads its base registers while any other masks
// itself.
// Models: base and current address and count, the byte flip-flop, the mode register (transfer
// direction, auto-initialise), single and all-channel masks, master clear, the status register's
// terminal-count bits, the page registers (89h, 8Ah, 8Bh, 8Fh).
// Leaves out: the first controller (8-bit channels 0-3), address decrement, demand, block and
// cascade modes, memory-to-memory transfers, transfers from a device into memory, the request
// and temporary registers. Private to platform/pc.
#pragma once
#include <cstdint>
#include <mutex>

#include "platform/pc/portbus.h"

namespace pc {

// Ports (the second controller's registers sit on even addresses).
inline constexpr uint16_t kDma2Address4 = 0xC0;  // channel c: C0h + 4 (c - 4); its count 2 above
inline constexpr uint16_t kDma2Status = 0xD0;
inline constexpr uint16_t kDma2SingleMask = 0xD4;
inline constexpr uint16_t kDma2Mode = 0xD6;
inline constexpr uint16_t kDma2ClearFlipFlop = 0xD8;
inline constexpr uint16_t kDma2MasterClear = 0xDA;
inline constexpr uint16_t kDma2ClearMasks = 0xDC;
inline constexpr uint16_t kDma2AllMasks = 0xDE;
inline constexpr uint16_t kDmaPage4 = 0x8F, kDmaPage5 = 0x8B, kDmaPage6 = 0x89, kDmaPage7 = 0x8A;
// Mode register bits.
inline constexpr uint8_t kDmaModeAutoInit = 0x10;
inline constexpr uint8_t kDmaModeTypeMask = 0x0C, kDmaModeRead = 0x08;  // memory to device
inline constexpr uint8_t kDmaMaskSet = 0x04;                            // single mask: set bit

struct DmaChannelState {
    uint16_t baseAddress = 0, baseCount = 0;      // words; the count is words - 1
    uint16_t currentAddress = 0, currentCount = 0;
    uint8_t page = 0;
    uint8_t mode = 0;
    bool masked = true;
};

struct Dma2State {
    DmaChannelState ch[4];  // channels 4-7
    bool flipFlop = false;  // false: the next byte is the low one
    uint8_t status = 0;     // bits 0-3: terminal count reached
};

// A byte written to one of the controller's ports (not the page registers).
Dma2State DmaWrite(Dma2State s, uint16_t port, uint8_t value);
// A byte read from one of them (reading an address or count moves the flip-flop on).
Dma2State DmaRead(Dma2State s, uint16_t port, uint8_t& value);
// words transferred on channel index ci (0-3: channels 4-7): the counters move on, an
// auto-initialised channel reloads at its terminal count, another masks itself there.
// done: the words actually moved (fewer when the channel masked itself or was masked).
Dma2State DmaAdvance(Dma2State s, int ci, uint32_t words, uint32_t& done);
// Physical byte address of a channel's current word.
uint32_t DmaPhysical(const DmaChannelState& c);

class Machine;

class DmaController2 : public PortDevice {
public:
    explicit DmaController2(Machine& m);
    ~DmaController2() override;
    DmaController2(const DmaController2&) = delete;
    DmaController2& operator=(const DmaController2&) = delete;

    // Memory-to-device words for channel 4-7, from the machine's memory; returns how many
    // were read (fewer when the channel is masked, set for another direction, or stops).
    uint32_t ReadWords(uint8_t channel, uint16_t* out, uint32_t count);
    Dma2State State() const;

    uint32_t PortIn(uint16_t port, unsigned bytes) override;
    void PortOut(uint16_t port, uint32_t value, unsigned bytes) override;

private:
    Machine& m_;
    mutable std::mutex lock_;
    Dma2State s_;
    PortHook registers_, pages_, page4_;
};

}  // namespace pc
