/*
 * Gathers facts about the processor once, in one shared record, and answers questions about clock
 * speed and memory on request. InitMachine runs ProbeCpu on that record; ProbeCpu fills in the raw
 * fields and then has CpuName turn them into text. ProbeCpuMhz depends on the record and returns 0
 * before InitMachine has run. The memory queries ask the DPMI host on each call and do not use the
 * record.
 */
#include "engine/core/vemachine.h"

#include <cmath>
#include <cstring>

#include "engine/core/veutils.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dpmimem.h"

namespace {

tCpuProbe gProbe;

// ProbeCpu reads a zero low byte as a sign of an FPU, so the low byte here must stay non-zero.
constexpr uint16_t kFpuPreset = 0x5A5A;
constexpr double kBiosTickHz = 18.2065;
// A BIOS tick is about 55 ms; this many polls of the count (each reads the time-stamp counter
// too) last well over a tick on any machine the game runs on, so a count that stays put here
// has stopped.
constexpr uint32_t kTickPolls = 1000000;

std::string AmdName(int32_t family, int32_t model) {
    if (family == 4) return "Am486 or Am5x86";
    if (family != 5) return "Athlon or later";
    if (model <= 3) return "K5";
    if (model == 6 || model == 7) return "K6";
    if (model == 8) return "K6-2";
    if (model == 9 || model == 13) return "K6-III";
    return "K6 family";
}

// Also names chips whose vendor CpuName does not match. Family 15 gives "Unknown (15)".
std::string IntelName(int32_t family, int32_t model) {
    switch (family) {
        case 3: return "386";
        case 4:
            switch (model) {
                case 0: case 1: case 4: return "486DX";
                case 2: return "486SX";
                case 3: return "486DX2";
                case 5: return "486SX2";
                case 7: return "486DX4";
                default: return "486";
            }
        case 5:
            if (model == 3) return "Pentium Overdrive";
            if (model == 4) return "Pentium MMX";
            return "Pentium";
        case 6:
            if (model == 1) return "Pentium Pro";
            if (model == 3) return "Pentium II";
            if (model == 6) return "Pentium III";
            return "Pentium Pro/II/III";
        default: return "Unknown (" + IntToStr(family) + ")";
    }
}

}  // namespace

std::string CpuName(const tCpuProbe& p) {
    if (!p.hasCPUID) return p.family == 3 ? "386" : "486";
    if (p.vendor == "AuthenticAMD") return AmdName(p.family, p.model);
    if (p.vendor == "CyrixInstead") return p.family == 5 ? "Cyrix 6x86" : p.family == 6 ? "Cyrix 6x86MX or MII" : "Cyrix";
    if (p.vendor == "CentaurHauls") return "IDT WinChip";
    return IntelName(p.family, p.model);
}

void ProbeCpu(tCpuProbe& p) {
    p = tCpuProbe{};
    if (pc::EflagsBitToggles(pc::kEflagsId)) {
        p.hasCPUID = true;
        pc::CpuidRegs v = pc::Cpuid(0), f = pc::Cpuid(1);
        char vendor[12];
        // CPUID spreads the vendor text over EBX, EDX, ECX in that order: "Auth", "enti", "cAMD".
        // There is no terminator, hence the explicit length of 12.
        std::memcpy(vendor, &v.ebx, 4);
        std::memcpy(vendor + 4, &v.edx, 4);
        std::memcpy(vendor + 8, &v.ecx, 4);
        p.vendor.assign(vendor, 12);
        // An EAX of 0x543 gives family 5 and model 4, named "Pentium MMX" for an Intel chip.
        p.family = static_cast<int32_t>((f.eax >> 8) & 15);
        p.model = static_cast<int32_t>((f.eax >> 4) & 15);
        p.hasFPU = (f.edx & pc::kCpuidEdxFpu) != 0;
        p.hasTSC = (f.edx & pc::kCpuidEdxTsc) != 0;
        p.hasMMX = (f.edx & pc::kCpuidEdxMmx) != 0;
    } else {
        // The AC flag can be toggled from the 486 on, so a fixed bit means a 386.
        p.family = pc::EflagsBitToggles(pc::kEflagsAc) ? 4 : 3;
        p.hasFPU = (pc::FpuStatusAfterInit(kFpuPreset) & 0xFF) == 0;
    }
    p.name = CpuName(p);
}

const tCpuProbe& CpuProbe() { return gProbe; }

uint32_t WaitBiosTick(uint32_t from, bool& moved) {
    for (uint32_t i = 0; i < kTickPolls; i++) {
        uint32_t t = BiosTicks();
        // Testing for a difference, not for growth, also catches the count's return to zero at
        // midnight.
        if (t != from) {
            moved = true;
            return t;
        }
        pc::ReadTSC();  // the time moves on as the processor runs
    }
    moved = false;
    return from;
}

int32_t ProbeCpuMhz() {
    if (!gProbe.hasTSC) return 0;
    bool moved = true;
    // This first wait lines the start up with a tick edge; starting mid-tick would measure only
    // part of a period.
    uint32_t t0 = WaitBiosTick(BiosTicks(), moved);
    uint64_t first = pc::ReadTSC();
    // Skipped after a timeout, so a stopped count costs one bound of polls, not two.
    if (moved) WaitBiosTick(t0, moved);
    uint64_t second = pc::ReadTSC();
    if (!moved) return 0;
    // About 5,492,500 counts in one tick times 18.2065, over a million, rounds to 100 MHz.
    return static_cast<int32_t>(std::lround(static_cast<double>(second - first) * kBiosTickHz / 1000000.0));
}

namespace {
uint64_t PageBytes() {
    uint32_t page = 0;
    if (!pc::DpmiGetPageSize(page)) page = pc::kDpmiPageBytes;
    return page;
}
}  // namespace

uint64_t PhysicalFreeBytes() { return uint64_t(pc::DpmiGetFreeMemoryInfo().freePages) * PageBytes(); }
uint64_t PhysicalTotalBytes() { return uint64_t(pc::DpmiGetFreeMemoryInfo().physicalPages) * PageBytes(); }

void InitMachine() { ProbeCpu(gProbe); }
