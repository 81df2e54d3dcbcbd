// Serial flash of a board, reached through a chip-select register and a
// byte-wide data register: holds the ADC- and DAC-calibration pages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace velksim {

class Flash {
public:
    // organisation: the value of register 0xF050 bits 1..0. dacEntries:
    // channels (groups for group-calibrated families) of the DAC page.
    void configure(uint32_t organisation, uint32_t dacEntries, uint32_t serial);

    uint32_t organisation() const { return organisation_; }
    uint32_t pageSize() const { return organisation_ == 1 || organisation_ == 3 ? 528 : 264; }
    uint32_t adcPage() const { return pageSize() == 528 ? 2 : 4; }
    uint32_t dacPage() const { return pageSize() == 528 ? 3 : 6; }

    void writeSelect(uint32_t value);
    void writeData(uint32_t value);
    uint8_t readData();

    // Writes bytes from the start of page on, across pages.
    void store(uint32_t page, const uint8_t *bytes, size_t count);

private:
    uint32_t selectValue() const;
    uint32_t addressShift() const { return pageSize() == 528 ? 10 : 9; }
    std::vector<uint8_t> &page(uint32_t index);

    uint32_t organisation_ = 1;
    std::map<uint32_t, std::vector<uint8_t>> pages_;
    bool selected_ = false;
    std::array<uint8_t, 8> command_{};
    size_t commandLength_ = 0;
    uint32_t readPage_ = 0;
    uint32_t readOffset_ = 0;
};

} // namespace velksim
