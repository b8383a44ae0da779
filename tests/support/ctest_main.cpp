// The main of every GoogleTest program without one of its own. It lives apart from
// RunAllTestsForCTest so that a program with its own main still links that function
// without this main coming along.
#include <gtest/gtest.h>

#include "tests/support/ctest_outcome.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return orvelta::testing::RunAllTestsForCTest();
}
