/*
 * Simulates a paged serial flash behind a select register and a byte-wide data register.
 * configure() fills the calibration pages; a reader then writes the select value, sends eight
 * command bytes and calls readData() once per byte. Selecting again restarts the command, and
 * pages come into being as erased 0xFF bytes when first touched.
 */
#include "flash.h"

#include <cstring>

namespace velksim {

namespace {
constexpr uint8_t kPageRead = 0xD2;
constexpr uint8_t kAdcTag0 = 0xB5, kAdcTag1 = 0x00;
constexpr uint8_t kDacTag = 0x0D;
constexpr size_t kAdcRecordBytes = 528;
constexpr size_t kDacDataBytes = 263;
} // namespace

void Flash::configure(uint32_t organisation, uint32_t dacEntries, uint32_t serial) {
    organisation_ = organisation & 3;
    pages_.clear();
    selected_ = false;
    commandLength_ = 0;

    std::vector<uint8_t> adc(kAdcRecordBytes);
    adc[0] = kAdcTag0;
    adc[1] = kAdcTag1;
    for (size_t i = 2; i < adc.size(); ++i)
        adc[i] = static_cast<uint8_t>((serial * 31 + i * 7) & 0xFF);
    // With 264-byte pages the 528-byte record fills pages 4 and 5, just below the DAC page 6; with
    // 528-byte pages it fits page 2.
    store(adcPage(), adc.data(), adc.size());

    std::vector<uint8_t> dac(pageSize(), 0xFF);
    // The tag takes one byte and each entry two 4-byte floats: 32 entries need 256 bytes and fit,
    // 33 do not, and the page then stays erased without a tag.
    if (dacEntries * 8 <= kDacDataBytes) {
        dac[0] = kDacTag;
        for (uint32_t i = 0; i < dacEntries; ++i) {
            const float p0 = 0.01f * static_cast<float>(i),
                        p1 = 1.0f + 0.001f * static_cast<float>(i);
            std::memcpy(&dac[1 + 8 * i], &p0, 4); // little-endian on this platform
            std::memcpy(&dac[5 + 8 * i], &p1, 4);
        }
    }
    store(dacPage(), dac.data(), dac.size());
}

std::vector<uint8_t> &Flash::page(uint32_t index) {
    auto [it, added] = pages_.try_emplace(index);
    if (added)
        it->second.assign(pageSize(), 0xFF);
    return it->second;
}

// Each pass copies at most one page, so the remainder of a long record starts at offset 0 of the
// next page.
void Flash::store(uint32_t first, const uint8_t *bytes, size_t count) {
    for (size_t done = 0; done < count; ++first) {
        std::vector<uint8_t> &p = page(first);
        const size_t n = std::min(count - done, p.size());
        std::memcpy(p.data(), bytes + done, n);
        done += n;
    }
}

uint32_t Flash::selectValue() const {
    switch (organisation_) {
    case 2:
        return 4;
    case 0:
        return 0;
    default:
        return 2;
    }
}

void Flash::writeSelect(uint32_t value) {
    selected_ = value == selectValue();
    commandLength_ = 0;
}

// Bytes after the eighth are ignored until the select register is written again.
void Flash::writeData(uint32_t value) {
    if (!selected_ || commandLength_ == command_.size())
        return;
    command_[commandLength_++] = static_cast<uint8_t>(value);
    if (commandLength_ == command_.size() && command_[0] == kPageRead) {
        const uint32_t address =
            uint32_t{command_[1]} << 16 | uint32_t{command_[2]} << 8 | command_[3];
        // With 528-byte pages the offset takes the low 10 bits: address 0xC05 is page 3, offset 5.
        // The modulo keeps offsets beyond the page end inside the page.
        readPage_ = address >> addressShift();
        readOffset_ = (address & ((1u << addressShift()) - 1)) % pageSize();
    }
}

uint8_t Flash::readData() {
    if (!selected_ || commandLength_ != command_.size() || command_[0] != kPageRead)
        return 0xFF;
    const std::vector<uint8_t> &p = page(readPage_);
    const uint8_t b = p[readOffset_];
    if (++readOffset_ == p.size()) { // a page read continues on the next page
        readOffset_ = 0;
        ++readPage_;
    }
    return b;
}

} // namespace velksim
