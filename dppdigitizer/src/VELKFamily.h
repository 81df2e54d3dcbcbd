// Steps shared by the five register-programmed families: the shape of a
// firmware setup, the memory-size code, the high-voltage channels and the
// status checks. Each family file adds its board step and its setups.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "VELKLog.h"
#include "VELKTypes.h"
#include "velk_xml.h"

// Per-firmware constants and the steps a setup runs, in this order:
// constants, boardStep, beforeCollections, GENERIC_CreateParameters,
// afterCollections. Null steps are skipped.
struct FamilySetup {
    VELKLogSource log;
    int32_t timeTagBits;
    int32_t energyBits;
    const char *dppName;
    uint32_t analogTraces;
    uint32_t digitalTraces;
    int (*boardStep)(DigitizerContext *ctx);
    int (*beforeCollections)(DigitizerContext *ctx);
    int (*afterCollections)(DigitizerContext *ctx);
};

int FAMILY_RunSetup(DigitizerContext *ctx, const FamilySetup &setup);
// The waveform firmware's setup: 31-bit time tags, no energy, the DAC
// calibration after the collections.
int FAMILY_RunScopeSetup(DigitizerContext *ctx, VELKLogSource log,
                         int (*boardStep)(DigitizerContext *ctx), uint32_t analogTraces,
                         uint32_t digitalTraces);

// Memory-size code (register 0x8140, bits 15..8) to MemorySize; -35 for a
// code the family does not know.
struct MemoryCode {
    uint32_t code;
    uint32_t size;
};
int FAMILY_ReadMemorySize(DigitizerContext *ctx, VELKLogSource log,
                          std::span<const MemoryCode> codes);
// Start of every board step: the memory size, then the sampling period, one
// channel per input, no groups and no HV channels. A family changes what
// differs afterwards.
int FAMILY_DescribeBoard(DigitizerContext *ctx, VELKLogSource log,
                         std::span<const MemoryCode> codes, double samplingPeriod);

// HV range kinds, as stored in HVActiveRange.
enum { HV_RANGE_KIND_HPGE = 0, HV_RANGE_KIND_PMT = 1, HV_RANGE_KIND_SD = 2 };
// The definitions' element of each range kind (HPGe, PMT, SD, in kind
// order); -6 (logged) when HV_RANGES or one of them is missing.
inline constexpr size_t kHVRangeKinds = 3;
int FAMILY_RangeKindElements(DigitizerContext *ctx, VELKLogSource log,
                             std::array<xmlNodePtr, kHVRangeKinds> &elements);
// A range's code name, name, code and HV channel from its kind's element.
int FAMILY_NameRange(DigitizerContext *ctx, VELKLogSource log, HVRangeRecord &range,
                     uint32_t hvChannel, xmlNodePtr element);
// Loads every HV channel of the board (HVChannelCount already set) and fills
// its single range of the given kind.
int FAMILY_SetupHVChannels(DigitizerContext *ctx, VELKLogSource log, int rangeKind);

// Register 0x8000 <- 0x01000100, written by the PHA setups.
int FAMILY_WritePHAConfig(DigitizerContext *ctx);
// Clears bits 2 and 3 of channel 0's enable register.
int FAMILY_EnableRegisterFix(DigitizerContext *ctx, VELKLogSource log);
// DAC calibration of the waveform-firmware setups (-55 when it fails).
int FAMILY_LoadDACCalibration(DigitizerContext *ctx);

// PLL lock check: -50 and StatusFlags 0x10 when the lock was lost.
int FAMILY_CheckPLL(DigitizerContext *ctx, VELKLogSource log);

// StatusFlags bits written by the status checks.
inline constexpr uint32_t kStatusPllUnlock = 0x10;
inline constexpr uint32_t kStatusOverTemperature = 0x20;
inline constexpr uint32_t kStatusAdcShutdown = 0x40;
