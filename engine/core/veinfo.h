// The machine information record: the processor clock (measured against the BIOS tick, or
// taken from CPUHZ, and refined later against more ticks), MMX, memory; the memory lines of
// the log and the description of the DPMI host.
#pragma once
#include <cstdint>
#include <string>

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

// Where the clock was measured: the BIOS tick count and the time-stamp counter then, and
// whether the clock came from CPUHZ (with its value). Nothing is refined before a measurement.
struct tClockReference {
    bool measured = false;
    bool fromCpuHz = false;
    double cpuHz = 0;
    uint32_t ticks = 0;
    uint64_t counter = 0;
};
const tClockReference& ClockReference();
void SetClockReference(const tClockReference& reference);

// The clock against the ticks since it was measured, in MHz; 0 while fewer than 18 ticks have
// passed or the counter has not moved. With wait, the next tick is waited for first (bounded).
double RefineCpuMhz(bool wait, int32_t& ticks);
// Refines the clock and, when it was measured rather than taken from CPUHZ, installs the new
// rate in the time base; logs what it found. The refined MHz, or 0 when it cannot tell yet.
double CheckCpuHz(bool wait);

// The processor's name from the CPU probe ("Pentium MMX").
std::string CpuNameText();

// "--- label used:1,234kb free:56,789kb ----" to 60 characters, at the debug level.
std::string MemoryLine(const std::string& label);
void LogMemory(const std::string& label);

// Unit start of veInfo.
void InitInfo();
