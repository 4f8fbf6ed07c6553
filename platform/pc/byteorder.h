// Little-endian numbers in the virtual PC's memory images: the first megabyte, the VBE blocks,
// the PCI configuration space; the hosts' WAV capture. Callers: the devices and the BIOS of the
// virtual PC, and the hosts (the engine above it has its own set beside its streams). Any thread.
#pragma once
#include <cstdint>

namespace pc {

// The n bytes (1 to 4) at p, least significant first.
inline uint32_t LoadLE(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n; i-- > 0;) v = v << 8 | p[i];
    return v;
}
inline void StoreLE(uint8_t* p, uint32_t v, int n) {
    for (int i = 0; i < n; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace pc
