// The virtual processor as the engine sees it: CPUID and the time-stamp counter.
// Callers: the machine probes, the time base. Main thread; ReadTSC from any thread.
#pragma once
#include <cstdint>

namespace pc {

struct CpuidRegs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// EFLAGS probe: can the ID bit (21) be toggled, i.e. does CPUID exist.
bool CpuidSupported();
// EFLAGS probe of one bit: the ID bit (21, CPUID exists) or the alignment-check bit (18, a 486
// or later).
inline constexpr uint32_t kEflagsId = 1u << 21;
inline constexpr uint32_t kEflagsAc = 1u << 18;
bool EflagsBitToggles(uint32_t mask);
// FNINIT, then FNSTSW into a word preset to preset: 0 with an FPU, the preset untouched without.
uint16_t FpuStatusAfterInit(uint16_t preset);
// CPUID of the profile's processor; leaves it does not have answer zeros.
CpuidRegs Cpuid(uint32_t leaf);
// The 64-bit time-stamp counter: cycles of the profile's clock since switch-on (0 without a TSC).
uint64_t ReadTSC();

inline constexpr uint32_t kCpuidEdxFpu = 1u << 0;
inline constexpr uint32_t kCpuidEdxTsc = 1u << 4;
inline constexpr uint32_t kCpuidEdxMmx = 1u << 23;

}  // namespace pc
