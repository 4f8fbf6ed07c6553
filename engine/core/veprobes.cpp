/*
 * Probes PCI configuration space and the Sound Blaster through I/O ports. The PCI functions select
 * a dword through the address port and then use the data port; FindPciDisplay scans with them.
 * ProbeBlasterPorts reads the BLASTER text, resets the DSP at the candidate ports and, for DSP 4
 * and up, lets the mixer's settings replace the text's. ProbeSoundBlaster only formats a probe
 * that has already been filled.
 */
#include "engine/core/veprobes.h"

#include <cctype>

#include "engine/core/veutils.h"
#include "platform/pc/dos.h"
#include "platform/pc/ports.h"

namespace {

constexpr uint16_t kPciAddress = 0xCF8, kPciData = 0xCFC;
constexpr uint32_t kPciEnable = 0x80000000u;
constexpr uint8_t kPciIds = 0x00, kPciClass = 0x08, kPciBar0 = 0x10;
constexpr uint16_t kClassDisplay = 0x0300;
constexpr int kDspPolls = 65536;

// The low two bits of reg are dropped, as the address selects a whole dword. Bus 0, device 2,
// function 0, register 10h gives 80001010h.
uint32_t PciAddress(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) {
    return kPciEnable + uint32_t(bus) * 0x10000u + uint32_t(device & 31) * 0x800u + uint32_t(function & 7) * 0x100u +
           (reg & 0xFCu);
}

// A BLASTER field by its letter, at the start or after a blank; hex for the port.
bool Field(const std::string& text, char letter, bool hex, uint32_t& value) {
    for (size_t i = 0; i < text.size(); i++) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != letter) continue;
        if (i > 0 && text[i - 1] != ' ') continue;
        size_t j = i + 1;
        uint32_t v = 0;
        bool digits = false;
        while (j < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[j])) : std::isdigit(static_cast<unsigned char>(text[j])))) {
            char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[j])));
            v = v * (hex ? 16 : 10) + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
            digits = true;
            j++;
        }
        // A letter without digits ends the search and leaves value alone, so the caller's default
        // stands.
        if (!digits) return false;
        value = v;
        return true;
    }
    return false;
}

// The limit on polls makes a port that never changes end in false instead of a hang.
bool WaitBit(uint16_t port, bool set) {
    for (int i = 0; i < kDspPolls; i++)
        if (((pc::InB(port) & 0x80) != 0) == set) return true;
    return false;
}

bool ReadDsp(uint16_t base, uint8_t& v) {
    // Bit 7 at base + 0Eh set means a byte is ready to be read.
    if (!WaitBit(static_cast<uint16_t>(base + 0x0E), true)) return false;
    v = pc::InB(static_cast<uint16_t>(base + 0x0A));
    return true;
}

bool WriteDsp(uint16_t base, uint8_t v) {
    // Bit 7 at base + 0Ch has the opposite sense: it must be clear before the DSP takes a byte.
    // Reads and writes share that port.
    if (!WaitBit(static_cast<uint16_t>(base + 0x0C), false)) return false;
    pc::OutB(static_cast<uint16_t>(base + 0x0C), v);
    return true;
}

// Reset, AAh, then E1h for the version.
bool Answers(uint16_t base, uint8_t& major, uint8_t& minor) {
    pc::OutB(static_cast<uint16_t>(base + 6), 1);
    // The values do not matter; the eight reads pass the time for which the reset line has to be
    // held high.
    for (int i = 0; i < 8; i++) pc::InB(static_cast<uint16_t>(base + 6));
    pc::OutB(static_cast<uint16_t>(base + 6), 0);
    uint8_t v;
    // The AAh check comes before the version command, so a port where something else answers is
    // not sent E1h.
    if (!ReadDsp(base, v) || v != 0xAA) return false;
    if (!WriteDsp(base, 0xE1) || !ReadDsp(base, major) || !ReadDsp(base, minor)) return false;
    return true;
}

uint8_t MixerRead(uint16_t base, uint8_t reg) {
    pc::OutB(static_cast<uint16_t>(base + 4), reg);
    return pc::InB(static_cast<uint16_t>(base + 5));
}

}  // namespace

uint32_t PciReadDword(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) {
    pc::OutD(kPciAddress, PciAddress(bus, device, function, reg));
    return pc::InD(kPciData);
}

uint8_t PciReadByte(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) {
    // Register 0Eh has reg & 3 = 2, so the dword at 0Ch is shifted right by 16 bits.
    return static_cast<uint8_t>(PciReadDword(bus, device, function, reg) >> (8 * (reg & 3)));
}

void PciWriteByte(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg, uint8_t value) {
    uint32_t d = PciReadDword(bus, device, function, reg);
    unsigned shift = 8 * (reg & 3);
    // Clears one byte of the dword and puts the new one in; the other three go back as they were
    // read. For register 0Dh the shift is 8.
    d = (d & ~(0xFFu << shift)) | (uint32_t(value) << shift);
    pc::OutD(kPciAddress, PciAddress(bus, device, function, reg));
    pc::OutD(kPciData, d);
}

bool FindPciDisplay(tPciDisplay& out) {
    for (uint8_t device = 0; device < 32; device++) {
        uint32_t ids = PciReadDword(0, device, 0, kPciIds);
        // All ones is what a configuration read returns when no device sits in that slot.
        if (ids == 0xFFFFFFFFu) continue;
        // The upper half holds class and subclass; the shift drops the programming interface and
        // the revision.
        if ((PciReadDword(0, device, 0, kPciClass) >> 16) != kClassDisplay) continue;
        out.device = device;
        out.vendor = static_cast<uint16_t>(ids);
        // The low four bits of a memory base register are flags, not part of the address.
        out.bar0 = PciReadDword(0, device, 0, kPciBar0) & ~0xFu;
        return true;
    }
    return false;
}

void ProbeBlasterPorts(tSoundProbe& probe) {
    // Starts from a blank probe, so nothing from an earlier call survives.
    probe = tSoundProbe{};
    bool set = false;
    probe.blasterText = pc::GetEnv("BLASTER", &set);
    uint32_t port = 0x220, irq = 5, high = 5;
    uint16_t tries[2] = {0x220, 0x240};
    if (set) {
        Field(probe.blasterText, 'A', true, port);
        // With BLASTER set, both tries are the port it names, or 220h when it has no A field; 240h
        // is not guessed then.
        tries[0] = tries[1] = static_cast<uint16_t>(port);
    }
    // Set before the search, so the text for a missing card can still name a port.
    probe.port = tries[0];
    for (uint16_t candidate : tries) {
        // Fresh for each candidate: Answers may fill in major and still fail on minor.
        uint8_t major = 0, minor = 0;
        if (Answers(candidate, major, minor)) {
            probe.port = candidate;
            probe.found = true;
            probe.dspMajor = major;
            probe.dspMinor = minor;
            break;
        }
    }
    if (set) {
        Field(probe.blasterText, 'I', false, irq);
        Field(probe.blasterText, 'H', false, high);
    }
    probe.irq = static_cast<uint8_t>(irq);
    probe.highDma = static_cast<uint8_t>(high);
    if (probe.found && probe.dspMajor >= 4) {
        // The SB16 mixer knows better than the text.
        switch (MixerRead(probe.port, 0x80) & 0x0F) {
            case 1: probe.irq = 2; break;
            case 2: probe.irq = 5; break;
            case 4: probe.irq = 7; break;
            case 8: probe.irq = 10; break;
            default: break;
        }
        uint8_t dma = MixerRead(probe.port, 0x81);
        // Bits 5 to 7 select 16-bit channels 5 to 7, the lowest set bit winning: 22h gives 5. With
        // none set, even an H field from the text gives way to 0.
        if ((dma & 0xE0) == 0) probe.highDma = 0;
        else if (dma & 0x20) probe.highDma = 5;
        else if (dma & 0x40) probe.highDma = 6;
        else probe.highDma = 7;
    }
}

std::string ProbeSoundBlaster(const tSoundProbe& probe) {
    // Leading zeros are then cut, so 0220 becomes "220h".
    std::string port = HexStr(probe.port, 4);
    while (port.size() > 1 && port[0] == '0') port.erase(0, 1);
    port += "h";
    if (!probe.found) return "no Sound Blaster at " + port;
    std::string name;
    switch (probe.dspMajor) {
        case 1: name = "Sound Blaster 1.x"; break;
        case 2: name = "Sound Blaster 2.0"; break;
        case 3: name = "Sound Blaster Pro or compatible"; break;
        case 4: name = "Sound Blaster 16"; break;
        default: name = "Sound Blaster compatible"; break;
    }
    // The minor version is split into two digits: 5 prints as 4.05 and 13 as 4.13.
    return Format("%s (DSP %d.%d%d) at %s",
                  {name, int32_t(probe.dspMajor), int32_t(probe.dspMinor / 10), int32_t(probe.dspMinor % 10), port});
}
