// The machine information record: the processor clock (measured against the BIOS tick, or
// taken from CPUHZ), MMX, memory.
#pragma once
#include <cstdint>

struct tMachineInfo {
    float clock = 0;        // MHz
    uint32_t memory = 0;    // bytes
    bool hasMMX = false;
    double secondsPerCycle = 0;
};

extern tMachineInfo MachineInfo;

// The processor clock in Hz.
double MeasureCpuMhz();
bool ClockFromCpuHz();

// Unit start of veInfo.
void InitInfo();
