/* Communication library: register and block access to an open board, by the
 * communication handle that VELK_DGTZ_GetInfo reports (CommHandle). Every
 * call returns 0 (VELKComm_Success) or a negative VELKComm_ErrorCode. */
#ifndef VELK_COMM_H
#define VELK_COMM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VELKComm_ErrorCode {
    VELKComm_Success = 0,
    VELKComm_BusError = -1,
    VELKComm_CommError = -2,
    VELKComm_GenericError = -3,
    VELKComm_InvalidParam = -4,
    VELKComm_InvalidHandle = -6,
    VELKComm_Timeout = -7,
    VELKComm_Terminated = -13
} VELKComm_ErrorCode;

/* Opens a device the communication library drives itself (the
 * multichannel analysers), by link type, link argument, chain node and base
 * address; the handle then serves every call below. */
int VELKComm_OpenDevice2(int linkType, void *linkArg, int node, uint32_t baseAddress, int *handle);
int VELKComm_CloseDevice(int handle);

int VELKComm_Read32(int handle, uint32_t address, uint32_t *data);
int VELKComm_Write32(int handle, uint32_t address, uint32_t data);

/* Block transfer of at most `words` 32-bit words into buffer; *wordsRead
 * tells how many arrived, also on failure. Returns 0 while the board hands
 * out data and VELKComm_Terminated once the transfer has ended (with 0 words
 * when nothing was pending). */
int VELKComm_MBLTRead(int handle, uint32_t address, void *buffer, int words, int *wordsRead);

/* Reads count registers, one address each; errors[i] is the result of
 * word i (0 or a VELKComm code). The call fails only when nothing could be
 * tried (bad handle or arguments). */
int VELKComm_MultiRead32(int handle, const uint32_t *addresses, uint32_t *data, int count,
                         int *errors);

/* Block transfer of the analysers: like VELKComm_MBLTRead, ending with
 * VELKComm_Terminated once the pending data have all been handed out. */
int VELKComm_BLTRead(int handle, uint32_t address, void *buffer, int words, int *wordsRead);

/* One item of information about an open device. */
typedef enum VELKComm_Info {
    VELKComm_InfoLinkType = 0,
    VELKComm_InfoLinkNumber = 1,
    VELKComm_InfoNode = 2,
    VELKComm_InfoBaseAddress = 3,
    VELKComm_InfoRelease = 4,
    VELKComm_InfoDeviceId = 5
} VELKComm_Info;
int VELKComm_GetInfo(int handle, int item, uint32_t *value);

/* Waits up to timeoutMs for the board's data-ready interrupt:
 * 0 when data is ready, VELKComm_Timeout otherwise. */
int VELKComm_IRQWait(int handle, uint32_t timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
