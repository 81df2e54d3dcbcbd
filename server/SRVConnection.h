// The connection record the controller sends for a board (commands 4 and
// 34), its description in the log and its conversion into the library's
// ConnectionParameters.
#pragma once

#include <cstdint>

#include "SRVProtocol.h"
#include "VELKTypes.h"

inline constexpr uint16_t kConnectionAddressSize = 249;

struct ConnectionRecord {
    int16_t linkType; // 0 USB, 1 optical, 2 USB-to-optical adapter, 3 network,
                      // 4 multichannel analyser (opened without a record)
    int16_t linkNumber;
    int32_t pid;
    int16_t chainNode;
    uint32_t vmeBaseAddress;
    char address[kConnectionAddressSize + 1];
};

// False when a value cannot be read.
bool readConnectionRecord(RequestReader &request, ConnectionRecord &record);
// Logs the record ("Adding" or "Checking"); false for an invalid record
// (logged as such).
bool describeConnection(const ConnectionRecord &record, const char *verb);
// Link type 4: the multichannel analyser, which the library opens through the
// communication library from no connection parameters at all.
inline bool isAnalyserLink(const ConnectionRecord &record) { return record.linkType == 4; }
// The library's parameters for a valid record, starting from all zero.
ConnectionParameters toConnectionParameters(const ConnectionRecord &record);
