/* VELKVMElib: VME bus access through the maker's bridges.
 *
 * Every function returns one of the VELKVME_* codes below (0 on success).
 * A handle is an index 0..99 into the library's handle table; it is opened
 * by VELKVME_Init2 (or VELKVME_Init) and freed by VELKVME_End. Operations on
 * one link are serialised across processes by a shared lock. */
#ifndef VELKVMELIB_H
#define VELKVMELIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Success is 0 and the failures are negative, so a test for < 0 catches them all. Results come
   back through pointers and should be used only after the code has been checked. */
enum {
    VELKVME_Success = 0,
    VELKVME_BusError = -1,
    VELKVME_CommError = -2,
    VELKVME_GenericError = -3,
    VELKVME_InvalidParam = -4,
    VELKVME_Timeout = -5,
    VELKVME_AlreadyOpen = -6,
    /* The handle table has 100 entries, and an entry is given back only by VELKVME_End, so a
       program that keeps opening without closing runs out. */
    VELKVME_NoFreeHandle = -7,
    VELKVME_NotSupported = -8,
};

/* Data widths: the low four bits are the width in bytes, 0x10 swaps bytes. */
enum {
    /* There is no swapped form of this width, as a single byte has nothing to swap. */
    VELKVME_D8 = 0x01,
    VELKVME_D16 = 0x02,
    VELKVME_D32 = 0x04,
    VELKVME_D64 = 0x08,
    /* 0x10 | 0x02. To get the byte count from any width, mask it first: 0x12 & 0x0F = 2. Comparing
       with VELKVME_D16 alone misses this value. */
    VELKVME_D16_swapped = 0x12,
    VELKVME_D32_swapped = 0x14,
    VELKVME_D64_swapped = 0x18,
};

/* The last VME cycle the bridge saw (VELKVME_ReadDisplay). Each flag is -1
 * when set, 0 otherwise. */
typedef struct {
    uint64_t Address;
    uint64_t Data;
    /* VMEbus address modifiers are 6 bits wide, so 0x00 to 0x3F covers the codes. */
    uint64_t AM;
    uint64_t IRQ;
    /* Test these against 0, not 1: a set flag is -1, so "== 1" is never true. */
    int32_t DS0, DS1, AS, IACK, WRITE, LWORD;
    int32_t DTACK, BERR, SYSRES, BR, BG;
} VELKVME_Display_t;

/* Handles and releases */
int VELKVME_Init2(int32_t BoardType, const void *LinkNum, int16_t ConetNode, int32_t *Handle);
/* Takes the link as a plain number, where VELKVME_Init2 takes an untyped pointer, whose target the
   compiler cannot check. */
int VELKVME_Init(int32_t BoardType, int16_t Link, int16_t BdNum, int32_t *Handle);
/* The index may be given out again by a later open, so copies of a closed handle must be dropped:
   they could come to name another bridge. */
int VELKVME_End(int32_t Handle);
/* Takes a returned code, not a handle, so it can also explain why an open failed. */
const char *VELKVME_DecodeError(int Code);
/* Needs no handle, unlike the two release queries below. None of the three is told the size of the
   text buffer, so the caller has to provide enough room. */
int VELKVME_SWRelease(char *SwRel);
int VELKVME_BoardFWRelease(int32_t Handle, char *FWRel);
int VELKVME_DriverRelease(int32_t Handle, char *Rel);
int VELKVME_DeviceReset(int32_t Handle);
int _VELKVME_OpticalLinkSlaveReset(int32_t Handle);

/* Bridge registers */
int VELKVME_ReadRegister(int32_t Handle, uint16_t Reg, uint32_t *Data);
/* Writes 16 bits, while the read gives 32: the upper half of a value read cannot be written back
   through this call. */
int VELKVME_WriteRegister(int32_t Handle, uint16_t Reg, uint16_t Data);
int VELKVME_SetArbiterType(int32_t Handle, int Value);
int VELKVME_SetRequesterType(int32_t Handle, int Value);
int VELKVME_SetReleaseType(int32_t Handle, int Value);
/* VMEbus has four bus request lines, BR0 to BR3, which masters share in order of priority. */
int VELKVME_SetBusReqLevel(int32_t Handle, int Level);
int VELKVME_SetTimeout(int32_t Handle, int Value);
/* The value is an int16_t, unlike the int of the settings above, and the getter's pointer must
   match: an int variable does not fit it. */
int VELKVME_SetFIFOMode(int32_t Handle, int16_t Value);
/* The getters mirror the setters in type, so a program can save a setting, change it and put it
   back. */
int VELKVME_GetArbiterType(int32_t Handle, int *Value);
int VELKVME_GetRequesterType(int32_t Handle, int *Value);
int VELKVME_GetReleaseType(int32_t Handle, int *Value);
int VELKVME_GetBusReqLevel(int32_t Handle, int *Level);
int VELKVME_GetTimeout(int32_t Handle, int *Value);
int VELKVME_GetFIFOMode(int32_t Handle, int16_t *Value);
/* VMEbus has a single SYSRESET line shared by the boards in a crate, so a system reset is not
   confined to the caller's own modules. */
int VELKVME_SystemReset(int32_t Handle);
/* The arguments together describe one bus cycle. On VMEbus, LWORD helps to select the data width,
   and IACK sets interrupt acknowledge cycles apart from ordinary reads. */
int VELKVME_SetLocationMonitor(int32_t Handle, uint32_t Address, int32_t AM, int16_t Write, int16_t Lword,
                               int16_t Iack);
int VELKVME_ReadDisplay(int32_t Handle, VELKVME_Display_t *Display);

/* Inputs, outputs and pulsers */
int VELKVME_SetOutputConf(int32_t Handle, int Output, int Polarity, int LedPolarity, int Source);
int VELKVME_GetOutputConf(int32_t Handle, int Output, int *Polarity, int *LedPolarity, int *Source);
int VELKVME_SetInputConf(int32_t Handle, int Input, int Polarity, int LedPolarity);
int VELKVME_GetInputConf(int32_t Handle, int Input, int *Polarity, int *LedPolarity);
/* With separate set and clear calls a caller names only the bits to change: 0x0005 names bits 0
   and 2. No earlier value has to be read first. */
int VELKVME_SetOutputRegister(int32_t Handle, uint16_t Mask);
int VELKVME_ClearOutputRegister(int32_t Handle, uint16_t Mask);
int VELKVME_PulseOutputRegister(int32_t Handle, uint16_t Mask);
/* Period and Width share one Unit and are bytes, so neither can exceed 255 units; a longer time
   needs a coarser unit. A larger number is silently cut: 300 arrives as 300 - 256 = 44. */
int VELKVME_SetPulserConf(int32_t Handle, int Pulser, unsigned char Period, unsigned char Width, int Unit,
                          unsigned char PulseNo, int Start, int Reset);
int VELKVME_GetPulserConf(int32_t Handle, int Pulser, unsigned char *Period, unsigned char *Width, int *Unit,
                          unsigned char *PulseNo, int *Start, int *Reset);
int VELKVME_StartPulser(int32_t Handle, int Pulser);
int VELKVME_StopPulser(int32_t Handle, int Pulser);

/* Scalers, first generation */
int VELKVME_SetScalerConf(int32_t Handle, int16_t Limit, int16_t AutoReset, int Hit, int Gate, int Reset);
/* Limit is signed 16-bit here, so it ends at 32767; the second generation's MaxHits is unsigned
   and reaches 65535. */
int VELKVME_GetScalerConf(int32_t Handle, int16_t *Limit, int16_t *AutoReset, int *Hit, int *Gate, int *Reset);
int VELKVME_EnableScalerGate(int32_t Handle);
int VELKVME_DisableScalerGate(int32_t Handle);
int VELKVME_ResetScalerCount(int32_t Handle);

/* Scalers, second generation */
int VELKVME_SetScaler_InputSource(int32_t Handle, int Source);
int VELKVME_GetScaler_InputSource(int32_t Handle, int *Source);
int VELKVME_SetScaler_GateSource(int32_t Handle, int Source);
int VELKVME_GetScaler_GateSource(int32_t Handle, int *Source);
int VELKVME_SetScaler_ClearSource(int32_t Handle, int Source);
int VELKVME_GetScaler_ClearSource(int32_t Handle, int *Source);
int VELKVME_SetScaler_StartSource(int32_t Handle, int Source);
int VELKVME_GetScaler_StartSource(int32_t Handle, int *Source);
int VELKVME_SetScaler_Mode(int32_t Handle, int Mode);
int VELKVME_GetScaler_Mode(int32_t Handle, int *Mode);
int VELKVME_SetScaler_ContinuousRun(int32_t Handle, int OnOff);
int VELKVME_GetScaler_ContinuousRun(int32_t Handle, int *OnOff);
int VELKVME_SetScaler_MaxHits(int32_t Handle, uint16_t Value);
int VELKVME_GetScaler_MaxHits(int32_t Handle, uint16_t *Value);
int VELKVME_SetScaler_DWellTime(int32_t Handle, uint16_t Value);
int VELKVME_GetScaler_DWellTime(int32_t Handle, uint16_t *Value);
/* This call and the four below take only a handle: they are momentary software actions, not
   settings, and so have no getters. */
int VELKVME_SetScaler_SWStart(int32_t Handle);
int VELKVME_SetScaler_SWStop(int32_t Handle);
int VELKVME_SetScaler_SWReset(int32_t Handle);
int VELKVME_SetScaler_SWOpenGate(int32_t Handle);
int VELKVME_SetScaler_SWCloseGate(int32_t Handle);

/* VME cycles. Data of single cycles is a uint8_t, uint16_t or uint32_t by width. */
int VELKVME_ReadCycle(int32_t Handle, uint32_t Address, void *Data, int AM, int DW);
/* DW decides how many bytes are taken from Data, which the compiler cannot check: with
   VELKVME_D32, a pointer to a uint16_t would be read two bytes past its end. AM must suit the
   address: on VMEbus 0x39 is A24 data access and 0x09 is A32, both non-privileged. */
int VELKVME_WriteCycle(int32_t Handle, uint32_t Address, void *Data, int AM, int DW);
/* A VMEbus read-modify-write is one indivisible cycle, so no other master can get in between. A
   ReadCycle followed by a WriteCycle does not give that, which matters for semaphores in shared
   memory. */
int VELKVME_RMWCycle(int32_t Handle, uint32_t Address, void *Data, int AM, int DW);
/* Has neither Data nor DW, because an address-only cycle moves no data. */
int VELKVME_ADOCycle(int32_t Handle, uint32_t Address, int AM);
int VELKVME_ADOHCycle(int32_t Handle, uint32_t Address, int AM);
/* Level is a number, while the interrupt calls below use a bit mask: level 3 here is mask 0x04
   there. The vector is what the interrupting board puts on the bus to identify itself. */
int VELKVME_IACKCycle(int32_t Handle, int Level, void *Vector, int DW);
/* The arrays run in parallel with NCycles entries each, and Buffer has one uint32_t per cycle
   whatever its width. ECs has a slot for each cycle, so that a failure can be tied to its address. */
int VELKVME_MultiRead(int32_t Handle, uint32_t *Addrs, uint32_t *Buffer, int NCycles, int *AMs, int *DWs, int *ECs);
int VELKVME_MultiWrite(int32_t Handle, uint32_t *Addrs, uint32_t *Buffer, int NCycles, int *AMs, int *DWs, int *ECs);

/* Block transfers. count receives the bytes moved, also on failure. */
int VELKVME_BLTReadCycle(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int DW, int *count);
int VELKVME_FIFOBLTReadCycle(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int DW, int *count);
/* No DW argument: a multiplexed block transfer is 64 bits wide by definition, as the address lines
   carry data too. */
int VELKVME_MBLTReadCycle(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int *count);
int VELKVME_FIFOMBLTReadCycle(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int *count);
/* count is in bytes, not in bus words: 1024 with VELKVME_D32 means 256 words. */
int VELKVME_BLTWriteCycle(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int DW, int *count);
int VELKVME_FIFOBLTWriteCycle(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int DW, int *count);
int VELKVME_MBLTWriteCycle(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int *count);
int VELKVME_FIFOMBLTWriteCycle(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int *count);
/* Has no count, since the transfer may still be running on return. Buffer must stay allocated and
   untouched until VELKVME_BLTReadWait has returned. */
int VELKVME_BLTReadAsync(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int DW);
int VELKVME_FIFOBLTReadAsync(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int DW);
/* Finds the transfer by handle alone, so each asynchronous read is to be paired with one wait on
   the same handle. */
int VELKVME_BLTReadWait(int32_t Handle, int *Count);

/* Interrupts: Mask has one bit per level 1..7 (bit 0 = level 1). */
int VELKVME_IRQEnable(int32_t Handle, uint32_t Mask);
/* Levels 1 and 3 are 0x01 | 0x04 = 0x05, and 0x7F covers all seven. */
int VELKVME_IRQDisable(int32_t Handle, uint32_t Mask);
int VELKVME_IRQWait(int32_t Handle, uint32_t Mask, uint32_t Timeout);
/* Mask is an output here, one byte being enough for seven levels. It tells which levels are
   pending; the vector takes a VELKVME_IACKCycle at that level. */
int VELKVME_IRQCheck(int32_t Handle, unsigned char *Mask);

/* Flash pages (264 bytes on the older bridges, 256 on the newer) */
int VELKVME_WriteFlashPage(int32_t Handle, unsigned char *Data, int PageNum);
/* The page size is not passed, so Data must hold a full page; 264 bytes serve both kinds of
   bridge. The same PageNum is a different byte offset on each: page 10 starts at 2640 or at 2560. */
int VELKVME_ReadFlashPage(int32_t Handle, unsigned char *Data, int PageNum);
int VELKVME_EraseFlashPage(int32_t Handle, int PageNum);

#ifdef __cplusplus
}
#endif

#endif
