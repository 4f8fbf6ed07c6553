// The main routine: the units' initialisation in one fixed order, the start procedure, the
// race or the front end, and the exit.
#pragma once
#include <functional>
#include <string>
#include <vector>

int ProgramMain();
// Runs the initialisation table (used by the main routine and by tests that need the units).
void InitUnits();
// The names of the units in the initialisation table, in its order.
std::vector<std::string> UnitNames();
// The main routine's exception frame: a tNoMemory ends the program through the out-of-memory
// exit (code 1); any other exception goes on to the crash report.
void RunMainBlock(const std::function<void()>& block);
