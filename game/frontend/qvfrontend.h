// The front end's way into a race: the race the main routine runs when it starts straight into
// one (--skip-title, --race), again while the race asks for a restart.
#pragma once

// Plays races of the current mode until one does not ask for a restart.
void RunRace();
// The direct race of the main routine: the theme music, then RunRace.
void RunDirectRace();
