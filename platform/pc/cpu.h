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
// CPUID of the profile's processor; leaves it does not have answer zeros.
CpuidRegs Cpuid(uint32_t leaf);
// The 64-bit time-stamp counter: cycles of the profile's clock since switch-on (0 without a TSC).
uint64_t ReadTSC();

inline constexpr uint32_t kCpuidEdxTsc = 1u << 4;
inline constexpr uint32_t kCpuidEdxMmx = 1u << 23;

}  // namespace pc
