// The cross-process lock of a link: a robust process-shared mutex in a named
// shared-memory object that outlives every process.
#pragma once

#include "LinkRecord.h"

namespace velkvme {

// Creates or opens the lock of the record's link. 0, or an errno value
// (the failing step is printed to standard error).
int createLinkLock(VMELinkRecord &record);

// Take and release the lock; failures are printed and reported as false.
bool lockLink(VMELinkRecord &record);
bool unlockLink(VMELinkRecord &record);

// Unmaps and frees the lock (the shared object stays for the next open).
void closeLinkLock(VMELinkRecord &record);

} // namespace velkvme
