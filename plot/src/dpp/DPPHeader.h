#pragma once

#include <cstdint>

// Header of one live-stream data packet, as the live reader holds it while
// reading the packet's records.
struct DPPHeader {
    uint16_t kind = 0;
    uint8_t board = 255;
    uint8_t channel = 255;
    uint16_t fieldMask = 0;
    uint32_t length = 0; // whole packet in bytes, header included
    uint32_t recordCount = 0;
};
