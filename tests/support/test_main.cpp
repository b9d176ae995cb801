// The main of the project's GoogleTest programs (see test_program.cpp for
// why it does more than run the tests).
#include <gtest/gtest.h>

#include "test_program.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    gaugetest::start_test_program();
    return gaugetest::end_test_program(RUN_ALL_TESTS());
}
