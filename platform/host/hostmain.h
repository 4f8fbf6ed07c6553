// Starting a program on the virtual PC: choose the host (QUORVEX_HOST: window or headless;
// the window when a display is there, else headless), build the machine, attach the host's
// services, run the program and leave with its exit code.
#pragma once
#include <memory>

#include "platform/pc/machine.h"

namespace host {

using ProgramEntry = int (*)();

int RunProgram(int argc, char** argv, ProgramEntry entry);

// The hosts' services for a machine made by a test or a tool (terminal, POSIX files, leave).
void AttachStandardServices(pc::Machine& m);

}  // namespace host
