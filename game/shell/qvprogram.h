// The main routine: the units' initialisation in one fixed order, the start procedure, the
// race or the front end, and the exit.
#pragma once

int ProgramMain();
// Runs the initialisation table (used by the main routine and by tests that need the units).
void InitUnits();
