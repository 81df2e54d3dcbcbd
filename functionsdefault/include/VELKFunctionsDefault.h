/* Exported functions of libVELKFunctionsDefault. The board documents name them
 * in a parameter's valtoreg, regtoval, preset, postset, setfcn, swcheck and
 * rangedef attributes and ValuesDefinitionFunction children; the digitizer
 * access library binds them by these exact names.
 *
 * Value conversions never fail: a missing related parameter is logged and the
 * conversion gives 0 (0.0). Every other function returns 0 or a library error
 * code (VELKDPPLayer.h). */
#ifndef VELK_FUNCTIONS_DEFAULT_H
#define VELK_FUNCTIONS_DEFAULT_H

#include <stdint.h>

#include "VELKTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VELKFD_EXPORT __attribute__((visibility("default")))

/* Value conversions: value to register field, register field to value. */
VELKFD_EXPORT uint32_t NanoToSample(ConversionContext *ctx, double x);
VELKFD_EXPORT double SampleToNano(ConversionContext *ctx, uint32_t r);
VELKFD_EXPORT uint32_t NanoToSample_offset3(ConversionContext *ctx, double x);
VELKFD_EXPORT double SampleToNano_offset3(ConversionContext *ctx, uint32_t r);
VELKFD_EXPORT uint32_t NanoToSample2(ConversionContext *ctx, double x);
VELKFD_EXPORT double SampleToNano2(ConversionContext *ctx, uint32_t r);
VELKFD_EXPORT uint32_t NanoToSample4(ConversionContext *ctx, double x);
VELKFD_EXPORT double SampleToNano4(ConversionContext *ctx, uint32_t r);
VELKFD_EXPORT uint32_t NanoToSample8(ConversionContext *ctx, double x);
VELKFD_EXPORT double SampleToNano8(ConversionContext *ctx, uint32_t r);
VELKFD_EXPORT uint32_t NanoToSample12(ConversionContext *ctx, double x);
VELKFD_EXPORT double SampleToNano12(ConversionContext *ctx, uint32_t r);
VELKFD_EXPORT uint32_t NanoToSample16(ConversionContext *ctx, double x);
VELKFD_EXPORT double SampleToNano16(ConversionContext *ctx, uint32_t r);
VELKFD_EXPORT double ReliabToPercent(ConversionContext *ctx, uint32_t r);
VELKFD_EXPORT uint32_t EnfToShf(ConversionContext *ctx, double x);
VELKFD_EXPORT double ShfToEnf(ConversionContext *ctx, uint32_t r);
VELKFD_EXPORT uint32_t DC_OFFValToReg(ConversionContext *ctx, double x);
VELKFD_EXPORT double DC_OFFRegToVal(ConversionContext *ctx, uint32_t r);
VELKFD_EXPORT uint32_t XVAR_DC_OFFValToReg(ConversionContext *ctx, double x);
VELKFD_EXPORT double XVAR_DC_OFFRegToVal(ConversionContext *ctx, uint32_t r);
VELKFD_EXPORT uint32_t FTDValToReg(ConversionContext *ctx, double x);
VELKFD_EXPORT double FTDRegToVal(ConversionContext *ctx, uint32_t r);
VELKFD_EXPORT uint32_t PolyFitInterp(ConversionContext *ctx, double x);
VELKFD_EXPORT double PolyFitInterpInv(ConversionContext *ctx, uint32_t r);
VELKFD_EXPORT double PolyFitInterpInvHighRes(ConversionContext *ctx, uint32_t r);
VELKFD_EXPORT double IMonRegToVal(ConversionContext *ctx, uint32_t r);
VELKFD_EXPORT uint32_t ScopeRecLenValToReg(ConversionContext *ctx, double x);
VELKFD_EXPORT double ScopeRecLenRegToVal(ConversionContext *ctx, uint32_t r);

/* Recalculation hooks (pre-set, post-set and set functions). */
VELKFD_EXPORT int SetNewShift(ConversionContext *ctx);
VELKFD_EXPORT int SetGainReg(ConversionContext *ctx);
VELKFD_EXPORT int SetNewTrapNorm(ConversionContext *ctx);
VELKFD_EXPORT int XVAR_UpdateDCO(ConversionContext *ctx);
VELKFD_EXPORT int UpdateFTD(ConversionContext *ctx);
VELKFD_EXPORT int UpdateBuffOrg(ConversionContext *ctx);
VELKFD_EXPORT int ScopeUpdateBuffOrg(ConversionContext *ctx);
VELKFD_EXPORT int RecalcTriangParams(ConversionContext *ctx);
VELKFD_EXPORT int ReallocBuffers(ConversionContext *ctx);
VELKFD_EXPORT int UpdateNumAggrBLT(ConversionContext *ctx);
VELKFD_EXPORT int XVAR_UpdateNumAggrBLT(ConversionContext *ctx);
VELKFD_EXPORT int UpdateImonOffset(ConversionContext *ctx);
VELKFD_EXPORT int RestorePLLUnlock(ConversionContext *ctx);
VELKFD_EXPORT int SetZeroCoarseDCO(ConversionContext *ctx);
VELKFD_EXPORT int UpdateSCAParams(ConversionContext *ctx);
VELKFD_EXPORT int UpdateADCInhibitLen(ConversionContext *ctx);
/* A pre-set: waits before the DC offset is written; the value is not read. */
VELKFD_EXPORT int WaitSPIFreeDCOffset(ConversionContext *ctx, double value);

/* Range and value-list definitions, called once while a record is built. */
VELKFD_EXPORT int ScopeRecLenRangeLimitsDefinition(ParameterRecord *param);
VELKFD_EXPORT int HVPolarityValuesDefinition(ParameterRecord *param);
VELKFD_EXPORT int ActiveHVRangeValuesDefinition(ParameterRecord *param);
VELKFD_EXPORT int HVRangeLimitsDefinition(ParameterRecord *param);
/* Software check of HV range parameters: 1 keeps the parameter in software. */
VELKFD_EXPORT uint8_t HVRangeParameterCheckSoftware(ConversionContext *ctx);
/* Post-set of the active HV range. */
VELKFD_EXPORT int HVRangeChanged(ConversionContext *ctx);

/* Second-generation boards (front-end library): set functions that write the
 * board's parameter tree, the record-length range and the value lists read
 * from it, and the post-set that re-applies the record length. */
VELKFD_EXPORT int Ostra_SetWaveformsParameter(ConversionContext *ctx, double value);
VELKFD_EXPORT int Ostra_SetRecordLengthParameter(ConversionContext *ctx, double value);
VELKFD_EXPORT int Ostra_SetWaveDownsamplingParameter(ConversionContext *ctx, double value);
VELKFD_EXPORT int Ostra_SetVirtualProbeParameter(ConversionContext *ctx, double value);
VELKFD_EXPORT int Ostra_DefineVirtualProbeParameterValues(ParameterRecord *param);
VELKFD_EXPORT int Ostra_DefineWaveDownsamplingParameterValues(ParameterRecord *param);
VELKFD_EXPORT int Ostra_SetTriggerGeneric(ConversionContext *ctx, double value);
VELKFD_EXPORT int Ostra_RecordLengthLimitsDefinition(ParameterRecord *param);
VELKFD_EXPORT int Ostra_SetChannelsTriggerMaskHL(ConversionContext *ctx, double value);
VELKFD_EXPORT int Ostra_SetChannelsTriggerMask(ConversionContext *ctx, double value);
VELKFD_EXPORT int Ostra_UpdateRecordLengthParameter(ConversionContext *ctx);
VELKFD_EXPORT int Ostra_SetCoincMode(ConversionContext *ctx, double value);

#ifdef __cplusplus
}
#endif

#endif
