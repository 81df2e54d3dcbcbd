// Serial flash pages: each page read is a chip select, an eight-byte read
// command through the data register, the page's bytes, and a deselect.
#include "VELKBoardFlash.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "VELKDigitizer.h"
#include "VELKHighVoltage.h"

namespace {

// Reads calibration records out of a board's flash using nothing but register reads and writes on
// its handle. A layout is decoded first, because page size, page positions and chip-select level
// all depend on it; the page reader then fills a buffer, and the record functions copy their part
// out. Nothing is cached, so each call decodes the layout afresh.
constexpr uint32_t kOrganisation = 0xF050;
constexpr uint32_t kChipSelect = 0xEF2C;
constexpr uint32_t kSerialData = 0xEF30;
constexpr uint8_t kPageReadCommand = 0xD2;

uint32_t pageAddress(const FlashLayout &layout, uint32_t page) {
    // The page number sits above a byte offset wide enough for one page: 264 bytes need 9 bits,
    // 528 need 10. Page 6 of 264 bytes is thus at 6 << 9 = 0xC00, not at 6 * 264.
    const unsigned shift = layout.pageSize == 264 ? 9 : layout.pageSize == 528 ? 10 : 11;
    return page << shift;
}

// Allocation that reports failure instead of throwing across the C boundary.
bool allocate(std::vector<uint8_t> &buffer, size_t size) {
    try {
        buffer.assign(size, 0);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

} // namespace

int flash_readLayout(int handle, FlashLayout *layout) {
    uint32_t organisation = 0;
    if (VELK_DGTZ_ReadRegister(handle, kOrganisation, &organisation) != 0)
        return FLASH_REGISTER;
    // Only the low two bits choose the layout; a register value of 6 gives 2.
    switch (organisation & 3u) {
    case 2:
        *layout = {264, 4, 4, 1, 6};
        break;
    case 1:
    case 3:
        *layout = {528, 2, 2, 1, 3};
        break;
    default:
        *layout = {264, 0, 4, 2, 6};
        break;
    }
    return FLASH_SUCCESS;
}

int flash_readPages(int handle, const FlashLayout &layout, std::span<uint8_t> dest,
                    uint32_t firstPage, uint32_t count) {
    // Widened before multiplying so a large count cannot wrap, and checked before the chip is
    // selected.
    if (dest.size() < static_cast<size_t>(count) * layout.pageSize)
        return FLASH_NO_MEMORY;
    const uint32_t deselect = layout.selectValue == 0 ? 1 : 0;
    bool failed = false;
    // Failures are accumulated rather than returned at once, so the closing deselect is still
    // attempted. After an error the buffer's contents mean nothing.
    auto write = [&](uint32_t address, uint32_t value) {
        failed |= VELK_DGTZ_WriteRegister(handle, address, value) != 0;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t address = pageAddress(layout, firstPage + i);
        write(kChipSelect, layout.selectValue);
        // Page address 0xC00 goes out as the bytes 0x0C, 0x00. Just 16 address bits are sent, so
        // 264-byte pages must be numbered below 128 and 528-byte pages below 64.
        const std::array<uint32_t, 8> command{
            kPageReadCommand, 0, (address >> 8) & 0xFFu, address & 0xFFu, 0, 0, 0, 0};
        for (uint32_t byte : command)
            write(kSerialData, byte);
        uint8_t *page = dest.data() + static_cast<size_t>(i) * layout.pageSize;
        for (uint32_t b = 0; b < layout.pageSize; ++b) {
            uint32_t value = 0;
            failed |= VELK_DGTZ_ReadRegister(handle, kSerialData, &value) != 0;
            page[b] = static_cast<uint8_t>(value & 0xFFu);
        }
        write(kChipSelect, deselect);
    }
    return failed ? FLASH_REGISTER : FLASH_SUCCESS;
}

int flash_readDACCalibration(int handle, std::span<uint8_t, kDacCalibrationSize> record) {
    FlashLayout layout{};
    if (flash_readLayout(handle, &layout) != FLASH_SUCCESS)
        return FLASH_REGISTER;
    std::vector<uint8_t> page;
    if (!allocate(page, layout.pageSize))
        return FLASH_NO_MEMORY;
    const int err = flash_readPages(handle, layout, page, layout.dacPage, 1);
    std::memcpy(record.data(), page.data(), record.size());
    return err;
}

extern "C" int ReadCalibration(int handle, uint8_t *record) {
    uint32_t fromFlash = 0;
    return ReadCalibrationExtent(handle, record, &fromFlash);
}

extern "C" int ReadCalibrationExtent(int handle, uint8_t *record, uint32_t *fromFlash) {
    if (record == nullptr || fromFlash == nullptr)
        return FLASH_NO_MEMORY;
    *fromFlash = 0;
    FlashLayout layout{};
    if (flash_readLayout(handle, &layout) != FLASH_SUCCESS)
        return FLASH_REGISTER;
    // Organisation 2 holds one 264-byte page: the rest of the record was not
    // read and reads as "not calibrated" (0xFF), never as calibration zeros.
    std::vector<uint8_t> data;
    // Sized for the larger of record and pages, since whole pages are read even where the record
    // ends sooner.
    if (!allocate(data,
                  std::max<size_t>(VELK_ADC_CALIBRATION_SIZE,
                                   static_cast<size_t>(layout.pageSize) * layout.adcPageCount)))
        return FLASH_NO_MEMORY;
    const int err = flash_readPages(handle, layout, data, layout.adcPage, layout.adcPageCount);
    if (err != FLASH_SUCCESS)
        return err;
    // Checked before the copy: on a wrong tag the caller's record stays untouched and the extent
    // stays 0.
    if (data[0] != 0xB5 || data[1] != 0x00)
        return FLASH_BAD_TAG;
    // The smaller size keeps the copy inside the record; when the pages cover it fully, the 0xFF
    // fill has length zero.
    const size_t read = std::min<size_t>(VELK_ADC_CALIBRATION_SIZE,
                                         static_cast<size_t>(layout.pageSize) * layout.adcPageCount);
    std::memcpy(record, data.data(), read);
    std::memset(record + read, 0xFF, VELK_ADC_CALIBRATION_SIZE - read);
    *fromFlash = static_cast<uint32_t>(read);
    return FLASH_SUCCESS;
}
