// Processor faults of the host (divide error, protection fault, invalid opcode, x87, the stack
// run out) become the virtual PC's processor exceptions, with the faulting registers. Called on
// the program's thread, which gets a signal stack of its own; the handler takes no lock and no
// heap memory.
#pragma once

namespace host {

void InstallFaultHandlers();

}  // namespace host
