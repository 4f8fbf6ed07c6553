// The processor probe (CPUID or the older flag tests, the FPU, and a name for the chip), the
// clock in whole MHz against the BIOS tick, the DPMI host's physical memory, and the bounded
// wait for the BIOS tick that every clock measurement uses.
#pragma once
#include <cstdint>
#include <string>

struct tCpuProbe {
    bool hasCPUID = false;
    bool hasFPU = false;
    bool hasTSC = false;
    bool hasMMX = false;
    int32_t family = 0;
    int32_t model = 0;
    std::string vendor;  // 12 characters with CPUID, else empty
    std::string name;
};

void ProbeCpu(tCpuProbe& probe);
// The name of the chip by vendor, family and model ("Pentium MMX", "K6-2", "486DX2").
std::string CpuName(const tCpuProbe& probe);
// The probe filled when the first unit started.
const tCpuProbe& CpuProbe();

// The clock in whole MHz over one BIOS tick; 0 without a time-stamp counter or when the tick
// count does not move.
int32_t ProbeCpuMhz();

// The DPMI host's free and total physical pages times its page size.
uint64_t PhysicalFreeBytes();
uint64_t PhysicalTotalBytes();

// Waits until the BIOS tick count (0040:006C) differs from from and returns it; moved is false,
// and from is returned, when it has not changed within a bound of polls.
uint32_t WaitBiosTick(uint32_t from, bool& moved);

// Unit start of veMachine: the processor probe.
void InitMachine();
