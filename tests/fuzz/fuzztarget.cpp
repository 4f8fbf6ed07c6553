// One libFuzzer program per reader: QUORVEX_FUZZ_TARGET names its entry in the reader table.
// The machine and its scratch folder are made once and serve every input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/fuzzreaders.h"

namespace {

const testing_support::tFuzzTarget* gTarget = nullptr;
testing_support::TestMachine* gMachine = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gTarget = testing_support::FindFuzzTarget(QUORVEX_FUZZ_TARGET);
    if (gTarget == nullptr) {
        std::fprintf(stderr, "no reader named %s\n", QUORVEX_FUZZ_TARGET);
        std::abort();
    }
    // Kept for the whole run: libFuzzer leaves without running destructors. Its scratch folder
    // goes when the run ends normally.
    gMachine = new testing_support::TestMachine();
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(gMachine->folder.path(), ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testing_support::RunFuzzInput(*gTarget, *gMachine,
                                  std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
