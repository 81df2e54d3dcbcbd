/*
 * Answers register accesses to the high-voltage blocks of a board from stored per-channel values.
 * Reads and writes both go through locate, which splits an address into a channel index and an
 * offset common to all channels. A control write either picks a quantity, after which the status
 * and read-out words give its scale and limits, or sets the control bits and turns those words
 * back into monitors. The monitors follow the settings at once, with no ramp in between.
 */
#include "highvoltage.h"

#include "velksim/registers.h"

namespace velksim {

namespace {
// Scale words and limits per selector 176..183: a status word (lsb code)
// and the raw maximum and minimum.
struct Quantity {
    uint32_t status, max, min;
};
constexpr Quantity kQuantities[8] = {
    {0x000A, 41000, 0}, // VSet: lsb 0.1 V
    {0x8014, 62000, 0}, // ISet: lsb 0.05 uA
    {0x0000, 500, 1},   // RampUp: lsb 1 V/s
    {0x8014, 205, 0},   // VMax: lsb 20 V
    {0x000A, 41000, 0}, // VMon
    {0x8014, 62000, 0}, // IMon
    {0x000A, 41000, 0}, // VExt
    {0x0000, 0x0FA0, 0} // model word
};
constexpr uint32_t kTemperatureRaw = 250; // 25.0 degrees at lsb 0.1
} // namespace

void HighVoltage::configure(uint32_t count, uint32_t revision, uint32_t boardChannels) {
    channels_.assign(count, Channel{});
    revision_ = revision;
    boardChannels_ = boardChannels;
}

bool HighVoltage::locate(uint32_t address, uint32_t &channel, uint32_t &offset) const {
    for (uint32_t i = 0; i < channels_.size(); ++i) {
        // HV channel i takes the slot after the board channels: with 2 of those, HV channel 0
        // answers at 0x12xx.
        const uint32_t base = 0x1000u | ((i + boardChannels_) << 8);
        if ((address & ~0xFFu) == base && (address & 0xFFu) >= 0x20 && (address & 0xFFu) <= 0x44) {
            channel = i;
            // Drops the channel bits, so that the switches in read and write can compare with the
            // register constants.
            offset = 0x1000u | (address & 0xFFu);
            return true;
        }
    }
    return false;
}

uint32_t HighVoltage::selectedStatus(const Channel &c) const {
    // Valid only while a selector is set; with -1 the index would be negative.
    return kQuantities[c.selector - static_cast<int>(reg::kHvSelectorFirst)].status;
}

std::optional<uint32_t> HighVoltage::read(uint32_t address) const {
    uint32_t i, offset;
    if (!locate(address, i, offset))
        return std::nullopt;
    const Channel &c = channels_[i];
    const bool on = c.control & reg::kHvCtrlOn;
    const bool external = c.control & reg::kHvCtrlExternalMonitor;
    const Quantity *q = c.selector >= 0
                            ? &kQuantities[c.selector - static_cast<int>(reg::kHvSelectorFirst)]
                            : nullptr;
    switch (offset) {
    case reg::kHvVSet:
        return c.vset;
    case reg::kHvISet:
        return c.iset;
    case reg::kHvRampUp:
        return c.rampUp;
    case reg::kHvRampDown:
        return c.rampDown;
    case reg::kHvVMax:
        return c.vmax;
    case reg::kHvControl:
        return c.control;
    case reg::kHvStatus:
        // Without a selector, revision 2 with the channel on reads 0x0201.
        return q ? selectedStatus(c) : (revision_ << 8 | (on ? 1u : 0u));
    case reg::kHvReadout0:
        return q ? q->max : (external ? 0u : (on ? c.vset : 0u));
    case reg::kHvReadout1:
        return q ? q->min : (external ? kTemperatureRaw : (on ? c.iset / 10 : 0u));
    default:
        return 0u;
    }
}

bool HighVoltage::write(uint32_t address, uint32_t value) {
    uint32_t i, offset;
    if (!locate(address, i, offset))
        return false;
    Channel &c = channels_[i];
    switch (offset) {
    case reg::kHvVSet:
        c.vset = value;
        break;
    case reg::kHvISet:
        c.iset = value;
        break;
    case reg::kHvRampUp:
        c.rampUp = value;
        break;
    case reg::kHvRampDown:
        c.rampDown = value;
        break;
    case reg::kHvVMax:
        c.vmax = value;
        break;
    case reg::kHvControl:
        if (value >= reg::kHvSelectorFirst && value <= reg::kHvSelectorLast) {
            // The control bits stay as they were, so asking for limits does not switch the channel
            // off.
            c.selector = static_cast<int>(value);
        } else {
            c.control = value;
            c.selector = -1;
        }
        break;
    default: // status and read-out words are read-only
        break;
    }
    // Writes to read-only words are dropped but still count as handled; false means the address is
    // outside every HV block.
    return true;
}

} // namespace velksim
