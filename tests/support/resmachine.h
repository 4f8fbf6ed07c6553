// A virtual PC for benchmarks whose current folder is the build's asset folder, its console
// silent and its clock the real one; installed once per program.
#pragma once

namespace testing_support {

void InstallResMachine();

}  // namespace testing_support
