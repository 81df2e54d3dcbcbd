/* Acquisition control: start, pause, arm and stop a board or single channels;
 * the board state is the merge of its channels' states. */
#ifndef VELK_ACQUISITION_H
#define VELK_ACQUISITION_H

#include "VELKTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

int c_bstarta(DigitizerContext *ctx);
int c_cstarta(DigitizerContext *ctx, int channel);
int c_carma(DigitizerContext *ctx, int channel);
int c_bpauseas(DigitizerContext *ctx);
int c_bpausea(DigitizerContext *ctx);
int c_bstopas(DigitizerContext *ctx);
int c_bstopa(DigitizerContext *ctx);
int c_cpauseas(DigitizerContext *ctx, int channel);
int c_cstopas(DigitizerContext *ctx, int channel);
int c_cpausea(DigitizerContext *ctx, int channel);
int c_cstopa(DigitizerContext *ctx, int channel);
int c_bfreset(DigitizerContext *ctx);
int c_cfreset(DigitizerContext *ctx, int channel);
int c_sendFlush(DigitizerContext *ctx);
int c_sendswstart(DigitizerContext *ctx);
int c_sendswstop(DigitizerContext *ctx);
int c_breset(DigitizerContext *ctx);
/* Clears the board's data buffers; runs the board's ADC calibration. */
int c_bdclear(DigitizerContext *ctx);
int c_bcalib(DigitizerContext *ctx);

#ifdef __cplusplus
}
#endif

#endif
