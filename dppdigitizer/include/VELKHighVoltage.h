/* High-voltage channels of the register-programmed boards, and the calibration
 * pages of the board flash.
 *
 * The HV operations return their own small codes (texts from c_hvDecodeError),
 * not the library's table. */
#ifndef VELK_HIGH_VOLTAGE_H
#define VELK_HIGH_VOLTAGE_H

#include <stdint.h>

#include "VELKTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    HV_SUCCESS = 0,
    HV_INVALID_CHANNEL = -2,
    HV_DIGITIZER_API = -3,
    HV_INVALID_VSET = -4,
    HV_INVALID_ISET = -5,
    HV_INVALID_RAMPDOWN = -6,
    HV_INVALID_RAMPUP = -7,
    HV_INVALID_VMAX = -8,
    HV_INVALID_VMON = -9,
    HV_INVALID_IMON = -10,
    HV_INVALID_VEXT = -11,
    HV_INVALID_RTMP = -12,
    HV_INVALID_FAMILY = -13
};

/* Index of each quantity in HVMin, HVMax and HVLsb of an HVChannelRecord. */
enum {
    HV_Q_VSET = 0,
    HV_Q_ISET,
    HV_Q_RAMPUP,
    HV_Q_RAMPDOWN,
    HV_Q_VMAX,
    HV_Q_VMON,
    HV_Q_IMON,
    HV_Q_VEXT,
    HV_Q_RTMP
};

/* One channel's configuration in physical units (V, uA, V/s). */
typedef struct HVConfig {
    double VSet;
    double ISet;
    double RampUp;
    double RampDown;
    double VMax;
    int32_t Polarity;
} HVConfig;

/* Text of an HV result code (never null). */
const char *c_hvDecodeError(int code);

/* Load the channel's limits and scale factors from the board (HVHandle,
 * HVIndex and HVBaseChannel filled by the caller). */
int c_hvloadp(HVChannelRecord *hv);
int c_hvsetc(HVChannelRecord *hv, const HVConfig *config);
int c_hvgetc(HVChannelRecord *hv, HVConfig *config);
int c_hvgetd(HVChannelRecord *hv, HVConfig *config);
int c_hvsetvmax(HVChannelRecord *hv, double vmax);
int c_hvgets(HVChannelRecord *hv, int16_t *status);
int c_hvseton(HVChannelRecord *hv, int on);
int c_hvgeton(HVChannelRecord *hv, int *on);
/* Monitor mode: 1 external, 0 internal. */
int c_hvsetmon(HVChannelRecord *hv, int mode);
int c_hvgetmon(HVChannelRecord *hv, int *mode);
int c_hvreadm(HVChannelRecord *hv, double *vmon, double *imon);
int c_hvreade(HVChannelRecord *hv, double *vext, double *rtmp);

/* The ADC calibration page of the board flash: 0, -1 no memory, -2 register
 * failure, -5 the page does not start with 0xB5 0x00. */
#define VELK_ADC_CALIBRATION_SIZE 528
int ReadCalibration(int handle, uint8_t *record);
/* As ReadCalibration; *fromFlash receives how many leading bytes of the
 * record were read from the flash (the rest reads 0xFF). */
int ReadCalibrationExtent(int handle, uint8_t *record, uint32_t *fromFlash);

#ifdef __cplusplus
}
#endif

#endif
