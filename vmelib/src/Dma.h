// Link kind 7: the PCIe controller whose driver exposes a DMA engine as
// character devices.
#pragma once

#include "LinkRecord.h"

#include <cstdint>

namespace velkvme {

// The DMA record: five device files, then the reply staging area.
struct DmaRecord {
    int control = -1, user = -1, hostToCard = -1, cardToHost = -1, interrupts = -1;
};

DmaRecord *dmaRecordOf(VMELinkRecord &record);

} // namespace velkvme
