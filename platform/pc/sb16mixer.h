// The Sound Blaster 16's mixer chip (CT1745) at base+4 (index) and base+5 (data): a file of
// 8-bit registers, reset by a write to register 00h, with the card's IRQ and DMA choice
// readable at 80h and 81h. The output path applies the master level (30h/31h, 2 dB a step,
// 31 = 0 dB) to what the host hears.
// Models: master, voice, MIDI and output-gain registers and their reset values, the IRQ and DMA
// select registers. Leaves out: the older mixer's registers (04h, 22h, ...), CD, line and
// microphone inputs, tone controls, the input mixer and automatic gain.
// Private to platform/pc.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "platform/pc/portbus.h"
#include "platform/pc/profile.h"

namespace pc {

inline constexpr uint16_t kMixerIndex = 4, kMixerData = 5;  // from the base port
inline constexpr uint8_t kMixReset = 0x00;
inline constexpr uint8_t kMixMasterLeft = 0x30, kMixMasterRight = 0x31;
inline constexpr uint8_t kMixVoiceLeft = 0x32, kMixVoiceRight = 0x33;
inline constexpr uint8_t kMixMidiLeft = 0x34, kMixMidiRight = 0x35;
inline constexpr uint8_t kMixOutputGainLeft = 0x41, kMixOutputGainRight = 0x42;
inline constexpr uint8_t kMixIrqSelect = 0x80, kMixDmaSelect = 0x81;

struct MixerChipState {
    uint8_t index = 0;
    std::array<uint8_t, 256> reg{};
};

// The registers after a reset, for a card with this IRQ and these channels.
MixerChipState MixerChipReset(const SoundProfile& card);
// A byte to the index (index = true) or the data port; the select registers stay read-only.
MixerChipState MixerChipWrite(MixerChipState s, bool index, uint8_t value, const SoundProfile& card);
uint8_t MixerChipRead(const MixerChipState& s, bool index);

class Sb16Mixer : public PortDevice {
public:
    Sb16Mixer(PortBus& ports, const SoundProfile& card);
    uint32_t PortIn(uint16_t port, unsigned bytes) override;
    void PortOut(uint16_t port, uint32_t value, unsigned bytes) override;
    // Master levels 0..31 (any thread).
    uint8_t MasterLeft() const { return masterLeft_.load(); }
    uint8_t MasterRight() const { return masterRight_.load(); }
    MixerChipState State() const { return s_; }

private:
    SoundProfile card_;
    MixerChipState s_;
    std::atomic<uint8_t> masterLeft_{0}, masterRight_{0};
    PortHook ports_;
};

}  // namespace pc
