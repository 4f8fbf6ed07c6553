// The program: the virtual PC's host starts the main routine.
#include "game/shell/qvprogram.h"
#include "platform/host/hostmain.h"

int main(int argc, char** argv) { return host::RunProgram(argc, argv, ProgramMain); }
