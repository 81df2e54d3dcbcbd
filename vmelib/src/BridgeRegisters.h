// The register access primitive: which route a bridge or controller
// register takes for each board type. The caller holds the link access.
#pragma once

#include "LinkRecord.h"

#include <cstdint>

namespace velkvme {

bool readBridgeRegister(VMELinkRecord &record, uint32_t reg, uint32_t *value);
bool writeBridgeRegister(VMELinkRecord &record, uint32_t reg, uint16_t value);

// Register 56 compared with the newer model identifier: 1 newer map, 0
// older map, or a negative code when the read failed.
int usesNewerMap(int32_t handle);

// The older bridges' bridge registers of these maps (numbers as passed to
// VELKVME_ReadRegister).
namespace reg {
constexpr uint16_t kControl = 1;
constexpr uint16_t kFirmware = 2;
constexpr uint16_t kFlashData = 3;
constexpr uint16_t kFlashEnable = 4;
constexpr uint16_t kPendingIrq = 5;
constexpr uint16_t kOpenMark = 6;
constexpr uint16_t kModelId = 56;
} // namespace reg

} // namespace velkvme
