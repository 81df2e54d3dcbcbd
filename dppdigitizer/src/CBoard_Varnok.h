// Driver of the Varnok multichannel analysers (families 6871 and 6902, DPP
// codes 142 and 144), driven through the communication library: the slot
// table, flash identity and HV calibration, register commands, readout and
// the channel-aggregate decoder. The generic driver calls these steps.
#pragma once

#include <cstdint>

#include "VELKTypes.h"
#include "velk_sync.h"

namespace varnok {

inline constexpr uint32_t kMaxHVChannels = 2;
inline constexpr uint32_t kTimeRows = 3; // real and dead time of channels 0..2
inline constexpr uint32_t kMaxRanges = 5;
inline constexpr uint32_t kMaxChannels = 3;
inline constexpr uint32_t kCoarseSteps = 11;
inline constexpr uint32_t kMaxCoarseChannels = 2;
inline constexpr uint32_t kQuantities = 8;

// Internal result codes; the generic driver maps them.
enum Result {
    kOk = 0,
    kFlashRead = -2,
    kCloseFailed = -2,
    kFlashAbsent = -3,
    kNoBuffer = -3,
    kBadSlot = -5,
    kUnsupportedModel = -7,
    kReadFailed = -10,
    kWriteFailed = -11,
    kBadChannel = -13,
    kNoMemory = -22,
    kOpenFailed = -24
};

enum Quantity { kVSet, kISet, kVMon, kIMon, kVMax, kRampUp, kRampDown, kTMon };

struct CalibrationBlock {
    uint32_t slot;
    uint32_t hvChannel;
    uint32_t quantity; // Quantity
    uint32_t address;
    char name[21];
    double min, max, incr;
    uint32_t points;
    double x[5], y[5];
    uint32_t fitType; // 0 none, 1 linear, 2 quadratic
    double c0, c1, c2;
};

struct RangeCalibration {
    uint32_t kind; // 0 HPGe, 1 PMT, 2 SD
    CalibrationBlock blocks[kQuantities];
};

struct Range {
    uint32_t kind;
    uint8_t present;
    uint32_t limits[kQuantities];
    RangeCalibration *calibration;
};

struct TimeRow {
    c_ticket_t lock;
    uint64_t realNs;
    uint64_t deadNs;
};

struct HVChannel {
    uint32_t descriptor; // range descriptor word: bit 0 the polarity
    uint32_t extra;      // the channel's word of the second HV page
    uint32_t rangeCount;
    Range ranges[kMaxRanges];
};

struct Slot {
    uint8_t inUse;
    int comm;
    TimeRow times[kTimeRows];
    uint32_t hvChannels;
    HVChannel hv[kMaxHVChannels];
    uint32_t coarseChannels;
    uint32_t coarse[kMaxCoarseChannels][kCoarseSteps][2];
    char model[12];
    uint32_t serial;
};

// Identity read from the flash and registers.
struct BoardInformation {
    char modelName[12];
    uint32_t model;
    uint32_t channels;
    uint32_t formFactor;
    uint32_t familyCode;
    uint32_t serial;
    uint32_t pcbRevision;
    uint32_t adcBits;
    uint32_t adcWord;
    int comm;
    uint32_t commInfo;
    char firmware[40];
    uint32_t hvChannels;
};

// The slot of an index, or null when it is not in use.
Slot *slotOf(int index);

// Flash access (CBoard_Varnok_Flash).
int readFlash(int comm, uint32_t address, uint8_t *bytes, uint32_t count);
int readFlashWords(int comm, uint32_t address, uint32_t *words, uint32_t count);
int hvChannelsNumber(int comm, uint32_t *count);
int readHVCalibration(int index, Slot &slot);
int readCoarseOffsets(Slot &slot);
void freeCalibrations(Slot &slot);
// Least-squares polynomial of degree 1 or 2 through n points.
bool polyFit(const double *x, const double *y, uint32_t n, uint32_t degree, double *c);

} // namespace varnok

extern "C" {

int XVAR_DGTZ_OpenDevice(int *slot);
int XVAR_DGTZ_CloseDevice(int slot);
int XVAR_DGTZ_GetInfo(int slot, varnok::BoardInformation *info);
void Varnok_CopyBoardInfo(VELK_DGTZ_BoardInfo_t *out, const varnok::BoardInformation *info);
int Varnok_FillHVRanges(DigitizerContext *ctx);
int Varnok_FillCoarseGains(DigitizerContext *ctx);
void Varnok_FreeCoarseGains(DigitizerContext *ctx);
int Varnok_Setup(DigitizerContext *ctx);
bool Varnok_IsHVConfigured(DigitizerContext *ctx);
int Varnok_PostSetup(DigitizerContext *ctx);
bool Varnok_IsHVChannelOn(DigitizerContext *ctx, uint32_t hvChannel);
int XVAR_DGTZ_GetHVActiveRangeIndex(int slot, uint32_t hvChannel, uint32_t *code);
int XVAR_DGTZ_Reset(int slot);
int XVAR_DGTZ_StartAcquisition(int slot);
int XVAR_DGTZ_StopAcquisition(int slot);
int XVAR_DGTZ_StartChannel(int slot, uint32_t channel);
int XVAR_DGTZ_StopChannel(int slot, uint32_t channel);
int XVAR_DGTZ_ClearData(int slot);
int XVAR_DGTZ_ClearChannelData(int slot, uint32_t channel);
int XVAR_DGTZ_SendChannelSWTrigger(int slot, uint32_t channel);
int XVAR_DGTZ_GetRealtimeAndDeadtime(int slot, uint32_t channel, uint64_t *realNs,
                                     uint64_t *deadNs);
int XVAR_DGTZ_MallocReadoutBuffer(DigitizerContext *ctx, uint32_t channels);
int XVAR_DGTZ_ReadData(DigitizerContext *ctx);
// One channel aggregate of span words; fill: the per-channel fill counts,
// which the decoder keeps (events go to the channel each one names).
int Varnok_DecodeAggregate(DigitizerContext *ctx, const uint32_t *words, uint32_t span,
                           uint32_t *fill);

} // extern "C"
