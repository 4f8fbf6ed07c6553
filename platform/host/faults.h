// Processor faults of the host (divide error, protection fault, invalid opcode, x87) become
// the virtual PC's processor exceptions, with the faulting registers.
#pragma once

namespace host {

void InstallFaultHandlers();

}  // namespace host
