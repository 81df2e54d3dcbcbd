// High-voltage channels of a board: the register block after the channel
// blocks, with selector writes that make the status and read-out words
// describe one quantity.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velksim {

class HighVoltage {
public:
    // count HV channels after `boardChannels` channel blocks.
    void configure(uint32_t count, uint32_t revision, uint32_t boardChannels);

    // The value of a register of the block, or nothing when the address is
    // not one.
    std::optional<uint32_t> read(uint32_t address) const;
    bool write(uint32_t address, uint32_t value);

private:
    struct Channel {
        uint32_t vset = 0, iset = 0, rampUp = 50, rampDown = 50, vmax = 205, control = 0;
        int selector = -1;
    };
    // HV channel and register offset (0x20..0x44) of an address.
    bool locate(uint32_t address, uint32_t &channel, uint32_t &offset) const;
    uint32_t selectedStatus(const Channel &c) const;

    std::vector<Channel> channels_;
    uint32_t revision_ = 2;
    uint32_t boardChannels_ = 0;
};

} // namespace velksim
