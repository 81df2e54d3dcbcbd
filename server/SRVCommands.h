// The command set of the commands port: codes, the one table of handlers,
// and the handlers. A handler reads its request values and writes its reply
// values; its result decides whether those values are sent.
#pragma once

#include <cstdint>

#include "SRVProtocol.h"

enum SRVCommand : uint16_t {
    CMD_SET_AUTOTRIGGER = 1,
    CMD_GET_AUTOTRIGGER = 2,
    CMD_ADD_BOARD = 4,
    CMD_GET_BOARD_INFO = 6,
    CMD_SET_FREE_VALUE = 7,
    CMD_GET_FREE_VALUE = 8,
    CMD_START = 9,
    CMD_STOP = 10,
    CMD_SET_PARAMETER = 12,
    CMD_GET_PARAMETER = 13,
    CMD_GET_PARAMETER_INFO = 14,
    CMD_START_AUTO_CALIBRATION = 15,
    CMD_GET_AUTO_CALIBRATION_STATUS = 16,
    CMD_STOP_AUTO_CALIBRATION = 18,
    CMD_CLOSE_BOARDS = 19,
    CMD_ADD_REPLAY_BOARD = 20,
    CMD_SET_RUN_RECORDING = 21,
    CMD_LOAD_RUN = 22,
    CMD_QUIT = 24,
    CMD_GET_SERVER_DEFINITIONS = 25,
    CMD_DISCONNECT = 27,
    CMD_CALIBRATE_DC_OFFSET = 28,
    CMD_SET_TIME_SORTING = 29,
    CMD_CALIBRATE_ADC = 30,
    CMD_GET_LIBRARY_DEFINITIONS = 31,
    CMD_LOCK_TEMPERATURE_COMPENSATION = 32,
    CMD_GET_BOARD_STATUS = 33,
    CMD_CHECK_BOARD = 34,
};

using CommandHandler = int16_t (*)(RequestReader &request, ReplyWriter &reply);

struct CommandEntry {
    uint16_t code;
    CommandHandler handler;
    bool valuesOnFailure; // reply values are sent whatever the result
};

// The entry of a code, or null for an unsupported code.
const CommandEntry *findCommand(uint16_t code);

// Board commands (SRVBoardCommands.cpp).
int16_t cmdAddBoard(RequestReader &request, ReplyWriter &reply);
int16_t cmdGetBoardInfo(RequestReader &request, ReplyWriter &reply);
int16_t cmdSetFreeValue(RequestReader &request, ReplyWriter &reply);
int16_t cmdGetFreeValue(RequestReader &request, ReplyWriter &reply);
int16_t cmdServerParameter(uint16_t command, RequestReader &request, ReplyWriter &reply);
int16_t cmdAutoCalibration(uint16_t command, RequestReader &request, ReplyWriter &reply);
int16_t cmdAddReplayBoard(RequestReader &request, ReplyWriter &reply);
int16_t cmdGetBoardStatus(RequestReader &request, ReplyWriter &reply);
int16_t cmdCheckBoard(RequestReader &request, ReplyWriter &reply);
int16_t cmdCalibrateDcOffset(RequestReader &request, ReplyWriter &reply);
int16_t cmdCalibrateAdc(RequestReader &request, ReplyWriter &reply);
int16_t cmdLockTemperatureCompensation(RequestReader &request, ReplyWriter &reply);
