/*
 * Returns RUN_ALL_TESTS's failure count, else the skip status when none passed and some skipped,
 * else zero.
 */
#include "tests/support/ctest_outcome.h"

#include <gtest/gtest.h>

namespace orvelta::testing {

int RunAllTestsForCTest() {
  const int failed = RUN_ALL_TESTS();
  if (failed != 0) return failed;
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  return run.successful_test_count() == 0 && run.skipped_test_count() > 0 ? kSkippedExitStatus : 0;
}

}  // namespace orvelta::testing
