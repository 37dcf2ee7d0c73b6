// The main of every test program: the tests find their fixtures and the
// source tree through the environment, which this sets when the caller did not.
#include <gtest/gtest.h>

#include <cstdlib>

#ifndef QUOLT_SOURCE_DIR
#error "QUOLT_SOURCE_DIR must name the source tree"
#endif

extern "C" const char* __lsan_default_options() {
  return "suppressions=" QUOLT_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

int main(int argc, char** argv) {
  setenv("QUOLT_TEST_DATA", QUOLT_SOURCE_DIR "/tests/data", 0);
  setenv("QUOLT_SOURCE_DIR", QUOLT_SOURCE_DIR, 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
