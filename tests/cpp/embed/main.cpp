// Test driver for the binding-layer tests: one embedded interpreter for all.
#include <Python.h>
#include <gtest/gtest.h>

// The interpreter keeps its allocations until process exit; leak reports
// would be about it, not about us. Native tests keep leak checking on.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  Py_Initialize();
  return RUN_ALL_TESTS();
}
