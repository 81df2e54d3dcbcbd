// Board calibrations of the commands port: the DC-offset calibration
// (command 28), the ADC calibration (command 30, and at every start when the
// board asks for it) and the temperature-compensation lock (command 32); and
// the logged register and ADC configuration-byte access they are made of.
//
// All run on the commands thread, but the board's start, which the readout
// thread runs for the start command. The board functions need the board's
// lock held by the caller; SRV_LockTempCompensation takes each board's lock
// itself.
#pragma once

#include <cstdint>

#include "VELKTypes.h"

struct BoardSlot;

// One board register through the digitizer library: 0, or -55 (read) / -8
// (write) after an error line.
int readBoardRegister(BoardSlot *slot, uint32_t address, uint32_t *value);
int writeBoardRegister(BoardSlot *slot, uint32_t address, uint32_t value);

// One ADC configuration byte of a channel, once the channel's configuration
// interface is free: 0, a register helper's failure, or -8 when it stays
// busy (bounded wait).
int readBoardConfigByte(BoardSlot *slot, uint32_t channel, uint32_t address, uint8_t *value);
int writeBoardConfigByte(BoardSlot *slot, uint32_t channel, uint32_t address, uint8_t value);

// Writes the flash's ADC calibration into every calibrated channel: 0, -39
// when the record cannot be read, -38 when a write failed.
int loadAdcCalibrationFromFlash(BoardSlot *slot);

// The board's start (mailbox command 0; the DC-offset calibration calls it
// directly on an idle board it holds): the ADC calibration when the board
// asks for it at start, then the library's start; 0 or -52.
int startBoardAcquisition(BoardSlot *slot);

// Command 30: from flash when the board asks for it, else the library's
// calibration (its code unchanged).
int16_t calibrateAdc(BoardSlot *slot);

// What command 28 answers besides its result.
struct DcOffsetCalibration {
    uint16_t units = 0;      // groups or channels
    bool withArrays = false; // the arrays follow the result
    int16_t invalid[VELK_MAX_CHANNELS] = {};
    double calOffset[2 * VELK_MAX_CHANNELS] = {}; // (cal, offset) per unit
};

// Command 28 on a locked, idle board.
int16_t calibrateDcOffset(BoardSlot *slot, bool byGroups, DcOffsetCalibration &result);

// Command 32 over every used slot.
int16_t SRV_LockTempCompensation();

// Fixed waits of the DC-offset calibration, in ms. Tests shorten them.
struct DcOffsetWaits {
    uint32_t settle = 300;      // after a new DC offset
    uint32_t betweenReads = 30; // between the 30 reads of a point
    uint32_t perUnit = 200;     // per unit after the second point
};
void setDcOffsetWaits(const DcOffsetWaits &waits);
