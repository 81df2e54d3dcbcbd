/*
 * Turns the connection record of a request into the parameters for reaching a board. One function
 * reads the fields, one logs the target and decides whether the record is usable, and one maps the
 * link type and addresses to ConnectionParameters. The mapping rejects nothing, so a record should
 * pass describeConnection first. No state is kept between the calls.
 */
#include "SRVConnection.h"

#include <cstdio>
#include <cstring>

#include "SRVLog.h"

namespace {

// Host name the front-end library gives its locally attached USB boards.
constexpr const char *kFrontEndUsbHost = "localhost";

// A USB record with a negative link number selects its board by PID. Whether that PID is valid is
// checked in describeConnection, not here.
bool usbByPid(const ConnectionRecord &r) { return r.linkType == 0 && r.linkNumber < 0; }

} // namespace

bool readConnectionRecord(RequestReader &request, ConnectionRecord &record) {
    std::memset(&record, 0, sizeof record);
    // The reads run left to right in the order of the request and stop at the first failure, which
    // leaves the later fields at the zeros set above.
    return request.i16(record.linkType) && request.i16(record.linkNumber) &&
           request.i32(record.pid) && request.i16(record.chainNode) &&
           request.u32(record.vmeBaseAddress) &&
           request.text(record.address, kConnectionAddressSize);
}

bool describeConnection(const ConnectionRecord &r, const char *verb) {
    switch (r.linkType) {
    case 0:
        if (r.linkNumber >= 0) {
            SRV_LOG(srv::kLogServer, C_LOG_INFO, "%s board at USB link #%i, VME base address=0x%X",
                    verb, r.linkNumber, r.vmeBaseAddress);
            return true;
        }
        // Reached only with a negative link number; a negative PID as well leaves nothing to
        // select a board by, and the record is refused below.
        if (r.pid >= 0) {
            SRV_LOG(srv::kLogServer, C_LOG_INFO, "%s board at USB PID #%i", verb, r.pid);
            return true;
        }
        break;
    case 1:
        SRV_LOG(srv::kLogServer, C_LOG_INFO,
                "%s board at OPTICAL link #%i, chain node=%i, VME base address=0x%X", verb,
                r.linkNumber, r.chainNode, r.vmeBaseAddress);
        return true;
    case 2:
        SRV_LOG(srv::kLogServer, C_LOG_INFO,
                "%s board at Ronmar PID #%i, chain node=%i, VME base address=0x%X", verb, r.pid,
                r.chainNode, r.vmeBaseAddress);
        return true;
    case 3:
        SRV_LOG(srv::kLogServer, C_LOG_INFO, "%s board via ETHERNET at IP %s", verb, r.address);
        return true;
    case 4:
        SRV_LOG(srv::kLogServer, C_LOG_INFO, "%s multichannel analyser", verb);
        return true;
    default:
        break;
    }
    SRV_LOG(srv::kLogServer, C_LOG_ERROR, "No %s, invalid connection parameters", verb);
    return false;
}

ConnectionParameters toConnectionParameters(const ConnectionRecord &r) {
    ConnectionParameters p{};
    // The link number wins, then the PID, then -1. Link -1 with PID 1234 gives 1234; both negative
    // give 0xFFFFFFFF after the cast.
    const int32_t linkNumber = r.linkNumber >= 0 ? r.linkNumber : (r.pid >= 0 ? r.pid : -1);
    p.LinkNum = static_cast<uint32_t>(linkNumber);
    p.ChainNode = static_cast<uint32_t>(r.chainNode);
    p.VMEBaseAddress = r.vmeBaseAddress;
    switch (r.linkType) {
    case 0:
        // A USB board chosen by PID gets link type 7 when it has a VME base address, and a path
        // otherwise. One chosen by link number matches neither branch and is described by LinkNum
        // alone.
        if (usbByPid(r) && r.vmeBaseAddress != 0) {
            p.LinkType = 7;
        } else if (usbByPid(r)) {
            std::snprintf(p.Path, sizeof p.Path, "kor2://%s/usb/%i", kFrontEndUsbHost, r.pid);
        }
        break;
    case 1:
        p.LinkType = 1;
        break;
    case 2:
        p.LinkType = 5;
        break;
    case 3:
        if (r.vmeBaseAddress != 0) {
            p.LinkType = 6;
            std::snprintf(p.Path, sizeof p.Path, "%s", r.address);
        } else {
            // The prefix has 7 characters, so with at most 248 of the address and the final NUL
            // the text needs no more than 256 bytes.
            std::snprintf(p.Path, sizeof p.Path, "kor2://%.248s", r.address);
        }
        break;
    default:
        break;
    }
    return p;
}
