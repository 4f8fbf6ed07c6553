// The engine's own switches: "nosound" and "verbose" in the "Sound" section, "log" in "Debug",
// and the no-sound flag of the run.
#pragma once
#include <string>

class tArgParser;

class tHarness {
public:
    bool noSound = false;
    // --verbose, for the I/O timeline: nothing is recorded without it.
    bool verbose = false;

    void DeclareOptions(tArgParser& parser);
    // Takes the options; the text is a complaint ("" when there is none).
    std::string ReadOptions(const tArgParser& parser);
};

// The one harness of the run.
tHarness& Harness();
