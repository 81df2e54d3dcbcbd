// Test stand-in: USB-to-optical-link adapters behind the libusb calls the
// library makes. The test program that links it defines those libusb
// functions itself (standin/UsbAdapter.cpp), so the library's calls reach
// these adapters instead of the system's USB devices. Each adapter has its
// bank-7 registers and flash, and on bank 0 an optical link to a bridge
// model that answers in reply packets.
#pragma once

#include "BridgeModel.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace vmetest {

struct UsbAdapter {
    uint16_t vendor, product, bcdUSB;
    int interfaces = 1;
    uint32_t model, serial;
    Device *bridge = nullptr;
    VmeBus *bus = nullptr;

    // Faults.
    int claimFailures = 0;         // claims refused before one succeeds
    uint32_t replyWordsPerRead = 0; // reply words one register-4 read gives at most (0: all)
    int errorPackets = 0;
    int badTrailers = 0;           // next register reads claim one word more than they carry
    int silentReplies = 0;

    // Seen by the test.
    std::map<int, uint32_t> bank7;
    uint32_t linkStatus = 0;
    int claims = 0, releases = 0, detaches = 0, attaches = 0;
    std::vector<std::pair<int, uint32_t>> linkWrites; // register, value on the link bank
    std::vector<uint32_t> requestWords;               // words of the request being written to link register 0
    std::vector<uint32_t> lastRequest;                // the words of the last whole request
    std::map<int, std::vector<uint8_t>> flash;        // page -> 256 bytes

    // Inside: what the next in transfer returns, and the flash command words.
    std::deque<uint8_t> in;
    std::vector<uint32_t> reply;
    std::vector<uint32_t> flashWords;
    std::vector<uint32_t> flashRead;
};

// The adapters the faked libusb lists, in order.
std::vector<std::unique_ptr<UsbAdapter>> &usbAdapters();

} // namespace vmetest
