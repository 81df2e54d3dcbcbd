// Calibration pages of the board's serial flash, reached through a chip-select
// register and a one-byte serial data register.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Results of the flash readers.
enum { FLASH_SUCCESS = 0, FLASH_NO_MEMORY = -1, FLASH_REGISTER = -2, FLASH_BAD_TAG = -5 };

// How the board's flash is organised (register 0xF050, bits 1..0).
struct FlashLayout {
    uint32_t pageSize;
    uint32_t selectValue;
    uint32_t adcPage;
    uint32_t adcPageCount;
    uint32_t dacPage;
};

// 0 and the layout, or FLASH_REGISTER when the organisation cannot be read.
int flash_readLayout(int handle, FlashLayout *layout);

// Reads pages [firstPage, firstPage + count) into dest, which must hold
// count * layout.pageSize bytes. Every page is attempted; FLASH_REGISTER when
// any register call failed.
int flash_readPages(int handle, const FlashLayout &layout, std::span<uint8_t> dest,
                    uint32_t firstPage, uint32_t count);

// The DAC calibration page: its first 264 bytes into record.
inline constexpr size_t kDacCalibrationSize = 264;
int flash_readDACCalibration(int handle, std::span<uint8_t, kDacCalibrationSize> record);
