// The BIOS's side of the interrupt vectors: what the protected-mode vectors hold at power-on
// (the DPMI host reflects them to these handlers). Private to platform/pc.
#pragma once

namespace pc {

class Machine;

// The hardware vectors (08h-0Fh, 70h-77h: each acknowledges its controllers; 09h is the BIOS
// keyboard handler) and 1Bh, the run-time library's Ctrl-Break.
void InstallBiosVectors(Machine& m);

}  // namespace pc
