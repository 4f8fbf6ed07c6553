// The readers of outside data as fuzz targets: each takes the bytes of one file (or packet,
// command line, script) and hands them to the game's own reader the way the game reads them,
// in the scratch folder of an installed test machine. A damaged input may make the reader
// raise one of the engine's exceptions or refuse it; anything else (another exception, a
// sanitizer report, a crash) is a fault of the reader. The libFuzzer programs (tests/fuzz) and
// the corpus replay test call the same entries.
#pragma once
#include <string>
#include <vector>

#include "support/testmachine.h"

namespace testing_support {

struct tFuzzTarget {
    const char* name;  // also the corpus folder's name under tests/fuzz/corpus
    void (*run)(TestMachine& tm, const std::string& bytes);
};

const std::vector<tFuzzTarget>& FuzzTargets();
// The target of that name, or null.
const tFuzzTarget* FindFuzzTarget(const std::string& name);
// Runs one input; the engine's exceptions are the reader's way of saying no and are swallowed,
// any other escapes. Whatever the reader left in the program's shared records is put back.
void RunFuzzInput(const tFuzzTarget& target, TestMachine& tm, const std::string& bytes);

}  // namespace testing_support
