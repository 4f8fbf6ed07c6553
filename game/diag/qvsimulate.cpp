#include "game/diag/qvsimulate.h"

#include "engine/core/veargs.h"

void DeclareSimulateOptions(tArgParser& p) {
    p.AddSection("Simulate");
    p.AddString("simulate", 0, "race the AIs alone, nothing drawn or heard, in text mode; each car's laps in game seconds to this CSV (laps.csv)", "", "", false, "laps.csv");
    p.AddString("skills", 0, "simulate: each car's skill, percent, slot 0 first: 90,85,80 is three cars", "", "", false);
    p.AddInt("laps", 0, "simulate: laps to race; 0 the track's own", "", 0, 0, 99);
    p.AddString("lines", 0, "simulate: the racing lines to drive, the [line]s of this file (a .lvl, say); the track's own unless given", "", "", false);
    p.AddInt("pace", 0, "simulate: every car's throttle drive, percent, as a network race's catch-up sets it", "", 100, 50, 150);
}
