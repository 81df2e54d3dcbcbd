/* Raw-buffer dump files: every readout buffer of a run recorded unchanged,
 * after a header with the board descriptor and the value of every parameter;
 * and replay boards that read such a file back through the decoders. */
#ifndef VELK_RO_BUFF_DUMPER_H
#define VELK_RO_BUFF_DUMPER_H

#include <stdint.h>

#include "VELKTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of the c_bd* operations (a table of their own). */
enum {
    DUMP_SUCCESS = 0,
    DUMP_FILE_ERROR = -1,    /* open, position or stream failure */
    DUMP_NULL_ARGUMENT = -2, /* also: no base name; out of memory while reading */
    DUMP_BAD_MODE = -3,
    DUMP_NOT_A_DUMP = -4,
    DUMP_BAD_HEADER = -5, /* header unreadable, refused, or not written */
    DUMP_BAD_NUMBER = -6,
    DUMP_NAME_TOO_LONG = -7 /* also: more header words than a header holds */
};

/* Modes of c_bdopenw. */
enum { DUMP_MODE_NEW = 1, DUMP_MODE_APPEND = 2 };

#define DUMP_MAX_BASE_NAME 200
#define DUMP_MAX_SEQUENCE 99999999999999ULL
#define DUMP_DESCRIPTOR_BYTES 872

int c_bdsetbf(DumpFile *df, const char *baseName);
/* Opens "<base>_<seq>.dat" for recording; a new file (or one opened with
 * mode 1) gets the header of the board in ctx. */
int c_bdopenw(DigitizerContext *ctx, DumpFile *df, const char *baseName, int mode,
              uint64_t sequence);
/* The next file of the same base name, numbered by the local time. */
int c_bdnext(DigitizerContext *ctx, DumpFile *df, int mode);
int c_bdclose(DumpFile *df);
uint8_t c_bdopened(const DumpFile *df);
/* Opens a dump for reading and fills info from its header; the stream is left
 * at the first data record. info must hold no value blocks (c_bdfreeinfo). */
int c_bdopenr(DumpFile *df, DumpHeaderInfo *info, const char *path);
/* Releases the value blocks c_bdopenr allocated and clears info. */
void c_bdfreeinfo(DumpHeaderInfo *info);

/* Opens a dump file as a replay board. */
int c_newFileDigitizer(DigitizerContext *ctx, const char *path);

#ifdef __cplusplus
}
#endif

#endif
