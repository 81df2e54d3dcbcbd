/*
 * Grows a reply in memory within the packet limit, then completes it with its header and result
 * code.
 */
#include "SRVProtocol.h"

#include <algorithm>

namespace {

constexpr size_t kInitialReply = 4096;

} // namespace

ReplyWriter::ReplyWriter() : buffer_(kInitialReply) {}

bool ReplyWriter::reserve(size_t bytes) {
    const size_t needed = used_ + bytes;
    // The limit applies to what follows the header, so the header size is taken off first.
    if (needed - C_PACKET_HEADER_SIZE > C_PACKET_REPLY_MAX)
        return false;
    if (needed > buffer_.size())
        buffer_.resize(std::max(needed, buffer_.size() * 2));
    return true;
}

const std::vector<uint8_t> &ReplyWriter::finish(uint16_t command, int16_t result,
                                                bool withValues) {
    if (!ok_) {
        result = -5;
        withValues = false;
    }
    // Moves the end back to just behind the result, dropping values already written.
    if (!withValues)
        used_ = kValuesStart;
    uint8_t *start = buffer_.data();
    uint8_t *cursor = c_createheader(start, start + buffer_.size(), command);
    serialize_int16(cursor, start + kValuesStart, result);
    c_closepacket(start, start + used_);
    buffer_.resize(used_);
    return buffer_;
}
