/* Digitizer library: open, identify, configure and read register-programmed
 * boards. Every call but VELK_DGTZ_OpenDigitizer2 and
 * VELK_DGTZ_FreeReadoutBuffer takes the handle the open returned; every
 * call returns 0 (VELK_DGTZ_Success) or a negative VELK_DGTZ_ErrorCode. */
#ifndef VELK_DIGITIZER_H
#define VELK_DIGITIZER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VELK_DGTZ_ErrorCode {
    VELK_DGTZ_Success = 0,
    VELK_DGTZ_CommError = -1,
    VELK_DGTZ_GenericError = -2,
    VELK_DGTZ_InvalidParam = -3,
    VELK_DGTZ_InvalidLinkType = -4,
    VELK_DGTZ_InvalidHandle = -5,
    VELK_DGTZ_MaxDevicesError = -6,
    VELK_DGTZ_BadBoardType = -7,
    VELK_DGTZ_InvalidBuffer = -8,
    VELK_DGTZ_FunctionNotAllowed = -17,
    VELK_DGTZ_OutOfMemory = -22,
    VELK_DGTZ_CalibrationError = -23,
    VELK_DGTZ_DeviceAlreadyOpen = -25,
    VELK_DGTZ_InvalidProbe = -29,
    VELK_DGTZ_UnsupportedBaseAddress = -34
} VELK_DGTZ_ErrorCode;

/* Link types. VELK_DGTZ_LINK_PATH passes a text address instead of a
 * pointer to the link number. */
typedef enum VELK_DGTZ_LinkType {
    VELK_DGTZ_LINK_USB = 0,
    VELK_DGTZ_LINK_OPTICAL = 1,
    VELK_DGTZ_LINK_USB_BRIDGE = 2,
    VELK_DGTZ_LINK_OPTICAL_BRIDGE = 3,
    VELK_DGTZ_LINK_PCIE = 4,
    VELK_DGTZ_LINK_ETHERNET = 5,
    VELK_DGTZ_LINK_PATH = 6
} VELK_DGTZ_LinkType;

/* The only read mode: the board ends the block transfer. */
#define VELK_DGTZ_READ_MODE_SLAVE_TERMINATED 0

/* Names written by VELK_DGTZ_GetDPP_VirtualProbeName fit this many bytes,
 * terminator included. */
#define VELK_DGTZ_MAX_PROBE_NAME_LEN 64

/* Board information. The layout is fixed (dump files store it raw): 164
 * bytes, ADC bit count at offset 128, communication handle at 136. */
typedef struct VELK_DGTZ_BoardInfo_t {
    char ModelName[12];
    uint32_t Model;
    uint32_t Channels; /* channels; groups of 8 channels for group firmware */
    uint32_t FormFactor;
    uint32_t FamilyCode;
    char ROC_FirmwareRel[20];
    char AMC_FirmwareRel[40]; /* "major.minor": major is the DPP code */
    uint32_t SerialNumber;
    uint8_t Reserved0[36];
    uint32_t ADC_NBits;
    uint32_t Reserved1;
    int32_t CommHandle; /* handle for the VELKComm_* calls */
    uint8_t Reserved2[24];
} VELK_DGTZ_BoardInfo_t;

int VELK_DGTZ_OpenDigitizer2(int linkType, void *address, int chainNode, uint32_t vmeBaseAddress,
                             int *handle);
int VELK_DGTZ_CloseDigitizer(int handle);
int VELK_DGTZ_GetInfo(int handle, VELK_DGTZ_BoardInfo_t *info);

int VELK_DGTZ_Reset(int handle);
int VELK_DGTZ_ClearData(int handle);
int VELK_DGTZ_Calibrate(int handle);
int VELK_DGTZ_SWStartAcquisition(int handle);
int VELK_DGTZ_SWStopAcquisition(int handle);
int VELK_DGTZ_SendSWtrigger(int handle);

/* The buffer is owned by the library: release it with
 * VELK_DGTZ_FreeReadoutBuffer, which sets *buffer to NULL. */
int VELK_DGTZ_MallocReadoutBuffer(int handle, char **buffer, uint32_t *bytes);
int VELK_DGTZ_FreeReadoutBuffer(char **buffer);

/* Reads into a buffer from VELK_DGTZ_MallocReadoutBuffer of the same board;
 * *bytes is 0 when the board has nothing to hand out. */
int VELK_DGTZ_ReadData(int handle, int mode, char *buffer, uint32_t *bytes);

int VELK_DGTZ_ReadRegister(int handle, uint32_t address, uint32_t *value);
int VELK_DGTZ_WriteRegister(int handle, uint32_t address, uint32_t value);

/* name must hold VELK_DGTZ_MAX_PROBE_NAME_LEN bytes. */
int VELK_DGTZ_GetDPP_VirtualProbeName(int probe, char *name);

#ifdef __cplusplus
}
#endif

#endif
