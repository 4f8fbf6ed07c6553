/*
 * Serves PCI configuration space through an address port and a data port. The constructor fills
 * one 256-byte register image per device: a bridge, the display card and the ISA bridge. PortOut
 * latches a dword written to the address port in address_, and the data port then acts on the
 * register it selects: reads come from Read, writes reach only a span of the ISA bridge's
 * registers.
 */
#include "platform/pc/pci.h"

#include "platform/pc/byteorder.h"

namespace pc {

namespace {

void Put32(std::array<uint8_t, 256>& c, uint8_t at, uint32_t v) { StoreLE(&c[at], v, 4); }

}  // namespace

PciBus::PciBus(PortBus& ports, const VideoProfile& video, const IsaBridgeProfile& isa)
    : addressPort_(ports, kPciAddress, 4, *this, kPortDword),
      dataPorts_(ports, kPciData, 4, *this, kPortWord | kPortDword) {
    Function bridge{kBridgeDevice, {}};
    Put32(bridge.config, kPciIds, 0x00015156u);
    Put32(bridge.config, kPciClass, uint32_t(kClassBridge) << 16);
    functions_.push_back(bridge);
    Function display{kDisplayDevice, {}};
    Put32(display.config, kPciIds, uint32_t(video.pciDevice) << 16 | video.pciVendor);
    Put32(display.config, kPciClass, uint32_t(kClassDisplay) << 16 | 0x01);  // revision 1
    Put32(display.config, kPciBar0, video.physBase | kBarPrefetchable);
    Put32(display.config, kPciSubsystem, uint32_t(video.pciDevice) << 16 | video.pciVendor);
    functions_.push_back(display);
    Function bridgeIsa{kIsaBridgeDevice, {}};
    Put32(bridgeIsa.config, kPciIds, uint32_t(isa.device) << 16 | isa.vendor);
    Put32(bridgeIsa.config, kPciClass, uint32_t(kClassIsaBridge) << 16);
    bridgeIsa.config[0x41] = isa.reg41;
    bridgeIsa.config[0x45] = isa.reg45;
    functions_.push_back(bridgeIsa);
}

uint32_t PciBus::Read(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) const {
    // All ones is the PCI answer for an absent device, which is how a bus scan recognises an empty
    // slot.
    if (bus != 0 || function != 0) return 0xFFFFFFFFu;
    for (const Function& f : functions_)
        if (f.device == device) {
            // Rounded down to a dword, so the four bytes stay inside the 256: FFh becomes FCh.
            uint8_t at = reg & 0xFC;
            return LoadLE(&f.config[at], 4);
        }
    return 0xFFFFFFFFu;
}

uint32_t PciBus::PortIn(uint16_t port, unsigned bytes) {
    if (port >= kPciAddress && port < kPciAddress + 4) {
        if (port == kPciAddress && bytes == 4) return address_;
        return 0xFFFFFFFFu >> (32 - 8 * bytes);
    }
    uint32_t all = 0xFFFFFFFFu;
    if (address_ & kPciEnable)
        all = Read(static_cast<uint8_t>(address_ >> 16), (address_ >> 11) & 31, (address_ >> 8) & 7,
                   static_cast<uint8_t>(address_));
    // Moves the addressed byte lane down: a word read at kPciData + 2 shifts by 16 and keeps the
    // low 16 bits.
    uint32_t v = all >> (8 * (port - kPciData));
    // Four bytes go apart because shifting 1u by 32 is undefined.
    return bytes == 4 ? v : v & ((1u << (8 * bytes)) - 1);
}

void PciBus::PortOut(uint16_t port, uint32_t value, unsigned bytes) {
    if (port == kPciAddress && bytes == 4) {
        address_ = value & 0x80FFFFFCu;
        return;
    }
    if (port < kPciData || !(address_ & kPciEnable) || (address_ >> 16 & 0xFF) != 0 || (address_ >> 8 & 7) != 0) return;
    uint8_t device = (address_ >> 11) & 31;
    for (Function& f : functions_) {
        if (f.device != device || device != kIsaBridgeDevice) continue;
        // Each byte is checked by itself, so a write across the edge of the span changes just the
        // bytes inside.
        for (unsigned i = 0; i < bytes; i++) {
            unsigned reg = (address_ & 0xFC) + (port - kPciData) + i;
            if (reg >= kChipsetFirst && reg <= kChipsetLast) f.config[reg] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
}

}  // namespace pc
