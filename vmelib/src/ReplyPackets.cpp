/*
 * Frames outgoing requests as 32-bit words and takes reply packets apart into data bytes and a
 * status. A reader serves one reply: feed is called with each batch until it returns non-zero, and
 * unfinished packets wait in kept_ between calls.
 */
#include "ReplyPackets.h"

#include <cstring>

namespace velkvme {

std::vector<uint32_t> requestWords(int node, const uint8_t *command, size_t length) {
    // Rounded up plus the header: 6 command bytes make 3 words, and the zero fill supplies the
    // padding.
    std::vector<uint32_t> words((length + 3) / 4 + 1, 0);
    words[0] = uint32_t(node & 0xFF) << 24 | uint32_t(node & 0xFF) << 16 | uint32_t((length / 2) & 0xFFFF);
    if (length > 0)
        std::memcpy(words.data() + 1, command, length);
    return words;
}

int PacketReader::feed(const uint32_t *words, size_t count) {
    kept_.insert(kept_.end(), words, words + count);
    size_t at = 0;
    int result = 0;
    while (at < kept_.size()) {
        const uint32_t header = kept_[at];
        const uint32_t n = (header & 0xFF) | ((header >> 8) & 1) << 8;
        const bool last = header & 0x200, error = header & 0x08000000;
        // A packet's header is judged before any of it is kept.
        if (error || n > 256 || (last && n == 0)) {
            result = -2;
            break;
        }
        const size_t itemWords = (n + 1) / 2;
        if (kept_.size() - at - 1 < itemWords)
            break;
        const auto *items = reinterpret_cast<const uint8_t *>(&kept_[at + 1]);
        // The last packet's final item is the status: with n = 5, three words arrive but only 4
        // items (8 bytes) are data.
        const size_t dataItems = last ? n - 1 : n;
        size_t dataBytes = 2 * dataItems;
        // An odd-sized byte block ends in half an item: its pad byte is not data.
        if (last && dataBytes > 0 && placed_ + dataBytes == capacity_ + 1)
            --dataBytes;
        if (placed_ + dataBytes > capacity_ || (dataBytes > 0 && reply_ == nullptr)) {
            result = -2;
            break;
        }
        if (dataBytes > 0)
            std::memcpy(reply_ + placed_, items, dataBytes);
        placed_ += dataBytes;
        at += 1 + itemWords;
        if (last) {
            if (status_ != nullptr)
                *status_ = uint16_t(items[2 * (n - 1)] | items[2 * (n - 1) + 1] << 8);
            result = 1;
            break;
        }
    }
    // Drops the consumed packets; a cut one stays, header included, and is parsed again from its
    // start.
    kept_.erase(kept_.begin(), kept_.begin() + long(at));
    return result;
}

} // namespace velkvme
