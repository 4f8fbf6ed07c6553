// The integration device of a DOS emulator (DOSBox-X), through which a program asks the
// emulator what it is: a register index written at 28h, the register's dword read at 29h, and
// a control port at 2Ah whose write of 0 resets the interface.
//
// Models: register 0 reads the signature D05B0740h, registers 5, 6 and 7 the emulator's version
// (major, minor, revision), register 8 the interface's revision; every other register reads 0.
// Leaves out: the writable registers (mouse, clipboard, screen capture) and the interface's
// other commands. Private to platform/pc.
#pragma once
#include <cstdint>

#include "platform/pc/portbus.h"
#include "platform/pc/profile.h"

namespace pc {

inline constexpr uint16_t kIgIndex = 0x28, kIgData = 0x29, kIgControl = 0x2A;
inline constexpr uint32_t kIgSignature = 0xD05B0740u;
inline constexpr uint32_t kIgRegSignature = 0, kIgRegVersionMajor = 5, kIgRegVersionMinor = 6,
                          kIgRegVersionRevision = 7, kIgRegRevision = 8;

// The value of a register of an emulator with this profile.
uint32_t IntegrationRegister(const EmulatorProfile& emulator, uint32_t reg);

class IntegrationDevice : public PortDevice {
public:
    IntegrationDevice(PortBus& bus, const EmulatorProfile& emulator);
    uint32_t PortIn(uint16_t port, unsigned bytes) override;
    void PortOut(uint16_t port, uint32_t value, unsigned bytes) override;

private:
    EmulatorProfile emulator_;
    uint32_t index_ = 0;
    PortHook hook_;
};

}  // namespace pc
