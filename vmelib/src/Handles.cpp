// Opening and closing handles, error and release texts, device resets.
#include "VELKVMElib.h"

#include "BridgeRegisters.h"
#include "DriverRequests.h"
#include "LinkAccess.h"
#include "LinkLock.h"
#include "LinkSelection.h"
#include "NetworkAddress.h"
#include "Transport.h"

#include <cstdio>
#include <cstring>

using namespace velkvme;

namespace {

constexpr int32_t kHighestBoardType = 32;
constexpr int16_t kHighestNode = 7;

// Types whose link kind the table in selectLink does not fix; selectCountedLink chooses it.
// Together with the table's own cases they cover every board type from 0 to 32.
bool isCountedType(int32_t type) {
    switch (type) {
    case 1: case 3: case 15: case 16: case 18: case 19: case 21: case 22:
    case 25: case 26: case 29: case 30: case 31: case 32:
        return true;
    default:
        return false;
    }
}

// Link kind, controller and port from the board-type table.
void selectLink(VMELinkRecord &r) {
    const int32_t link = r.linkNumber;
    switch (r.boardType) {
    case 0: r.linkKind = 0; break;
    case 14: case 17: r.linkKind = 1; break;
    case 20: case 24: r.linkKind = 2; break;
    case 23: case 27: r.linkKind = 3; break;
    case 2: r.linkKind = 4; r.node = 0; r.controller = link; break;
    // Four consecutive link numbers share a controller, so link 6 selects controller 1.
    case 4: r.linkKind = 5; r.node = 0; r.controller = link / 4; r.port = 0; break;
    case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13:
        r.linkKind = 6; r.port = 0; break;
    case 28: r.linkKind = 7; r.controller = link / 4; break;
    default:
        if (isCountedType(r.boardType))
            selectCountedLink(r);
        break;
    }
}

int openLink(VMELinkRecord &r) {
    const LinkOps *ops = linkOps(r.linkKind);
    if (ops == nullptr)
        return -2;
    // A kind without an open function is tried out with an empty locked access: if it can begin
    // and end, the link counts as open.
    if (ops->open == nullptr) {
        if (!beginLinkAccess(r))
            return -2;
        return endLinkAccess(r) ? 0 : -2;
    }
    // Kind 7 has its open function run with the link lock held, so the lock must be released on
    // success and on failure alike.
    const bool underLock = r.linkKind == 7;
    if (underLock && !lockLink(r))
        return -2;
    const int rc = ops->open(r);
    if (underLock)
        unlockLink(r);
    if (rc == 0)
        return 0;
    // Kinds 2 and 3 pass on their own error code; for the others any failure becomes -2.
    return r.linkKind == 2 || r.linkKind == 3 ? rc : -2;
}

int openHandle(int index, VMELinkRecord &r) {
    selectLink(r);
    // A failed selection, or a kind without a transport here, cannot open.
    if (linkOps(r.linkKind) == nullptr)
        return -2;
    // The lock has to exist before openLink, which takes it for kind 7.
    const int lockError = createLinkLock(r);
    if (lockError != 0) {
        std::fprintf(stderr, "mutex init failed with error %d\n", lockError);
        return -3;
    }
    int rc = openLink(r);
    // These are the exported calls, which look the record up by index, so the slot must be claimed
    // and the link open by now. The FIFO mode itself is not used here; its return code decides
    // whether the open mark is written.
    if (rc == 0 && !isControllerType(r.boardType)) {
        int16_t fifo = 0;
        rc = VELKVME_GetFIFOMode(index, &fifo);
        if (rc == 0)
            rc = VELKVME_WriteRegister(index, reg::kOpenMark, 0xFF);
    }
    return rc;
}

// Copies a driver's version text (at most kDriverTextSize bytes with the terminator).
void copyDriverText(char *out, const char *text) {
    // Driver text may fill all 20 bytes without a terminator, so at most 19 are taken and out must
    // have room for 20.
    const size_t n = strnlen(text, kDriverTextSize - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

} // namespace

extern "C" {

int VELKVME_Init2(int32_t BoardType, const void *LinkNum, int16_t ConetNode, int32_t *Handle) {
    // Everything is checked before a slot is claimed, so a refusal leaves nothing to undo. Types 3
    // and 13 accept node 0 only.
    if (LinkNum == nullptr || Handle == nullptr || ConetNode < 0 || ConetNode > kHighestNode ||
        BoardType < 0 || BoardType > kHighestBoardType || (ConetNode != 0 && (BoardType == 3 || BoardType == 13)))
        return -4;
    int32_t link;
    // What LinkNum points to depends on the board type: a host text for 23 and 27, a 32-bit link
    // number for the others. The copy by memcpy puts no alignment demand on the caller's pointer.
    if (BoardType == 23 || BoardType == 27) {
        if (!resolveBridgeHost(static_cast<const char *>(LinkNum), &link))
            return -4;
    } else {
        std::memcpy(&link, LinkNum, sizeof link);
    }
    if (link == -1)
        return -4;
    const int index = claimSlot(BoardType, link, ConetNode);
    if (index < 0)
        return index;
    const int rc = openHandle(index, slotAt(index));
    // A failed open gives its slot back through VELKVME_End. The caller gets the code of the open,
    // not of the close, and *Handle is left untouched.
    if (rc != 0) {
        VELKVME_End(index);
        return rc;
    }
    *Handle = index;
    return 0;
}

int VELKVME_Init(int32_t BoardType, int16_t Link, int16_t BdNum, int32_t *Handle) {
    // These types cannot be opened by a 16-bit link number and need VELKVME_Init2.
    if (BoardType == 20 || BoardType == 23 || BoardType == 24 || BoardType == 27)
        return -8;
    int16_t node = BdNum;
    // For these types the board number is the link and the Link argument is ignored: type 0 with
    // Link 5 and BdNum 2 opens link 2 at node 0. The sign test below therefore checks BdNum for
    // them.
    if (BoardType == 0 || BoardType == 14 || BoardType == 17) {
        Link = BdNum;
        node = 0;
    }
    if (Link < 0)
        return -4;
    const int32_t link = Link;
    return VELKVME_Init2(BoardType, &link, node, Handle);
}

int VELKVME_End(int32_t Handle) {
    VMELinkRecord *r = openRecord(Handle);
    if (r == nullptr)
        return -4;
    const LinkOps *ops = linkOps(r->linkKind);
    // Stays the result when the link kind has no transport; the lock and the slot are released
    // even then.
    int rc = -8;
    if (ops != nullptr) {
        // Kind 7 closes under the link lock, as it opens. If the lock cannot be taken the close
        // still runs, and only the unlock is skipped.
        const bool underLock = r->linkKind == 7 && lockLink(*r);
        rc = ops->close(*r);
        if (underLock)
            unlockLink(*r);
    }
    closeLinkLock(*r);
    // The slot goes last, because once free it can be claimed for another handle while this record
    // is still in use.
    freeSlot(*r);
    return rc;
}

const char *VELKVME_DecodeError(int Code) {
    static const char *const texts[] = {"Success", "Bus error", "Communication error", "Generic error",
                                        "Invalid parameter", "Timeout"};
    // The negated code is the index, so -4 gives "Invalid parameter". Codes beyond -5, such as the
    // -8 returned in this file, give "Unknown error".
    if (Code <= 0 && Code >= -5)
        return texts[-Code];
    return "Unknown error";
}

int VELKVME_SWRelease(char *SwRel) {
    if (SwRel == nullptr)
        return -4;
    // SwRel needs room for 6 bytes, including the terminator.
    std::strcpy(SwRel, "4.0.2");
    return 0;
}

int VELKVME_BoardFWRelease(int32_t Handle, char *FWRel) {
    VMELinkRecord *r = openRecord(Handle);
    if (r == nullptr || FWRel == nullptr)
        return -4;
    uint32_t number;
    switch (r->boardType) {
    case 2: number = 28; break;
    case 3: case 13: number = 4; break;
    case 4: number = 0x1040; break;
    case 7: number = 32; break;
    case 28: number = 0x4000; break;
    default: number = reg::kFirmware; break;
    }
    return withLinkAccess(*r, [&] {
        uint32_t value = 0;
        if (!readBridgeRegister(*r, number, &value))
            return -2;
        // The high byte is the major number and the low byte the minor, both printed in decimal:
        // 0x0215 becomes "2.21". The longest text, "255.255", needs 8 bytes.
        std::sprintf(FWRel, "%01u.%02u", (value >> 8) & 0xFF, value & 0xFF);
        return 0;
    });
}

int VELKVME_DriverRelease(int32_t Handle, char *Rel) {
    VMELinkRecord *r = openRecord(Handle);
    if (r == nullptr || Rel == nullptr)
        return -4;
    // Emptied first, so every later failure leaves the caller an empty string rather than old
    // contents.
    Rel[0] = '\0';
    const int kind = r->linkKind;
    if (kind == 6) {
        std::strcpy(Rel, "1.0");
        return 0;
    }
    if (kind != 0 && kind != 4 && kind != 5)
        return -8;
    return withLinkAccess(*r, [&] {
        char text[kDriverTextSize] = {};
        const int rc = driverRequest(*r, kind == 0 ? kRequestUsbVersion : kRequestControllerVersion, text);
        if (rc < 0)
            return -2;
        // The driver's answer is positive when it has no text, so it passes the failure test
        // above; kind 5 then reports a fixed release. Rel needs room for 20 bytes.
        copyDriverText(Rel, kind == 5 && rc == kNoVersionText ? "1.6.8" : text);
        return 0;
    });
}

int VELKVME_DeviceReset(int32_t Handle) {
    VMELinkRecord *r = openRecord(Handle);
    if (r == nullptr)
        return -4;
    if (r->boardType < 1 || r->boardType > 4 || (r->linkKind != 4 && r->linkKind != 5))
        return -8;
    // Any answer of 0 or more counts as success and is reported as 0.
    return withLinkAccess(*r, [&] { return driverRequest(*r, kRequestControllerReset, nullptr) < 0 ? -2 : 0; });
}

int _VELKVME_OpticalLinkSlaveReset(int32_t Handle) {
    VMELinkRecord *r = openRecord(Handle);
    if (r == nullptr)
        return -4;
    if (r->boardType != 1 || r->linkKind != 5)
        return -8;
    return withLinkAccess(*r, [&] { return driverRequest(*r, kRequestSlaveReset, nullptr) < 0 ? -2 : 0; });
}

} // extern "C"
