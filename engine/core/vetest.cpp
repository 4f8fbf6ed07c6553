/*
 * Compares two integers and reports both values through Error when they differ.
 */
#include "engine/core/vetest.h"

#include <string>

#include "engine/core/vedebug.h"

void tTestSuite::ExpectInt(int64_t expected, int64_t found) {
    if (expected != found)
        Error("Expecting " + std::to_string(expected) + " but found " + std::to_string(found) + ".");
}
