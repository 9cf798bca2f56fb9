#include <gtest/gtest.h>
#include <Python.h>
int main(int argc, char** argv) { ::testing::InitGoogleTest(&argc, argv); Py_Initialize(); int r = RUN_ALL_TESTS(); return r; }
