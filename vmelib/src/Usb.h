// Link kind 6: the USB-to-optical-link adapter, driven with libusb bulk
// transfers through its eight register banks (bank 7: the adapter itself,
// bank = port: the optical link).
#pragma once

#include "LinkRecord.h"

#include <cstdint>

namespace velkvme {

// Bank register access: words moved, or -1 (bad arguments or transfer), -2
// (a write not acknowledged in full).
int bankWrite(VMELinkRecord &record, int bank, int reg, const uint32_t *words, uint32_t count);
int bankRead(VMELinkRecord &record, int bank, int reg, uint32_t *words, uint32_t count);

// The adapter's own flash (board type 7), under the caller's link access:
// 0, -1, or -3 when the flash cannot be prepared for the page program.
int adapterFlashWrite(VMELinkRecord &record, const uint8_t *data, int page);
int adapterFlashRead(VMELinkRecord &record, uint8_t *data, int page);

} // namespace velkvme
