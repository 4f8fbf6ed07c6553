// The description of one virtual PC: what processor, memory, BIOS and DOS it offers.
// The default is the machine the game asks for; tests build others.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

struct CpuProfile {
    bool hasCpuid = true;
    bool hasTsc = true;
    bool hasMmx = true;
    std::string vendor = "GenuineIntel";
    uint32_t family = 5, model = 4, stepping = 3;  // Pentium MMX
    uint64_t clockHz = 233000000;                  // time-stamp counter rate
};

struct Profile {
    CpuProfile cpu;
    uint32_t memoryBytes = 64u << 20;
    uint8_t dosMajor = 6, dosMinor = 22;
    uint8_t windowsMajor = 0, windowsMinor = 0;  // 0.0: no Windows DOS box
    std::string romText = "IBM COMPATIBLE PENTIUM BIOS (C) 1996";
    // BIOS text screen at power-on (mode 03h or a VESA text mode).
    uint16_t textMode = 3;
    uint16_t textColumns = 80;
    uint16_t textRows = 25;

    static Profile Default() { return Profile{}; }
};

}  // namespace pc
