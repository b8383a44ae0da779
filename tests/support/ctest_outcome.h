// How a GoogleTest program tells CTest that it skipped rather than passed.
//
// CTest can mark a test skipped from a pattern in its output, but a pattern cannot tell a
// program whose every case skipped from one where a case skipped and another failed: the
// second would be reported "skipped" and its failure lost. An exit status can tell them
// apart, so the test programs end through RunAllTestsForCTest.
#pragma once

namespace orvelta::testing {

// The exit status CTest takes as "skipped" (the test's SKIP_RETURN_CODE).
inline constexpr int kSkippedExitStatus = 77;

// Runs every registered case. Returns non-zero when any failed, kSkippedExitStatus when none
// failed, none passed and at least one skipped, and 0 otherwise.
int RunAllTestsForCTest();

}  // namespace orvelta::testing
