#include "engine/core/veharness.h"

#include "engine/core/veiotrace.h"
#include "engine/core/veargs.h"

tHarness& Harness() {
    static tHarness harness;
    return harness;
}

void tHarness::DeclareOptions(tArgParser& parser) {
    parser.AddSection("Sound");
    parser.AddFlag("nosound", 0, "mute the mixer and never open the card");
    parser.AddFlag("verbose", 0, "log the io timeline at exit: every phase, mark, slow file op and sound fault");
    parser.AddSection("Debug");
    // The log file itself is opened before the parser exists, by its own scan of the arguments.
    parser.AddString("log", 0, "diagnostic log file, <program>.log if not given", "", "", false);
}

std::string tHarness::ReadOptions(const tArgParser& parser) {
    noSound = parser.GetFlag("nosound");
    verbose = parser.GetFlag("verbose");
    SetIOTraceVerbose(verbose);
    return std::string();
}
