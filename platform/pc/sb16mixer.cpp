/*
 * Keeps the mixer's register file as a plain value: a port write goes through MixerChipWrite,
 * which returns the next state, and a port read through MixerChipRead. Sb16Mixer owns the current
 * state and copies the two master levels into atomics after each write, so that other threads can
 * read the volume without touching the registers.
 */
#include "platform/pc/sb16mixer.h"

namespace pc {

namespace {

uint8_t IrqBits(uint8_t irq) {
    switch (irq) {
        case 2: return 1;
        case 5: return 2;
        case 7: return 4;
        case 10: return 8;
        default: return 0;
    }
}

uint8_t DmaBits(const SoundProfile& card) {
    uint8_t v = 0;
    // Each accepted channel sets the bit of its own number, so channels 1 and 5 give 0x02 | 0x20 =
    // 0x22; a channel outside the ranges adds no bit.
    if (card.dma8 <= 3 && card.dma8 != 2) v |= static_cast<uint8_t>(1u << card.dma8);
    if (card.dma16 >= 5 && card.dma16 <= 7) v |= static_cast<uint8_t>(1u << card.dma16);
    return v;
}

}  // namespace

MixerChipState MixerChipReset(const SoundProfile& card) {
    MixerChipState s;
    s.reg.fill(0);
    for (uint8_t r : {kMixMasterLeft, kMixMasterRight, kMixVoiceLeft, kMixVoiceRight, kMixMidiLeft, kMixMidiRight})
        s.reg[r] = 0xC0;
    s.reg[kMixIrqSelect] = IrqBits(card.irq);
    s.reg[kMixDmaSelect] = DmaBits(card);
    return s;
}

MixerChipState MixerChipWrite(MixerChipState s, bool index, uint8_t value, const SoundProfile& card) {
    if (index) {
        s.index = value;
        return s;
    }
    if (s.index == kMixReset) {
        uint8_t keep = s.index;
        s = MixerChipReset(card);
        s.index = keep;
        return s;
    }
    if (s.index == kMixIrqSelect || s.index == kMixDmaSelect) return s;
    s.reg[s.index] = value;
    return s;
}

uint8_t MixerChipRead(const MixerChipState& s, bool index) { return index ? s.index : s.reg[s.index]; }

Sb16Mixer::Sb16Mixer(PortBus& ports, const SoundProfile& card)
    : card_(card), s_(MixerChipReset(card)), ports_(ports, static_cast<uint16_t>(card.base + kMixerIndex), 2, *this) {
    // The level sits in the top five bits: the reset value 0xC0 gives 24, seven steps below full,
    // or -14 dB.
    masterLeft_ = s_.reg[kMixMasterLeft] >> 3;
    masterRight_ = s_.reg[kMixMasterRight] >> 3;
}

uint32_t Sb16Mixer::PortIn(uint16_t port, unsigned) { return MixerChipRead(s_, port == card_.base + kMixerIndex); }

void Sb16Mixer::PortOut(uint16_t port, uint32_t value, unsigned) {
    s_ = MixerChipWrite(s_, port == card_.base + kMixerIndex, static_cast<uint8_t>(value), card_);
    masterLeft_ = s_.reg[kMixMasterLeft] >> 3;
    masterRight_ = s_.reg[kMixMasterRight] >> 3;
}

}  // namespace pc
