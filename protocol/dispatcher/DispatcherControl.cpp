/*
 * Builds and parses the control messages as plain bytes and does no I/O itself. Each builder
 * starts from header() and appends its parameter fields in wire order; the decoders read the same
 * offsets back. No decoder checks a field, so judging prologue, length and counts is left to the
 * caller.
 */
#include "dispatcher/DispatcherControl.h"

namespace velk::dispatcher {

namespace {

void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v));
}

std::vector<uint8_t> header(uint8_t version, uint8_t id, uint32_t length, uint16_t command,
                            uint8_t parameters) {
    std::vector<uint8_t> out{kPrologue, version, id};
    put32(out, length);
    put16(out, command);
    out.push_back(parameters);
    return out;
}

uint16_t get16(const uint8_t *p) {
    // The bytes are promoted to int before the shift, so no bit is lost: 0xB5, 0xD0 gives 0xB5D0.
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

} // namespace

std::vector<uint8_t> subscribeRequest(uint8_t clientId, uint16_t dataPort) {
    // 16 is the ten header bytes plus the three 16-bit fields appended below; the two must change
    // together.
    std::vector<uint8_t> out = header(kRequestVersion, clientId, 16, kSubscribeAll, 1);
    put16(out, kPortParameter);
    put16(out, 1);
    put16(out, dataPort);
    return out;
}

std::vector<uint8_t> unsubscribeRequest(uint8_t clientId) {
    return header(kRequestVersion, clientId, kHeaderSize, kUnsubscribeAll, 1);
}

std::array<uint8_t, kReplySize> successReply(uint8_t clientId, uint16_t command) {
    std::vector<uint8_t> bytes = header(kReplyVersion, clientId, kReplySize, command, 1);
    put16(bytes, kResultParameter);
    put16(bytes, 1);
    put16(bytes, 0);
    std::array<uint8_t, kReplySize> reply{};
    // Relies on ten header bytes and six parameter bytes filling kReplySize exactly; a shorter
    // vector would be read past its end.
    for (std::size_t i = 0; i < kReplySize; ++i)
        reply[i] = bytes[i];
    return reply;
}

ControlHeader decodeHeader(const uint8_t (&bytes)[kHeaderSize]) {
    ControlHeader h;
    h.prologue = get16(bytes);
    h.clientId = bytes[2];
    // Widened before the shift, since a high half of 0x8000 or more would not fit a signed int.
    h.length = static_cast<uint32_t>(get16(bytes + 3)) << 16 | get16(bytes + 5);
    h.command = get16(bytes + 7);
    h.parameterCount = bytes[9];
    return h;
}

ControlParameter decodeParameter(const uint8_t (&bytes)[kParameterHeadSize + 2]) {
    return {get16(bytes), get16(bytes + 2), get16(bytes + 4)};
}

} // namespace velk::dispatcher
