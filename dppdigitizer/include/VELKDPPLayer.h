/* Exported interface of libVELKDPPDigitizer: start-up data, error codes, logging,
 * board context access and parameter access. */
#ifndef VELK_DPP_LAYER_H
#define VELK_DPP_LAYER_H

#include <stdarg.h>
#include <stdint.h>

#include "VELKTypes.h"
#include "VELKLog.h"
#include "velk_xml.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes of every exported operation; c_decodeError gives their texts. */
enum {
    DPPL_SUCCESS = 0,
    DPPL_INVALID_CHANNEL = -1,
    DPPL_CHANNEL_NOT_ENABLED = -2,
    DPPL_NOT_OPENED = -3,
    DPPL_DIGITIZER_API = -4,
    DPPL_WAVEFORM_SETUP = -5,
    DPPL_GENERIC = -6,
    DPPL_INVALID_DPP_TYPE = -7,
    DPPL_OUT_OF_MEMORY = -8,
    DPPL_CONFIGURATION = -9,
    DPPL_CONFIG_FILE_PARSING = -10,
    DPPL_FIRMWARE_NOT_SUPPORTED = -11,
    DPPL_DUMPER = -12,
    DPPL_READOUT_BUFFER = -13,
    DPPL_INVALID_EVENT_NUMBER = -14,
    DPPL_WRONG_ACQ_MODE = -15,
    DPPL_WAVEFORM_SYSTEM = -16,
    DPPL_CUSTOM_FUNCTION = -17,
    DPPL_INVALID_ACQ_STATUS = -23,
    DPPL_INPUT_RANGE = -24,
    DPPL_HV = -25,
    DPPL_PARAMETER = -26,
    DPPL_BOARD = -27,
    DPPL_INVALID_DPP_CODE = -28,
    DPPL_NULL_ARGUMENT = -30,
    DPPL_TIMEOUT = -31,
    DPPL_READ_DATA = -32,
    DPPL_INVALID_TRACE = -33,
    DPPL_EVENT_BUFFER_OVERFLOW = -34,
    DPPL_INVALID_MEMORY_CODE = -35,
    DPPL_ADC_SHUTDOWN = -36,
    DPPL_OPEN_DUMPER = -38,
    DPPL_INVALID_EVENT = -39,
    DPPL_CLOSE_DUMPER = -40,
    DPPL_INVALID_FAMILY = -41,
    DPPL_NOT_SUPPORTED = -42,
    DPPL_FILE_DIGITIZER = -43,
    DPPL_WRITE_REGISTER = -44,
    DPPL_READ_REGISTER = -45,
    DPPL_UNSUPPORTED_BASE_ADDRESS = -46,
    DPPL_INVALID_HV_CHANNEL = -47,
    DPPL_TEMPERATURE_FAILURE = -49,
    DPPL_PLL_LOCK_LOSS = -50,
    DPPL_INVALID_GROUP = -51,
    DPPL_INIT_FAILED = -52,
    DPPL_ALREADY_OPEN = -53,
    DPPL_OPEN_FAILED = -54,
    DPPL_OFFSET_CALIBRATION = -55,
    DPPL_COMMUNICATION = -56
};

/* Log severities (bits). */
enum { DPPL_LOG_ERROR = 1, DPPL_LOG_WARNING = 2, DPPL_LOG_INFO = 4, DPPL_LOG_DETAIL = 8 };

/* The exported parameter codes; -1 until assigned from Definitions.xml. */
#define VELK_PARAM_CODE(name) extern int DPPL_PARAM_##name;
#include "VELKParamCodes.def"
#undef VELK_PARAM_CODE

/* Start-up data (library load time). */
const char *c_getBasePath(void);
xmlDocPtr c_getLibraryDefinitions(void);
int c_getAccessTypeCode(const char *name);
int c_getUomCode(const char *name);
int c_getParamCodeFromCodeName(const char *codeName, int *code);

const char *c_decodeError(int code);
int c_extendedLogMsg(const c_logpair_t *pair, DigitizerContext *ctx, int severity, int line,
                     const char *format, ...) __attribute__((format(printf, 5, 6)));

/* Board context. */
uint8_t c_isDgtzOpened(const DigitizerContext *ctx);
/* Opening over a link (conn null: a board without connection record) and closing. */
int c_newDigitizer(DigitizerContext *ctx, const ConnectionParameters *conn);
int c_fetchBoardInfo(const ConnectionParameters *conn, VELK_DGTZ_BoardInfo_t *info);
int c_freeDgtz(DigitizerContext *ctx);
/* Board status checks (ADC shutdown, PLL lock), the PLL-unlock restore, and
 * per-channel real and dead time in ns. */
int c_checkStatus(DigitizerContext *ctx);
int c_restorePLLUnlock(DigitizerContext *ctx);
int c_getRealtimeAndDeadtime(DigitizerContext *ctx, int channel, uint64_t *realTime,
                             uint64_t *deadTime);

/* Parameter finders: null when the board is not open, the index is out of range
 * or the collection has no record for the code. */
ParameterRecord *c_pfind(DigitizerContext *ctx, int code);
ParameterRecord *c_pfindc(DigitizerContext *ctx, int channel, int code);
ParameterRecord *c_pfindg(DigitizerContext *ctx, int group, int code);
ParameterRecord *c_pfindlg(DigitizerContext *ctx, int lvdsGroup, int code);
ParameterRecord *c_pfindvt(DigitizerContext *ctx, int trace, int code);
ParameterRecord *c_pfindhvc(DigitizerContext *ctx, int hvChannel, int code);
ParameterRecord *c_pfindhvr(DigitizerContext *ctx, int hvChannel, int range, int code);
ParameterRecord *c_pfindmo(DigitizerContext *ctx, int index, int code);
ParameterRecord *c_pfindvga(DigitizerContext *ctx, int index, int code);
ParameterRecord *c_pfindwd(DigitizerContext *ctx, int index, int code);

/* Parameter values. */
int c_pget(DigitizerContext *ctx, ParameterRecord *param, double *value);
int c_pset(DigitizerContext *ctx, ParameterRecord *param, double value);
int c_pset_nopref(DigitizerContext *ctx, ParameterRecord *param, double value);
/* Free register fields: path "ADDR", "ADDR/MASK" or "ADDR/START-END" (hexadecimal
 * address and mask, decimal bits); values in hexadecimal text. c_fvget's value
 * buffer holds at least 9 bytes. */
int c_fvset(DigitizerContext *ctx, const char *path, const char *value);
int c_fvget(DigitizerContext *ctx, const char *path, char *value);
int c_getParamCategory(DigitizerContext *ctx, int code);
uint8_t c_isChannelEnabled(DigitizerContext *ctx, int channel);
uint8_t c_isGroupEnabled(DigitizerContext *ctx, int group);

/* Board utilities. */
int c_rwrite(DigitizerContext *ctx, uint32_t address, uint32_t value);
int c_rread(DigitizerContext *ctx, uint32_t address, uint32_t *value);
int c_sendswtrigger(DigitizerContext *ctx);
int c_sendcswtrigger(DigitizerContext *ctx, int channel);
/* name holds VELK_DGTZ_MAX_PROBE_NAME_LEN bytes. */
int c_pgetn(int probeIndex, char *name);
int c_calcTriangParams(DigitizerContext *ctx, int channel, uint32_t *slowNorm, uint32_t *fastNorm,
                       uint32_t *slowShift, uint32_t *fastShift);
int c_CalcRiseTime(int shift, const EventWaveforms *waves, int from, int to);
/* Multichannel-analyser boards only; 0 and nothing done on other boards. */
int c_cautosetstart(DigitizerContext *ctx, int channel, int mode);
int c_cautosetstop(DigitizerContext *ctx, int channel, int mode);
int c_csampleadvance(DigitizerContext *ctx, int channel);

/* Value lists of second-generation boards read from the board (the plug-in's
 * value-list functions forward here): virtual probes, waveform down-sampling. */
int Ostra_DefineVirtualProbeValues(ParameterRecord *param);
int Ostra_DefineWaveDownsamplingValues(ParameterRecord *param);
/* A failed front-end call about a board, as an error line of the log pair:
 * "<message>: <the library's last error> (<code>)", or "<message>: <code>"
 * without one. -56 for the library's communication error -15, -6 for any
 * other non-zero code, 0 for 0 (nothing logged). */
int Ostra_ReportErrorV(const c_logpair_t *pair, DigitizerContext *ctx, int code, const char *format,
                       va_list args);

#ifdef __cplusplus
}
#endif

#endif
