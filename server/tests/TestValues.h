// Request values the server tests send often.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velkcontroller/client.h"

namespace srvtest {

using velk::controller::Reply;
using velk::controller::Text;
using velk::controller::Value;

// A connection record: link type, link number, PID, chain node, base address, address text.
inline std::vector<Value> connection(int16_t linkType, int16_t link, int32_t pid = 0,
                                     uint32_t base = 0, const std::string &address = "") {
    return {linkType, link, pid, int16_t{0}, base, Text{address, 249}};
}

inline Reply call(velk::controller::Client &client, uint16_t command,
                  const std::vector<Value> &values = {}) {
    auto reply = client.call(command, values);
    EXPECT_TRUE(reply.has_value()) << "command " << command << ": " << client.lastError();
    return reply.value_or(Reply{-32768, {}});
}

template <typename T> T as(const Reply &reply, size_t i) {
    EXPECT_LT(i, reply.values.size());
    if (i >= reply.values.size() || !std::holds_alternative<T>(reply.values[i]))
        return T{};
    return std::get<T>(reply.values[i]);
}

} // namespace srvtest
