// Which controller a counted board type's link number lands on.
#pragma once

#include "LinkRecord.h"

namespace velkvme {

// Sets link kind (4, 5 or 7), controller index and port from the link
// number: PCI controller links first, then four links per PCIe controller
// with a "ronsel" device, then the DMA controllers. False leaves the kind unset.
bool selectCountedLink(VMELinkRecord &record);

} // namespace velkvme
