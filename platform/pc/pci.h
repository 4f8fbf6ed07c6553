// PCI configuration space, mechanism 1: a double-word address at CF8h (bit 31 enables, then
// bus, device, function and register) and the data at CFCh-CFFh. Bus 0 holds a host bridge at
// device 0, the display adapter at device 1 with the profile's ids and its frame buffer in
// base address register 0, and the PCI-to-ISA bridge at device 7, whose chipset registers
// (40h-7Fh) can be written.
// Leaves out: every other write to configuration space (BAR sizing, command bits), other
// buses, functions above 0 and mechanism 2.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "platform/pc/portbus.h"
#include "platform/pc/profile.h"

namespace pc {

inline constexpr uint16_t kPciAddress = 0xCF8, kPciData = 0xCFC;
inline constexpr uint32_t kPciEnable = 0x80000000u;
// Configuration registers (byte offsets).
inline constexpr uint8_t kPciIds = 0x00, kPciClass = 0x08, kPciBar0 = 0x10, kPciSubsystem = 0x2C;
inline constexpr uint16_t kClassBridge = 0x0600, kClassIsaBridge = 0x0601, kClassDisplay = 0x0300;
inline constexpr uint32_t kBarPrefetchable = 0x08;
inline constexpr uint8_t kBridgeDevice = 0, kDisplayDevice = 1, kIsaBridgeDevice = 7;
inline constexpr uint8_t kChipsetFirst = 0x40, kChipsetLast = 0x7F;

class PciBus : public PortDevice {
public:
    PciBus(PortBus& ports, const VideoProfile& video, const IsaBridgeProfile& isa);
    uint32_t PortIn(uint16_t port, unsigned bytes) override;
    void PortOut(uint16_t port, uint32_t value, unsigned bytes) override;
    // The double word of a configuration register, all ones where no device answers.
    uint32_t Read(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) const;

private:
    struct Function {
        uint8_t device;
        std::array<uint8_t, 256> config{};
    };
    std::vector<Function> functions_;
    uint32_t address_ = 0;
    PortHook addressPort_, dataPorts_;
};

}  // namespace pc
