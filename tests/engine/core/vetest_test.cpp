/*
 * Checks that an integer expectation passes silently on equal values and otherwise raises a
 * tGeneralError naming the expected value first.
 */
#include "engine/core/vetest.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "support/testmachine.h"

namespace {

TEST(TestSuite, ExpectInt) {
    testing_support::TestMachine tm;
    tTestSuite::ExpectInt(8, 8);
    try {
        tTestSuite::ExpectInt(0, -12);
        FAIL();
    } catch (const tGeneralError& e) {
        EXPECT_STREQ(e.what(), "Expecting 0 but found -12.");
    }
}

}  // namespace
