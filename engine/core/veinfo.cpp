/*
 * Finds the processor's clock rate, from CPUHZ or by counting cycles over one BIOS tick, and
 * publishes it with other machine facts in MachineInfo. InitInfo comes first: its measurement
 * leaves a starting tick and cycle count in gRef. CheckCpuHz later measures from that same start
 * over a longer span, and either checks the CPUHZ value or replaces the measured rate. The rest
 * reports the processor name, memory and the DPMI host.
 */
#include "engine/core/veinfo.h"

#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/vemachine.h"
#include "engine/core/veutils.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dos.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/dpmimem.h"
#include "platform/pc/runtime.h"

tMachineInfo MachineInfo;

namespace {

tClockReference gRef;

constexpr double kBiosTickHz = 18.2065;
constexpr double kDefaultMhz = 166;
// About one second (18 / 18.2065); a shorter span is not used to refine the rate.
constexpr int32_t kRefineTicks = 18;

}  // namespace

bool ClockFromCpuHz() { return gRef.fromCpuHz; }
const tClockReference& ClockReference() { return gRef; }
void SetClockReference(const tClockReference& reference) { gRef = reference; }

// The result is in hertz, while RefineCpuMhz answers in megahertz.
double MeasureCpuMhz() {
    bool found = false;
    std::string cpuHz = pc::GetEnv("CPUHZ", &found);
    if (found) {
        double hz = 0;
        // Written as a negated test so that a NaN is turned away too.
        if (!TryStrToFloat(cpuHz, hz) || !(hz > 0)) Error("CPUHZ is set but is not a positive number: \"" + cpuHz + "\"");
        InfoF("clock: %.1f MHz from CPUHZ", {hz / 1000000.0});
        // The start is recorded here as well, so that CheckCpuHz can compare the given rate with a
        // measured one.
        gRef = tClockReference{true, true, hz, BiosTicks(), pc::ReadTSC()};
        return hz;
    }
    double hz = kDefaultMhz * 1e6;
    bool moved = true;
    // The first wait lines up with a tick edge, so the second spans a whole tick. About 9.12
    // million cycles in it, times 18.2065, give 166 MHz.
    uint32_t t0 = WaitBiosTick(BiosTicks(), moved);
    uint64_t first = pc::ReadTSC();
    uint32_t t1 = moved ? WaitBiosTick(t0, moved) : t0;
    uint64_t second = pc::ReadTSC();
    gRef = tClockReference{true, false, 0, t1, second};
    if (!moved) {
        Warn(Format("clock: the BIOS tick count did not move, assuming the default of %.0f MHz", {kDefaultMhz}));
    } else if (first == second) {
        Warn(Format("RDTSC seems to not be working, assuming default of %fMHZ", {kDefaultMhz}));
    } else {
        hz = static_cast<double>(second - first) * kBiosTickHz;
    }
    InfoF("clock: %.1f MHz measured over one tick (set CPUHZ to skip this)", {hz / 1000000.0});
    return hz;
}

double RefineCpuMhz(bool wait, int32_t& ticks) {
    ticks = 0;
    if (!gRef.measured) return 0;
    bool moved = true;
    uint32_t now = wait ? WaitBiosTick(BiosTicks(), moved) : BiosTicks();
    uint64_t counter = pc::ReadTSC();
    // A tick count that went backwards gives a negative difference, which the next test rejects.
    ticks = static_cast<int32_t>(now - gRef.ticks);
    if (ticks < kRefineTicks || counter <= gRef.counter) return 0;
    // For example, 1.66 billion cycles over 182 ticks come to about 166 MHz.
    return static_cast<double>(counter - gRef.counter) * kBiosTickHz / ticks / 1000000.0;
}

double CheckCpuHz(bool wait) {
    int32_t ticks = 0;
    double mhz = RefineCpuMhz(wait, ticks);
    if (mhz == 0) return 0;
    if (gRef.fromCpuHz) {
        double given = gRef.cpuHz / 1000000.0;
        double apart = std::fabs(mhz - given) / given * 100.0;
        // A given 166 MHz against a measured 172 is 3.6% apart and warns; the given rate stays in
        // force either way.
        if (apart > 3.0)
            Warn(Format("clock: CPUHZ says %.1f MHz but %d ticks measure %.1f MHz (%.1f%% apart)",
                        {given, ticks, mhz, apart}));
        else if (wait)
            InfoF("clock: %.1f MHz from CPUHZ; %d ticks agree at %.1f MHz", {given, ticks, mhz});
        return mhz;
    }
    double old = ClockMhz();
    // The clock rate and both MachineInfo values are replaced together, so that they keep
    // describing one speed.
    SetClockRate(mhz * 1000000.0);
    MachineInfo.clock = static_cast<float>(mhz);
    MachineInfo.secondsPerCycle = 1.0 / (mhz * 1000000.0);
    // Without wait, only a change above half a percent is logged, 0.83 MHz at 166.
    if (wait || std::fabs(mhz - old) > old * 0.005)
        InfoF("clock: refined %.1f -> %.1f MHz over %d ticks", {old, mhz, ticks});
    return mhz;
}

std::string CpuNameText() {
    if (!CpuProbe().name.empty()) return CpuProbe().name;
    // Before the first unit has started (or in a test that starts none) the processor is asked now.
    tCpuProbe probe;
    // The answer stays in this local probe; CpuProbe() is left as it was.
    ProbeCpu(probe);
    return probe.name;
}

std::string MemoryLine(const std::string& label) {
    std::string text = Format("--- %s used:%skb free:%skb ",
                              {label, IntToStrSep(static_cast<int64_t>(pc::HeapUsedBytes() / 1024)),
                               IntToStrSep(static_cast<int64_t>(pc::HeapFreeBytes() / 1024))});
    // Dashes fill the line to 60 characters; a longer one is not cut.
    if (text.size() < 60) text.append(60 - text.size(), '-');
    return text;
}

void LogMemory(const std::string& label) { Log(MemoryLine(label), llDebug); }

void InitInfo() {
    double hz = MeasureCpuMhz();
    MachineInfo.clock = static_cast<float>(hz / 1000000.0);
    MachineInfo.secondsPerCycle = 1.0 / hz;
    MachineInfo.hasMMX = CpuProbe().hasMMX;
    MachineInfo.memory = static_cast<uint32_t>(PhysicalTotalBytes());
    SetClockRate(hz);

    // The DPMI host.
    pc::dpmi::VersionInfo v = pc::dpmi::GetVersion();
    Log(Format("DPMI Version: %d.%d", {int32_t(v.major), int32_t(v.minor)}), llInfo);
    uint32_t page = 0;
    // When the host does not report a page size, the fixed one stands in for the log line.
    if (!pc::DpmiGetPageSize(page)) page = pc::kDpmiPageBytes;
    Info(" - Page size " + IntToStrSep(page) + " bytes");
    InfoF(" - Memory (used:%,K free:%,K, total:%,K)",
          {int64_t(pc::HeapUsedBytes() / 1024), int64_t(PhysicalFreeBytes() / 1024), int64_t(PhysicalTotalBytes() / 1024)});
    if (!(v.flags & pc::dpmi::kHost32Bit)) Warn(" - 16-bit");
    if (v.flags & pc::dpmi::kHostRealMode) Warn(" - Real Mode");
    if (v.flags & pc::dpmi::kHostVirtualMemory) Info(" - Virtual Memory Support");
}
