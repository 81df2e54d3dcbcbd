// Test fixture: a server started on free ports with one controller connected.
#pragma once

#include <gtest/gtest.h>

#include "ServerProcess.h"

namespace srvtest {

class ConnectedServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.startReady());
        client_ = server_.connect();
        ASSERT_TRUE(client_.connected());
    }
    ServerProcess server_;
    velk::controller::Client client_;
};

} // namespace srvtest
