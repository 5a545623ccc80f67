// SPDX-License-Identifier: MIT
// The tests' main: starts the socket module around the whole run, as the program does.
#include <gtest/gtest.h>

#include "socket/blocksocket_module.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    hopcheck::TSocketModuleScope modules;
    return RUN_ALL_TESTS();
}
