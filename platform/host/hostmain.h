// Starting a program on the virtual PC: choose the host (QUORVEX_HOST: window or headless;
// without it the window, and with no display to open one the run that ends at its first
// graphics picture, nodisplay.h), build the machine (QUORVEX_MACHINE names its profile:
// default, s3trio or s3virge; without it the default machine), attach the host's services, run
// the program and leave with its exit code. The headless host takes QUORVEX_SHOTS (headless.h)
// and QUORVEX_KEYS (keyscript.h); QUORVEX_DATE (startdate.h) sets the DOS clock's start under any
// host; every host takes QUORVEX_IPX and QUORVEX_IPX_BROADCAST for the IPX driver's UDP network
// (udpnet.h). A bad QUORVEX_HOST, QUORVEX_CLOCK, QUORVEX_MACHINE, QUORVEX_SHOTS, QUORVEX_KEYS,
// QUORVEX_DATE, QUORVEX_IPX or QUORVEX_IPX_BROADCAST ends with exit code 2 before the program
// starts.
#pragma once
#include <memory>

#include "platform/pc/machine.h"

namespace host {

using ProgramEntry = int (*)();

int RunProgram(int argc, char** argv, ProgramEntry entry);

// The hosts' services for a machine made by a test or a tool (terminal, POSIX files, leave).
void AttachStandardServices(pc::Machine& m);

}  // namespace host
