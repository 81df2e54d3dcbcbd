// Fixed settings of the library and the internal hook that changes them for
// tests. The hook is not exported and reads no environment.
#pragma once

#include <cstdint>
#include <string>

namespace velkvme {

struct Settings {
    // Prepended to every absolute system path ("/dev/...", "/proc/...").
    std::string rootPrefix;
    // Every wait of the bridge protocols is divided by this.
    unsigned waitDivisor = 1;
    // Register 56 of the newer bridge generation reads this.
    uint16_t newerModelId = 0x4B36;
    // Serial-flash ready polls before the flash counts as stuck.
    unsigned flashReadyPolls = 100;
    // TCP service port of the network bridges.
    uint16_t bridgePort = 7642;
    // The first two groups of the IPv6 bridges' unique-local addresses.
    std::string bridgePrefix = "fdc5:4a16";
    // How long a network bridge may stay silent before each receive.
    unsigned networkWaitMs = 10000;
    // The USB-to-optical-link adapter: USB identifiers and model identifier.
    uint16_t adapterVendor = 0x3A5C;
    uint16_t adapterProduct = 0x0071;
    uint32_t adapterModel = 0x071A3C;
};

Settings &settings();

std::string systemPath(const std::string &absolute);

// Waits until more than the given microseconds (divided by the hook's
// divisor) have passed on the monotonic clock, sleeping stepMicros between looks.
void waitMoreThan(unsigned micros, unsigned stepMicros);

} // namespace velkvme
