// The start-up check that units use to refuse a broken build or layout (the mixer checks that
// its buffers lie on 8-byte boundaries).
#pragma once
#include <cstdint>

class tTestSuite {
public:
    static void ExpectInt(int64_t expected, int64_t found);
};
