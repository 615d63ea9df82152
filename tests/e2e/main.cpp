// The end-to-end tests' main. A run under a wrapper (VELTRAC_TEST_WRAPPER)
// that this machine cannot give ends at once with SKIPPED, the status CTest
// counts as a skipped test: the wrapper is not installed, or the programs are
// built with AddressSanitizer, which valgrind cannot run. The programs see
// empty settings directories of the tests' own, the user's and the
// system's, and an empty state directory, so that no settings or battery
// history of this machine or its user change what they do, and none is
// written; a test may give its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "e2e.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!testing::GTEST_FLAG(list_tests)) {
    if (const auto missing = test_support::missing_wrapper()) {
      std::fprintf(stderr, "skipped: the test wrapper %s is not installed\n", missing->c_str());
      return e2e::SKIPPED;
    }
#ifdef __SANITIZE_ADDRESS__
    if (const char* wrapper = std::getenv("VELTRAC_TEST_WRAPPER"); wrapper && *wrapper) {
      std::fprintf(stderr, "skipped: a sanitizer build does not run under %s\n", wrapper);
      return e2e::SKIPPED;
    }
#endif
  }
  const test_support::TempDir config, state;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  const test_support::TempDir system_config;
  ::setenv("XDG_CONFIG_DIRS", system_config.path().c_str(), 1);
  ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
  return RUN_ALL_TESTS();
}
