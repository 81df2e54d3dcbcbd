// Communication library stand-in: register and block access to the
// simulated boards, by the communication handle of VELK_DGTZ_GetInfo.
#include "VELKComm.h"

#include "velksim/simulator.h"

#include "board.h"

using velksim::Simulator;

extern "C" {

int VELKComm_Read32(int handle, uint32_t address, uint32_t *data) {
    auto board = Simulator::instance().byCommHandle(handle);
    if (!board)
        return VELKComm_InvalidHandle;
    if (data == nullptr)
        return VELKComm_InvalidParam;
    return board->readRegister(address, *data);
}

int VELKComm_Write32(int handle, uint32_t address, uint32_t data) {
    auto board = Simulator::instance().byCommHandle(handle);
    if (!board)
        return VELKComm_InvalidHandle;
    return board->writeRegister(address, data);
}

int VELKComm_MBLTRead(int handle, uint32_t address, void *buffer, int words, int *wordsRead) {
    if (wordsRead == nullptr)
        return VELKComm_InvalidParam;
    *wordsRead = 0;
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
    return board->waitForData(timeoutMs) ? VELKComm_Success : VELKComm_Timeout;
}

} // extern "C"
