// Shared set-up of the library tests: a mounted device tree the library's
// paths point into, short protocol waits, and every handle closed after.
#pragma once

#include "FuseTree.h"
#include "Settings.h"
#include "VELKVMElib.h"

#include <gtest/gtest.h>

#include <string>

class VmeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree.mounted());
        velkvme::settings().rootPrefix = tree.root();
        velkvme::settings().waitDivisor = 1000;
    }
    void TearDown() override {
        for (int32_t h = 0; h < 100; ++h)
            VELKVME_End(h);
        velkvme::settings() = velkvme::Settings{};
    }

    // Opens a handle, failing the test on a non-zero code.
    int32_t open(int32_t boardType, int32_t link, int16_t node = 0) {
        int32_t handle = -1;
        EXPECT_EQ(VELKVME_Init2(boardType, &link, node, &handle), 0) << "type " << boardType << " link " << link;
        return handle;
    }

    vmetest::Device &usb(int n) { return tree.device("dev/usb/pelkor_" + std::to_string(n)); }

    vmetest::FuseTree tree;
};
