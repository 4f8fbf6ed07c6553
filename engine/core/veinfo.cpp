#include "engine/core/veinfo.h"

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dos.h"
#include "platform/pc/runtime.h"

tMachineInfo MachineInfo;

namespace {

bool gFromCpuHz = false;
uint32_t gRefTicks = 0;
uint64_t gRefCounter = 0;

constexpr double kBiosTickHz = 18.2065;
constexpr double kDefaultHz = 166e6;
// A tick that never comes ends the wait: a BIOS tick is 55 ms, this is about four of them
// in counter cycles of the slowest plausible clock.
constexpr uint64_t kTickWaitPolls = 50000000;

uint32_t WaitTickChange(uint32_t from) {
    uint32_t t = BiosTicks();
    for (uint64_t i = 0; t == from && i < kTickWaitPolls; i++) {
        pc::ReadTSC();  // one poll of the clock
        t = BiosTicks();
    }
    return t;
}

}  // namespace

bool ClockFromCpuHz() { return gFromCpuHz; }

double MeasureCpuMhz() {
    bool found = false;
    std::string cpuHz = pc::GetEnv("CPUHZ", &found);
    if (found) {
        double hz = 0;
        bool ok = true;
        try {
            hz = StrToFloat(cpuHz);
        } catch (const Exception&) {
            ok = false;
        }
        if (!ok || !(hz > 0)) Error("CPUHZ is set but is not a positive number: \"" + cpuHz + "\"");
        InfoF("clock: %.1f MHz from CPUHZ", {hz / 1000000.0});
        gFromCpuHz = true;
        gRefTicks = BiosTicks();
        gRefCounter = pc::ReadTSC();
        return hz;
    }
    double hz = kDefaultHz;
    uint32_t t0 = WaitTickChange(BiosTicks());
    uint64_t first = pc::ReadTSC();
    uint32_t t1 = WaitTickChange(t0);
    uint64_t second = pc::ReadTSC();
    gRefTicks = t1;
    gRefCounter = second;
    if (first == second) {
        Warn(Format("RDTSC seems to not be working, assuming default of %fMHZ", {166.0}));
    } else {
        hz = static_cast<double>(second - first) * kBiosTickHz;
    }
    InfoF("clock: %.1f MHz measured over one tick (set CPUHZ to skip this)", {hz / 1000000.0});
    return hz;
}

void InitInfo() {
    double hz = MeasureCpuMhz();
    MachineInfo.clock = static_cast<float>(hz / 1000000.0);
    MachineInfo.secondsPerCycle = 1.0 / hz;
    MachineInfo.hasMMX = pc::CpuidSupported() && (pc::Cpuid(1).edx & pc::kCpuidEdxMmx);
    MachineInfo.memory = static_cast<uint32_t>(pc::DpmiTotalBytes());
    SetClockRate(hz);
}
