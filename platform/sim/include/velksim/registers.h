// Register map of the simulated register-programmed boards: the one table
// the board parameter documents must agree with. 32-bit registers, 16-bit
// addresses. A channel register of channel (or group) n sits at
// 0x1000 | (n << 8) | low byte; writing 0x80xx (low byte neither 0x00 nor
// 0x01) writes that low byte of every channel.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velksim::reg {

// Board configuration: which words and traces the aggregates carry.
inline constexpr uint32_t kBoardConfig = 0x8000;
inline constexpr uint32_t kCfgDualTrace = 1u << 11;       // DT
inline constexpr uint32_t kCfgAnalogProbe0 = 3u << 12;    // AP0 code (PHA)
inline constexpr uint32_t kCfgAnalogProbe1 = 3u << 14;    // AP1 code (PHA)
inline constexpr uint32_t kCfgWaveforms = 1u << 16;       // ES: waveforms on
inline constexpr uint32_t kCfgExtras = 1u << 17;          // EX: extras word
inline constexpr uint32_t kCfgDigitalProbe2 = 7u << 20;   // DP2 code (PSD)
inline constexpr uint32_t kCfgDigitalProbe1 = 0xFu << 24; // DP (PHA), DP1 (PSD)
inline constexpr uint32_t kCfgExtrasOption = 7u << 28;    // extras-word option

// Per channel (per group for group firmware); broadcast at 0x80xx.
inline constexpr uint32_t kChRecordLength = 0x1020; // units of 8 samples
inline constexpr uint32_t kChEventsPerAggregate = 0x1034;
inline constexpr uint32_t kChPreTrigger = 0x1038;  // units of 4 samples
inline constexpr uint32_t kChDcOffset = 0x1098;    // 16-bit DAC
inline constexpr uint32_t kChAmcFirmware = 0x108C; // read-only: major << 8 | minor
inline constexpr uint32_t kChStatus = 0x1088;       // bit 2: DC-offset interface busy
inline constexpr uint32_t kChStatusDcOffsetBusy = 1u << 2;
// ADC configuration bytes of a channel, reached indirectly: write the byte's
// address (0..255) to kAdcConfigAddress, then read or write the channel's
// data register (low byte). The ADC takes them while kChStatus bit 2 is clear.
inline constexpr uint32_t kAdcConfigAddress = 0x80B4;
inline constexpr uint32_t kChAdcConfigData = 0x10B8;
// PHA firmware with hardware gain: the trapezoid shift and the gain register
// that follows it. The simulator's energies are already scaled.
inline constexpr uint32_t kChTrapezoidShift = 0x10D0; // bits 5..0
inline constexpr uint32_t kChGainRegister = 0x10D4;   // bits 15..0
inline constexpr uint32_t kChRealTime = 0x10DC;    // read-only, samples of run time
inline constexpr uint32_t kChDeadTime = 0x10E0;    // read-only, samples of dead time
inline constexpr uint32_t kBroadcastRecordLength = 0x8020;
inline constexpr uint32_t kBroadcastEventsPerAggregate = 0x8034;
inline constexpr uint32_t kBroadcastPreTrigger = 0x8038;
inline constexpr uint32_t kBroadcastDcOffset = 0x8098;

// Board control and status.
inline constexpr uint32_t kAcqControl = 0x8100; // bit 2: run
inline constexpr uint32_t kAcqControlRun = 1u << 2;
inline constexpr uint32_t kAcqStatus = 0x8104; // read-only
inline constexpr uint32_t kAcqStatusRunning = 1u << 2;
inline constexpr uint32_t kAcqStatusEventReady = 1u << 3;
inline constexpr uint32_t kAcqStatusPllLocked = 1u << 7;
inline constexpr uint32_t kAcqStatusBoardReady = 1u << 8;
inline constexpr uint32_t kAcqStatusShutdown = 1u << 19; // ADC automatic shutdown
inline constexpr uint32_t kSoftwareTrigger = 0x8108;     // any write
inline constexpr uint32_t kFrontPanelIo = 0x811C;
inline constexpr uint32_t kChannelEnableMask = 0x8120; // bit n: channel (group) n
inline constexpr uint32_t kRocFirmware = 0x8124;       // read-only: major << 8 | minor
inline constexpr uint32_t kBoardInfo = 0x8140;         // read-only
inline constexpr uint32_t kBoardInfoMemoryCode = 0xFFu << 8;
inline constexpr uint32_t kBoardInfoChannels = 0xFFu << 16;
inline constexpr uint32_t kManualFlush = 0x818C;      // any write closes partial aggregates
inline constexpr uint32_t kShutdownRestore = 0x81C0;  // write 0: leave ADC shutdown
inline constexpr uint32_t kOverTemperature = 0x81C4;  // read-only, channel mask
inline constexpr uint32_t kReadoutStatus = 0xEF04;    // read-only, bit 0: event ready
inline constexpr uint32_t kAggregatesPerBlt = 0xEF1C; // board aggregates per block transfer
inline constexpr uint32_t kSoftwareReset = 0xEF24;    // any write
inline constexpr uint32_t kSoftwareClear = 0xEF28;    // any write
inline constexpr uint32_t kFlashSelect = 0xEF2C;
inline constexpr uint32_t kFlashData = 0xEF30;
inline constexpr uint32_t kFlashOrganisation = 0xF050; // read-only, bits 1..0

// High-voltage block of HV channel i on a board with N channels: base
// ((i + N) << 8) plus these offsets. Writing 176..183 to the control
// register selects the quantity that status and read-out words describe.
inline constexpr uint32_t kHvVSet = 0x1020;
inline constexpr uint32_t kHvISet = 0x1024;
inline constexpr uint32_t kHvRampUp = 0x1028;
inline constexpr uint32_t kHvRampDown = 0x102C;
inline constexpr uint32_t kHvVMax = 0x1030;
inline constexpr uint32_t kHvControl = 0x1034;
inline constexpr uint32_t kHvStatus = 0x1038;
inline constexpr uint32_t kHvReadout0 = 0x1040;
inline constexpr uint32_t kHvReadout1 = 0x1044;
inline constexpr uint32_t kHvCtrlOn = 1u << 0;
inline constexpr uint32_t kHvCtrlNegative = 1u << 1;
inline constexpr uint32_t kHvCtrlExternalMonitor = 1u << 7;
inline constexpr uint32_t kHvSelectorFirst = 176;
inline constexpr uint32_t kHvSelectorLast = 183;

constexpr uint32_t channelRegister(uint32_t lowRegister, uint32_t channel) {
    return 0x1000u | (channel << 8) | (lowRegister & 0xFFu);
}

// Data-shaping fields as a table: the documents' register addresses and
// masks are checked against it.
struct Field {
    std::string_view name;
    uint32_t address;
    uint32_t mask;
};

inline constexpr std::array<Field, 20> kDataShapingFields{{
    {"channel enable", kChannelEnableMask, 0xFFFFu},
    {"record length", kBroadcastRecordLength, 0x3FFFu},
    {"events per aggregate", kBroadcastEventsPerAggregate, 0x3FFu},
    {"pre-trigger", kBroadcastPreTrigger, 0x1FFu},
    {"aggregates per block transfer", kAggregatesPerBlt, 0x3FFu},
    {"waveforms", kBoardConfig, kCfgWaveforms},
    {"dual trace", kBoardConfig, kCfgDualTrace},
    {"extras word", kBoardConfig, kCfgExtras},
    {"extras option", kBoardConfig, kCfgExtrasOption},
    {"analog probe 0", kBoardConfig, kCfgAnalogProbe0},
    {"analog probe 1", kBoardConfig, kCfgAnalogProbe1},
    {"digital probe 1", kBoardConfig, kCfgDigitalProbe1},
    {"digital probe 2", kBoardConfig, kCfgDigitalProbe2},
    {"manual flush", kManualFlush, 0xFFFFFFFFu},
    {"acquisition running", kAcqStatus, kAcqStatusRunning},
    {"PLL locked", kAcqStatus, kAcqStatusPllLocked},
    {"ADC shutdown", kAcqStatus, kAcqStatusShutdown},
    {"over-temperature", kOverTemperature, 0xFFFFu},
    {"memory-size code", kBoardInfo, kBoardInfoMemoryCode},
    {"flash organisation", kFlashOrganisation, 0x3u},
}};

} // namespace velksim::reg
