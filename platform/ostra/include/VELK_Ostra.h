/* Front-end library: second-generation boards as a tree of nodes whose
 * values are texts. A node is reached by a handle (the board's device handle
 * plus the node's number in the tree) and an optional path below it. Paths
 * match ignoring case; a path element "0..N" stands for the elements 0 to N
 * (a set writes every one of them). */
#ifndef VELK_OSTRA_H
#define VELK_OSTRA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELK_Ostra_Success 0
#define VELK_Ostra_GenericError (-1)
#define VELK_Ostra_InvalidParam (-2)
#define VELK_Ostra_DeviceNotFound (-3)
#define VELK_Ostra_TooManyDevices (-4)
#define VELK_Ostra_InvalidHandle (-5)
#define VELK_Ostra_NotSupported (-6)
#define VELK_Ostra_BadValue (-7)
#define VELK_Ostra_InvalidCommand (-8)
#define VELK_Ostra_BadFormat (-9)
#define VELK_Ostra_NotYetImplemented (-10)
#define VELK_Ostra_Timeout (-11)
#define VELK_Ostra_Stop (-12) /* no more data: the run ended and all was read */
#define VELK_Ostra_Disabled (-13)
#define VELK_Ostra_Upgrade (-14) /* opened, but the board's library should be upgraded */
#define VELK_Ostra_CommError (-15)

/* Largest value text, terminator included. */
#define VELK_OSTRA_VALUE_SIZE 512

int VELK_Ostra_Open(const char *url, uint64_t *handle);
int VELK_Ostra_Close(uint64_t handle);

/* The device tree as JSON into buffer (at most size characters with the
 * terminator); returns the full length of the text (not counting the
 * terminator), or a negative error. */
int VELK_Ostra_GetDeviceTree(uint64_t handle, char *buffer, size_t size);

/* Values of the node at handle, or of path below it (path may be NULL). */
int VELK_Ostra_GetValue(uint64_t handle, const char *path, char *value, size_t size);
int VELK_Ostra_SetValue(uint64_t handle, const char *path, const char *value);
/* Runs a "/cmd/..." node. */
int VELK_Ostra_SendCommand(uint64_t handle, const char *path);

/* Handle of the node at path below handle; its path; its number of children. */
int VELK_Ostra_GetHandle(uint64_t handle, const char *path, uint64_t *nodeHandle);
int VELK_Ostra_GetPath(uint64_t handle, char *path, size_t size);
int VELK_Ostra_GetChildCount(uint64_t handle, const char *path, size_t *count);

/* Text of the last failure of this thread. */
int VELK_Ostra_GetLastError(char *text, size_t size);

/* Fields that VELK_Ostra_ReadData fills, in order: a JSON array of
 * {"name": ..., "type": ..., "dim": 0|1} objects. */
int VELK_Ostra_SetReadDataFormat(uint64_t endpointHandle, const char *format);
/* One record of the endpoint: one pointer per format field, in order
 * (arrays: a pointer to room for the record length). VELK_Ostra_Timeout
 * when nothing came within timeoutMs, VELK_Ostra_Stop when stopped and
 * empty. */
int VELK_Ostra_ReadData(uint64_t endpointHandle, int timeoutMs, ...);

#ifdef __cplusplus
}
#endif

#endif
