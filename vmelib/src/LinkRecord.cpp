/*
 * Keeps the fixed table of link records that handles index. A link number of -1 marks a slot as
 * free: claimSlot looks for such a slot and fills in the key, openRecord turns a handle back into
 * its record, and freeSlot resets it. The table has no lock of its own.
 */
#include "LinkRecord.h"

#include <array>

namespace velkvme {
namespace {

std::array<VMELinkRecord, kHandleCount> table;

void markFree(VMELinkRecord &r) {
    r = VMELinkRecord{-1, -1, -1, -1, -1, -1, -1, nullptr, -1, nullptr};
}

// Every slot starts free when the library is loaded.
[[maybe_unused]] const bool initialised = [] {
    // Static storage starts as zeros, and link number 0 would count as open.
    for (auto &r : table)
        markFree(r);
    return true;
}();

} // namespace

VMELinkRecord *openRecord(int32_t handle) {
    if (handle < 0 || handle >= kHandleCount || table[handle].linkNumber == -1)
        return nullptr;
    return &table[handle];
}

int claimSlot(int32_t boardType, int32_t linkNumber, int32_t node) {
    int freeIndex = -1;
    // The scan does not stop at the first free slot, as a duplicate may sit behind it.
    for (int i = 0; i < kHandleCount; ++i) {
        const VMELinkRecord &r = table[i];
        if (r.linkNumber == -1) {
            if (freeIndex < 0)
                freeIndex = i;
        } else if (r.boardType == boardType && r.linkNumber == linkNumber && r.node == node) {
            return -6;
        }
    }
    if (freeIndex < 0)
        return -7;
    VMELinkRecord &r = table[freeIndex];
    r.boardType = boardType;
    r.linkNumber = linkNumber;
    r.node = node;
    return freeIndex;
}

VMELinkRecord &slotAt(int index) { return table[index]; }

// Only resets the fields, so the lock and transport must be released first or their pointers are
// lost.
void freeSlot(VMELinkRecord &record) { markFree(record); }

bool isControllerType(int32_t boardType) {
    switch (boardType) {
    case 2: case 3: case 4: case 7: case 13: case 28:
        return true;
    default:
        return false;
    }
}

} // namespace velkvme
