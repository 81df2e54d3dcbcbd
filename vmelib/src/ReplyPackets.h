// The reply packets of the USB adapter and the DMA controller: a header
// word (9-bit item count, last-packet bit, error bit), then the 16-bit
// items in whole words; the final item of the last packet is the bridge
// status. Words arrive in batches; a packet cut by a batch is kept and
// completed by the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkvme {

// The request framing both share: a header word with the node in both
// upper bytes and the command's 16-bit length, then the bytes padded to words.
std::vector<uint32_t> requestWords(int node, const uint8_t *command, size_t length);

class PacketReader {
public:
    PacketReader(uint8_t *reply, size_t capacity, uint16_t *status) : reply_(reply), capacity_(capacity), status_(status) {}

    // Takes the next words. Returns 1 when the last packet was read (the
    // data bytes are in placed()), 0 when more words are needed, -2 for a
    // bad packet or a reply past the capacity.
    int feed(const uint32_t *words, size_t count);
    size_t placed() const { return placed_; }

private:
    uint8_t *reply_;
    size_t capacity_;
    uint16_t *status_;
    size_t placed_ = 0;
    std::vector<uint32_t> kept_;
};

} // namespace velkvme
