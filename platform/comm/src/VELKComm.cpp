// Communication library stand-in: register and block access to the
// simulated boards, by the communication handle of VELK_DGTZ_GetInfo.
#include "VELKComm.h"

#include "velksim/simulator.h"

#include "analyser.h"
#include "board.h"

using velksim::Simulator;

namespace {

// Register access by either kind of handle: a digitizer's communication
// handle or an analyser opened here.
template <class Call> int onDevice(int handle, Call call) {
    // Digitizers are looked up first, so a number known to both kinds would reach the digitizer.
    // The call is compiled for both device types, so whatever it uses must exist on each.
    if (auto board = Simulator::instance().byCommHandle(handle))
        return call(*board);
    if (auto analyser = Simulator::instance().byAnalyserHandle(handle))
        return call(*analyser);
    return VELKComm_InvalidHandle;
}

} // namespace

extern "C" {

int VELKComm_OpenDevice2(int linkType, void *linkArg, int node, uint32_t baseAddress, int *handle) {
    // Checked here because the next call binds a reference to *handle.
    if (handle == nullptr)
        return VELKComm_InvalidParam;
    return Simulator::instance().openAnalyser(linkType, linkArg, node, baseAddress, *handle);
}

int VELKComm_CloseDevice(int handle) {
    // Goes straight to the analysers: a digitizer's communication handle is not looked up here.
    return Simulator::instance().closeAnalyser(handle);
}

int VELKComm_Read32(int handle, uint32_t address, uint32_t *data) {
    if (data == nullptr)
        return VELKComm_InvalidParam;
    // The auto parameter lets one lambda take either a board or an analyser; the device's own
    // result is returned unchanged.
    return onDevice(handle, [&](auto &device) { return device.readRegister(address, *data); });
}

int VELKComm_Write32(int handle, uint32_t address, uint32_t data) {
    return onDevice(handle, [&](auto &device) { return device.writeRegister(address, data); });
}

int VELKComm_MultiRead32(int handle, const uint32_t *addresses, uint32_t *data, int count,
                         int *errors) {
    // A count of zero passes this check, but the three arrays must still be non-null.
    if (addresses == nullptr || data == nullptr || errors == nullptr || count < 0)
        return VELKComm_InvalidParam;
    // Analysers only: a digitizer's handle, which the single-register calls accept, gets
    // VELKComm_InvalidHandle here.
    auto analyser = Simulator::instance().byAnalyserHandle(handle);
    if (!analyser)
        return VELKComm_InvalidHandle;
    return analyser->multiRead(addresses, data, count, errors);
}

int VELKComm_BLTRead(int handle, uint32_t address, void *buffer, int words, int *wordsRead) {
    // The count is the one pointer checked here. It is zeroed before the handle and address
    // checks, so a call refused by either reports 0 words.
    if (wordsRead == nullptr)
        return VELKComm_InvalidParam;
    *wordsRead = 0;
    auto analyser = Simulator::instance().byAnalyserHandle(handle);
    if (!analyser)
        return VELKComm_InvalidHandle;
    if (address != 0)
        return VELKComm_BusError;
    return analyser->blockRead(buffer, words, *wordsRead);
}

int VELKComm_GetInfo(int handle, int item, uint32_t *value) {
    if (value == nullptr)
        return VELKComm_InvalidParam;
    auto analyser = Simulator::instance().byAnalyserHandle(handle);
    if (!analyser)
        return VELKComm_InvalidHandle;
    const velksim::BoardConfig &c = analyser->config();
    // *value is written only for a known item; an unknown one leaves it untouched.
    switch (item) {
    case VELKComm_InfoLinkType:
        *value = 0;
        return VELKComm_Success;
    case VELKComm_InfoLinkNumber:
        *value = c.link;
        return VELKComm_Success;
    case VELKComm_InfoNode:
        *value = c.node;
        return VELKComm_Success;
    case VELKComm_InfoBaseAddress:
        *value = c.vmeBase;
        return VELKComm_Success;
    case VELKComm_InfoRelease:
        *value = 0x010200; // release 1.2.0 of this stand-in
        return VELKComm_Success;
    // The low byte carries the link number: link 3 gives 0x5603. The mask keeps a larger link out
    // of the upper bits, so link 0x103 gives 0x5603 too.
    case VELKComm_InfoDeviceId:
        *value = 0x5600 | (c.link & 0xFF);
        return VELKComm_Success;
    default:
        return VELKComm_InvalidParam;
    }
}

int VELKComm_MBLTRead(int handle, uint32_t address, void *buffer, int words, int *wordsRead) {
    if (wordsRead == nullptr)
        return VELKComm_InvalidParam;
    *wordsRead = 0;
    // The counterpart of VELKComm_BLTRead for digitizers: an analyser's handle is refused here.
    auto board = Simulator::instance().byCommHandle(handle);
    if (!board)
        return VELKComm_InvalidHandle;
    if (address != 0)
        return VELKComm_BusError; // the event memory answers at address 0 only
    return board->blockRead(buffer, words, *wordsRead);
}

int VELKComm_IRQWait(int handle, uint32_t timeoutMs) {
    auto board = Simulator::instance().byCommHandle(handle);
    if (!board)
        return VELKComm_InvalidHandle;
    // A false result becomes VELKComm_Timeout, so callers should read that code as no data yet,
    // not as a broken handle.
    return board->waitForData(timeoutMs) ? VELKComm_Success : VELKComm_Timeout;
}

} // extern "C"
