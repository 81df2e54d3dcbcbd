// The dispatcher's control exchange, one request per TCP connection, all
// fields big-endian. Request: u8 0xB5, u8 0xD0, u8 client ID (255: new
// client), u32 length (header included), u16 command, u8 parameter count,
// then per parameter u16 type, u16 count and count u16 values. Reply, on
// success only: the same header with 0xD1, length 16, the command echoed,
// one parameter of type 2, count 1, value 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk::dispatcher {

inline constexpr uint8_t kPrologue = 0xB5;
inline constexpr uint8_t kRequestVersion = 0xD0;
inline constexpr uint8_t kReplyVersion = 0xD1;
inline constexpr uint8_t kNewClient = 255;
inline constexpr uint16_t kSubscribeAll = 3;
inline constexpr uint16_t kUnsubscribeAll = 4;
inline constexpr uint16_t kResultParameter = 2;
inline constexpr uint16_t kPortParameter = 3;
inline constexpr std::size_t kHeaderSize = 10;
inline constexpr std::size_t kParameterHeadSize = 4;
inline constexpr std::size_t kReplySize = 16;

struct ControlHeader {
    uint16_t prologue = 0; // 0xB5 then the version byte
    uint8_t clientId = 0;
    uint32_t length = 0;
    uint16_t command = 0;
    uint8_t parameterCount = 0;
};

// A parameter with a single value, as in the replies and the subscription.
struct ControlParameter {
    uint16_t type = 0;
    uint16_t count = 0;
    uint16_t value = 0;
};

// 16 bytes: header, one parameter of type 3 with the data port.
std::vector<uint8_t> subscribeRequest(uint8_t clientId, uint16_t dataPort);
// 10 bytes: the header alone, declaring one parameter that it does not
// carry, as servers of this protocol expect.
std::vector<uint8_t> unsubscribeRequest(uint8_t clientId);
std::array<uint8_t, kReplySize> successReply(uint8_t clientId, uint16_t command);

ControlHeader decodeHeader(const uint8_t (&bytes)[kHeaderSize]);
ControlParameter decodeParameter(const uint8_t (&bytes)[kParameterHeadSize + 2]);

} // namespace velk::dispatcher
