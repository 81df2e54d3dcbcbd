// What every simulated device's bus calls share: the result codes, the
// fault the test interface arms, and the register-address check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velksim/control.h"

namespace velksim {

// Results of device calls, as VELKComm codes.
inline constexpr int kOk = 0;
inline constexpr int kBusError = -1;
inline constexpr int kInvalidParam = -4;
inline constexpr int kTimeout = -7;
inline constexpr int kTransferEnded = -13;

// The n-th register or block call from the arming on fails with a code.
class CommFault {
public:
    void arm(unsigned nthCall, int code) {
        countdown_ = nthCall;
        code_ = code;
    }
    // The code of this call: the armed one when its turn has come, else 0.
    int next() {
        if (countdown_ > 0 && --countdown_ == 0)
            return code_;
        return kOk;
    }

private:
    unsigned countdown_ = 0;
    int code_ = 0;
};

// A register call: the armed fault, then the address check (aligned, inside
// 0x0000..0xFFFC), then the access itself.
template <class Access> int registerCall(CommFault &fault, uint32_t address, Access access) {
    if (int f = fault.next())
        return f;
    if (address > 0xFFFC || (address & 3) != 0)
        return kBusError;
    access();
    return kOk;
}

// The record of the events a device's encoders wrote, for the test interface.
class EventRecord {
public:
    // Starting empties the record.
    void setRecording(bool on) {
        recording_ = on;
        if (on)
            events_.clear();
    }
    // Where the encoders append; null while not recording or once full.
    std::vector<VelkSimEvent> *sink() {
        return recording_ && events_.size() < kMaxEvents ? &events_ : nullptr;
    }
    long count() const { return static_cast<long>(events_.size()); }
    const VelkSimEvent *events() const { return events_.empty() ? nullptr : events_.data(); }

private:
    static constexpr size_t kMaxEvents = size_t{1} << 20;
    bool recording_ = false;
    std::vector<VelkSimEvent> events_;
};

} // namespace velksim
