/*
 * Answers a program's queries about its emulator: a port write selects a register in index_, and
 * reads of the data port return that register until another is selected.
 */
#include "platform/pc/integration.h"

namespace pc {

uint32_t IntegrationRegister(const EmulatorProfile& emulator, uint32_t reg) {
    switch (reg) {
        case kIgRegSignature: return kIgSignature;
        case kIgRegVersionMajor: return emulator.version[0];
        case kIgRegVersionMinor: return emulator.version[1];
        case kIgRegVersionRevision: return emulator.version[2];
        case kIgRegRevision: return emulator.revision;
        default: return 0;
    }
}

IntegrationDevice::IntegrationDevice(PortBus& bus, const EmulatorProfile& emulator)
    : emulator_(emulator), hook_(bus, kIgIndex, 3, *this, kPortByte | kPortWord | kPortDword) {}

uint32_t IntegrationDevice::PortIn(uint16_t port, unsigned bytes) {
    // The shift keeps the low bytes: 24 for one byte leaves 0xFF. The width must not be 0, as a
    // shift by 32 is undefined.
    if (port != kIgData) return 0xFFFFFFFFu >> (32 - 8 * bytes);
    uint32_t v = IntegrationRegister(emulator_, index_);
    return bytes == 4 ? v : v & (0xFFFFFFFFu >> (32 - 8 * bytes));
}

void IntegrationDevice::PortOut(uint16_t port, uint32_t value, unsigned) {
    // The index stays after a data read.
    if (port == kIgIndex) index_ = value;
    else if (port == kIgControl && value == 0) index_ = 0;
}

}  // namespace pc
