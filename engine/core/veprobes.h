// The hardware probes that the drivers share with the machine check: PCI configuration bytes
// (mechanism 1) and the display adapter found there, and the Sound Blaster: the BLASTER variable, the ports it names, the DSP's
// answer and version, the SB16 mixer's IRQ and DMA choice, and the card's one-line text.
#pragma once
#include <cstdint>
#include <string>

struct tSoundProbe {
    std::string blasterText;
    uint16_t port = 0;
    bool found = false;
    uint8_t dspMajor = 0, dspMinor = 0;
    uint8_t irq = 0;
    uint8_t highDma = 0;  // the 16-bit channel; 0 for none
};

// The byte at (register and 3) of the configuration dword of bus, device, function; a write
// reads the dword, replaces the byte and writes it back.
uint8_t PciReadByte(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg);
void PciWriteByte(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg, uint8_t value);
uint32_t PciReadDword(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg);

struct tPciDisplay {
    uint8_t device = 0;
    uint16_t vendor = 0;
    uint32_t bar0 = 0;  // base address register 0 without its low four bits
};
// The first display device (class 0300h) among devices 0..31 of bus 0, function 0.
bool FindPciDisplay(tPciDisplay& out);

// The BLASTER fields and the card that answers at their port (or 220h, then 240h).
void ProbeBlasterPorts(tSoundProbe& probe);
// "Sound Blaster 16 (DSP 4.05) at 220h", or "no Sound Blaster at 220h".
std::string ProbeSoundBlaster(const tSoundProbe& probe);
