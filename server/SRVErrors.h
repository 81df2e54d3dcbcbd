// Result codes of the commands port: the texts of the codes that have one,
// and the mapping of library codes to server codes.
#pragma once

#include <cstdint>

enum SRVResult : int16_t {
    SRV_OK = 0,
    SRV_GENERIC = -1,
    SRV_SERIALIZE = -5,
    SRV_DESERIALIZE = -6,
    SRV_OPEN_DIGITIZER = -7,
    SRV_COMMUNICATION = -8,
    SRV_INVALID_COMMAND = -9,
    SRV_INVALID_PARAMETER = -10,
    SRV_INVALID_HANDLE = -11,
    SRV_NO_FREE_SLOT = -12,
    SRV_LOCK = -13,
    SRV_UNLOCK = -14,
    SRV_UNKNOWN_FIRMWARE = -16,
    SRV_ALLOCATION = -17,
    SRV_FILE_READ = -34,
    SRV_CHECK_REFUSED = -35,
    SRV_FOLDER_CHANGE = -36,
    SRV_BOARD_NOT_SUPPORTED = -45,
    SRV_WAVEFORM_FW = -46,
    SRV_ZLE_FW = -47,
    SRV_DAW_FW = -48,
    SRV_CI_FW = -49,
    SRV_INVALID_CONNECTION = -51,
};

// The server's text of a result ("Unknown Error." for codes without one).
const char *serverResultText(int code);
// Library code of a failed open or stop, as a server result.
int16_t serverResultFromLibrary(int libraryCode);
